#include "Screens/SetLists/SetListLooks.h"

#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

#include <QPainter>

namespace SetListLooks {

ButtonLook newSetList()
{
    ButtonLook look;
    look.text = {Fonts::monoFamily, 13.75, QFont::Bold};
    look.textColour = Theme::accent();
    look.padY = 14;
    look.cornerRadius = 14;
    look.fill = Theme::soft();
    look.stroke = Theme::accent();
    look.strokeWidth = 2;
    look.dash = 6;
    look.gap = 4;
    return look;
}

ButtonLook cardPlay()
{
    ButtonLook look;
    look.text = {Fonts::monoFamily, 11.875, QFont::Bold};
    look.textColour = Theme::accentInk();
    look.padX = 8;
    look.padY = 4;
    look.shape = ButtonLook::Shape::capsule;
    look.fill = Theme::ink();
    return look;
}

ButtonLook playSet()
{
    ButtonLook look;
    look.text = {Fonts::archivoFamily, 15, QFont::Bold};
    look.textColour = Theme::accentInk();
    look.padX = 14;
    look.padY = 8;
    look.shape = ButtonLook::Shape::capsule;
    look.fill = Theme::accent();
    return look;
}

ButtonLook deleteSet()
{
    ButtonLook look;
    look.text = {Fonts::monoFamily, 12.5, QFont::Bold};
    look.textColour = Theme::withOpacity(Theme::ink(), 0.6);
    look.padX = 12;
    look.padY = 8;
    look.shape = ButtonLook::Shape::capsule;
    look.stroke = Theme::withOpacity(Theme::ink(), 0.3);
    look.strokeWidth = 1.5;
    return look;
}

ButtonLook square()
{
    ButtonLook look;
    look.text = {Fonts::archivoFamily, 15, QFont::Bold};
    look.textColour = Theme::withOpacity(Theme::ink(), 0.7);
    look.minimum = QSizeF(28, 28);
    look.cornerRadius = 7;
    look.stroke = Theme::withOpacity(Theme::ink(), 0.2);
    look.strokeWidth = 1.5;
    return look;
}

ButtonLook add()
{
    ButtonLook look;
    look.text = {Fonts::monoFamily, 12.5, QFont::Bold};
    look.textColour = Theme::accent();
    look.padX = 10;
    look.padY = 5;
    look.shape = ButtonLook::Shape::capsule;
    look.stroke = Theme::accent();
    look.strokeWidth = 1.5;
    return look;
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
    painter.drawRoundedRect(box, 11, 11);
    const TextStyle caption{Fonts::monoFamily, 13.75};
    caption.drawElided(painter, QRectF(rect()).adjusted(12, 0, -12, 0), Qt::AlignCenter, caption_,
                       Theme::withOpacity(Theme::ink(), 0.62));
}
