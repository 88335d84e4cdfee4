#include "Design/PlainButton.h"

#include "Design/Shapes.h"

#include <QPainter>

#include <cmath>

PlainButton::PlainButton(const QString& label, ButtonLook look, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), action_(std::move(action))
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

QSizeF PlainButton::labelSize(const QString& text, const ButtonLook& look)
{
    return QSizeF(look.text.width(text) + 2 * look.padX, look.text.lineHeight() + 2 * look.padY)
        .expandedTo(look.minimum);
}

int PlainButton::glowMargin() const { return int(std::ceil(look_.glowRadius)); }

QRectF PlainButton::labelRect() const
{
    const qreal m = glowMargin();
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

QSize PlainButton::sizeHint() const
{
    const QSizeF label = labelSize(text(), look_);
    return {int(std::ceil(label.width())) + 2 * glowMargin(), int(std::ceil(label.height())) + 2 * glowMargin()};
}

void PlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    auto shown = [enabled](const QColor& colour) { return enabled ? colour : Shapes::disabled(colour); };
    const QRectF label = labelRect();
    const qreal radius = look_.shape == ButtonLook::Shape::capsule ? std::min(label.width(), label.height()) / 2
                                                                   : look_.cornerRadius;
    if (enabled)
        Shapes::paintGlow(painter, label, radius, look_.glowRadius, look_.glow);
    if (look_.fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shown(look_.fill));
        painter.drawRoundedRect(label, radius, radius);
    }
    if (look_.strokeWidth > 0 && look_.stroke.alpha() > 0) {
        // A border lies over the element: inset by half the line so all of it shows.
        const qreal half = look_.strokeWidth / 2;
        const QRectF outline = label.adjusted(half, half, -half, -half);
        painter.setPen(look_.dash > 0 ? Shapes::dashedPen(shown(look_.stroke), look_.strokeWidth, look_.dash, look_.gap)
                                      : QPen(shown(look_.stroke), look_.strokeWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal r = std::max<qreal>(0, radius - half);
        painter.drawRoundedRect(outline, r, r);
    }
    look_.text.draw(painter, label, Qt::AlignCenter, text(), shown(look_.textColour));
}
