/*
 * Builds the ButtonLook values that the player's buttons wear, reading the colours from Theme at
 * each call and keeping no state. The switched-on looks of the header switches and of the count-in
 * start from their own off look, so text style and measures are stated once for both states.
 */
#include "Screens/Player/PlayerLooks.h"

#include "Design/ButtonLooks.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

namespace PlayerLooks {

namespace {

TextStyle paletteText() { return {Fonts::archivoFamily, 12.5, QFont::Bold, 1}; }
constexpr qreal paletteHeight = 50;

}  // namespace

TextStyle switchText() { return {Fonts::archivoFamily, 13.75, QFont::Bold, 1.5}; }

ButtonLook headerSwitch(ButtonLook::Icon icon)
{
    ButtonLook look = ButtonLooks::outlined(switchText(), 14, 40);
    look.icon = icon;
    return look;
}

ButtonLook headerSwitchOn(const QColor& outline, const QColor& fill, ButtonLook::Icon icon)
{
    return ButtonLooks::switchedOn(headerSwitch(icon), outline, fill, Theme::ink());
}

ButtonLook countIn(bool on)
{
    const ButtonLook off = ButtonLooks::outlined(switchText(), 14, 44);
    return on ? ButtonLooks::switchedOn(off, Theme::accent(), Theme::accent(), Theme::accentInk()) : off;
}

ButtonLook glyphCircle(qreal diameter)
{
    return {.text = {Fonts::archivoFamily, 20, QFont::Bold}, .textColour = Theme::ink(),
            .minimum = QSizeF(diameter, diameter), .shape = ButtonLook::Shape::circle,
            .stroke = Theme::withOpacity(Theme::ink(), 0.25), .strokeWidth = 1};
}

// TransportBar fixes its height from this button's size hint, so a change of playDiameter here
// also changes the height of the bar.
ButtonLook playDisc(bool pause)
{
    // The glyph as high as the digits of a 24-pt bold font; the glow reaches into the transport's
    // 16-pt padding above and below.
    return {.textColour = Theme::accentInk(), .minimum = QSizeF(playDiameter, playDiameter),
            .shape = ButtonLook::Shape::circle, .fill = Theme::accent(),
            .glow = Theme::withOpacity(Theme::accent(), 0.8), .glowRadius = 13, .glowRoom = 16,
            .icon = pause ? ButtonLook::Icon::pause : ButtonLook::Icon::play, .iconHeight = Shapes::iconSize(24)};
}

ButtonLook mark(bool chosen)
{
    // A least width of 0 leaves the width to the text and its padding, while paletteHeight, also
    // used by undoFixes(), keeps the palette's buttons equally high.
    return {.text = paletteText(), .textColour = chosen ? Theme::accentInk() : Theme::ink(), .padX = 4,
            .minimum = QSizeF(0, paletteHeight), .cornerRadius = 6,
            .fill = chosen ? Theme::accent() : Theme::panelSolid()};
}

ButtonLook undoFixes()
{
    ButtonLook look = ButtonLooks::outlined(paletteText(), 12, paletteHeight);
    // Only the outline colour is replaced; the rest of the outlined look stays.
    look.stroke = Theme::tertiary();
    return look;
}

}  // namespace PlayerLooks
