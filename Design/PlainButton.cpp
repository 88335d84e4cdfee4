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

QSizeF PlainButton::measuredLabel() const
{
    if (measuredSize_.isEmpty() || measuredText_ != text()) {
        measuredText_ = text();
        measuredSize_ = labelSize(measuredText_, look_);
    }
    return measuredSize_;
}

int PlainButton::glowMargin() const { return int(std::ceil(look_.glowRadius)); }

QRectF PlainButton::labelRect() const
{
    const qreal m = glowMargin();
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

QSize PlainButton::sizeHint() const
{
    const QSizeF label = measuredLabel();
    return {int(std::ceil(label.width())) + 2 * glowMargin(), int(std::ceil(label.height())) + 2 * glowMargin()};
}

void PlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintLabel(painter, labelRect(), text(), look_, isEnabled());
}

void PlainButton::paintLabel(QPainter& painter, const QRectF& label, const QString& text, const ButtonLook& look,
                             bool enabled)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    auto shown = [enabled](const QColor& colour) { return enabled ? colour : Shapes::disabled(colour); };
    const qreal radius = look.shape == ButtonLook::Shape::capsule ? std::min(label.width(), label.height()) / 2
                                                                  : look.cornerRadius;
    if (enabled)
        Shapes::paintGlow(painter, label, radius, look.glowRadius, look.glow);
    if (look.fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shown(look.fill));
        painter.drawRoundedRect(label, radius, radius);
    }
    if (look.strokeWidth > 0 && look.stroke.alpha() > 0) {
        // A border lies over the element: inset by half the line so all of it shows.
        const qreal half = look.strokeWidth / 2;
        const QRectF outline = label.adjusted(half, half, -half, -half);
        painter.setPen(look.dash > 0 ? Shapes::dashedPen(shown(look.stroke), look.strokeWidth, look.dash, look.gap)
                                     : QPen(shown(look.stroke), look.strokeWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal r = std::max<qreal>(0, radius - half);
        painter.drawRoundedRect(outline, r, r);
    }
    look.text.draw(painter, label, Qt::AlignCenter, text, shown(look.textColour));
    painter.restore();
}
