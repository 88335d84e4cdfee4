/*
 * Builds each look as a plain value: back() starts from outlined(), and switchedOn() recolours a
 * finished look while its padding, minimum size and corner radius stay as they were.
 */
#include "Design/ButtonLooks.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"

namespace ButtonLooks {

ButtonLook outlined(const TextStyle& text, qreal padX, qreal minHeight)
{
    return {.text = text, .textColour = Theme::ink(), .padX = padX, .minimum = QSizeF(0, minHeight),
            .cornerRadius = 6, .stroke = Theme::withOpacity(Theme::ink(), 0.25), .strokeWidth = 1};
}

ButtonLook switchedOn(ButtonLook off, const QColor& outline, const QColor& fill, const QColor& text)
{
    // Only this by-value copy changes.
    off.stroke = outline;
    off.strokeWidth = 1;
    off.fill = fill;
    off.textColour = text;
    return off;
}

ButtonLook back() { return outlined({Fonts::monoFamily, 13.75, QFont::Bold}, 14, 40); }

}  // namespace ButtonLooks
