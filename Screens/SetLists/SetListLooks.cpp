/*
 * Supplies the button looks of the set-lists screen as plain values and paints the dashed box.
 * Each look function reads the theme's colours and builds a fresh ButtonLook, naming some fields
 * and leaving the rest at their defaults, with nothing kept between calls.
 */
#include "Screens/SetLists/SetListLooks.h"

#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

#include <QPainter>

namespace SetListLooks {

ButtonLook newSetList()
{
    // Designated initialisers must follow the order in which ButtonLook declares its fields.
    return {.text = {Fonts::monoFamily, 13.75, QFont::Bold}, .textColour = Theme::accent(), .padY = 14,
            .cornerRadius = 14, .fill = Theme::soft(), .stroke = Theme::accent(), .strokeWidth = 2, .dash = 6,
            .gap = 4};
}

ButtonLook cardPlay()
{
    return {.text = {Fonts::monoFamily, 11.875, QFont::Bold}, .textColour = Theme::accentInk(), .padX = 8, .padY = 4,
            .shape = ButtonLook::Shape::capsule, .fill = Theme::ink()};
}

ButtonLook playSet()
{
    return {.text = {Fonts::archivoFamily, 15, QFont::Bold}, .textColour = Theme::accentInk(), .padX = 14, .padY = 8,
            .shape = ButtonLook::Shape::capsule, .fill = Theme::accent()};
}

ButtonLook deleteSet()
{
    return {.text = {Fonts::monoFamily, 12.5, QFont::Bold}, .textColour = Theme::withOpacity(Theme::ink(), 0.6),
            .padX = 12, .padY = 8, .shape = ButtonLook::Shape::capsule,
            .stroke = Theme::withOpacity(Theme::ink(), 0.3), .strokeWidth = 1.5};
}

ButtonLook square()
{
    // SongRow places these buttons at its own squareSide, also 28, so the two sizes have to change
    // together.
    return {.text = {Fonts::archivoFamily, 15, QFont::Bold}, .textColour = Theme::withOpacity(Theme::ink(), 0.7),
            .minimum = QSizeF(28, 28), .cornerRadius = 7, .stroke = Theme::withOpacity(Theme::ink(), 0.2),
            .strokeWidth = 1.5};
}

ButtonLook add()
{
    // AddRow both measures and paints its label with this look, so a wider font or padding here
    // leaves less room for the row's title.
    return {.text = {Fonts::monoFamily, 12.5, QFont::Bold}, .textColour = Theme::accent(), .padX = 10, .padY = 5,
            .shape = ButtonLook::Shape::capsule, .stroke = Theme::accent(), .strokeWidth = 1.5};
}

}  // namespace SetListLooks

DashedBox::DashedBox(QString caption, QWidget* parent) : QWidget(parent), caption_(std::move(caption))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DashedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);  // the 2-pt line's outer half inside
    painter.setPen(Shapes::dashedPen(Theme::withOpacity(Theme::ink(), 0.2), 2, 7, 5));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred 1 inside the edge, so a radius of 11 gives the line's outer side a radius
    // of 12.
    painter.drawRoundedRect(box, 11, 11);
    const TextStyle caption{Fonts::monoFamily, 13.75};
    // With 12 kept free on each side, a box 400 wide elides a caption wider than 376.
    caption.drawElided(painter, QRectF(rect()).adjusted(12, 0, -12, 0), Qt::AlignCenter, caption_,
                       Theme::withOpacity(Theme::ink(), 0.62));
}
