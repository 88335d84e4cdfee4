/*
 * Measures, lays out and paints a button whose whole appearance comes from a ButtonLook. The size
 * hints go through measuredLabel to labelSize and add the glow margin; painting and hit testing
 * take the same margin off again through labelRect, so the three must agree on it. paintEvent only
 * forwards to the static paintLabel, which needs no widget. Clicks arrive through the base class's
 * clicked signal and run the stored action.
 */
#include "Design/PlainButton.h"

#include "Design/Glow.h"
#include "Design/Shapes.h"

#include <QPainter>

#include <cmath>

namespace {

// An icon's box is this much wider than high; a dot's is square.
qreal iconAspect(ButtonLook::Icon icon) { return icon == ButtonLook::Icon::dot ? 1.0 : 1.3; }

qreal iconHeight(const ButtonLook& look)
{
    // Text of size 20 gives an icon 14.4 high, and so 18.72 wide unless it is a dot.
    return look.iconHeight > 0 ? look.iconHeight : Shapes::iconSize(look.text.size);
}

// The icon's width and the gap after it (none without text).
qreal iconWidth(const QString& text, const ButtonLook& look)
{
    if (look.icon == ButtonLook::Icon::none)
        return 0;
    return iconHeight(look) * iconAspect(look.icon) + (text.isEmpty() ? 0 : look.iconGap);
}

void paintIcon(QPainter& painter, ButtonLook::Icon icon, const QRectF& box, const QColor& colour)
{
    QPainterPath path;
    switch (icon) {
    case ButtonLook::Icon::none: return;
    case ButtonLook::Icon::pencil: path = Shapes::pencilIcon(box); break;
    case ButtonLook::Icon::video: path = Shapes::videoIcon(box); break;
    // A triangle's weight lies left of its box's middle: moved right so it looks centred.
    case ButtonLook::Icon::play: path = Shapes::playIcon(box.translated(box.height() * 0.08, 0)); break;
    case ButtonLook::Icon::pause: path = Shapes::pauseIcon(box); break;
    case ButtonLook::Icon::dot: path.addEllipse(box); break;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(path);
}

// The shape of a label: a circle is the largest one centred in it.
QRectF shapeRect(const QRectF& label, const ButtonLook& look)
{
    if (look.shape != ButtonLook::Shape::circle)
        return label;
    // A 40 by 30 label gets a disc of 30, starting 5 from its left edge.
    const qreal side = std::min(label.width(), label.height());
    return {label.center().x() - side / 2, label.center().y() - side / 2, side, side};
}

qreal cornerRadius(const QRectF& shape, const ButtonLook& look)
{
    // Half the short side gives a capsule its round ends, and turns the square of a circle look
    // into a disc when drawn as a rounded rectangle.
    return look.shape == ButtonLook::Shape::roundedRect ? look.cornerRadius
                                                        : std::min(shape.width(), shape.height()) / 2;
}

}  // namespace

PlainButton::PlainButton(const QString& label, ButtonLook look, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), action_(std::move(action))
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The action may be empty; a click then does nothing here.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

void PlainButton::setLook(const ButtonLook& look)
{
    if (look == look_)
        return;
    // Compared before look_ is replaced, since both looks are needed. The glow values are checked
    // apart because labelSize leaves the margin out.
    const bool resized = labelSize(text(), look) != labelSize(text(), look_) || look.glowRoom != look_.glowRoom
                         || look.glowRadius != look_.glowRadius;
    look_ = look;
    // measuredLabel notices a changed text but not a changed look, so the old size has to be
    // dropped here.
    measuredSize_ = {};
    if (resized)
        updateGeometry();
    update();
}

void PlainButton::setStretches(bool stretches)
{
    stretches_ = stretches;
    // Minimum treats the size hint as the least width, while Expanding can shrink to
    // minimumSizeHint and takes spare room. The height is fixed either way.
    setSizePolicy(stretches ? QSizePolicy::Expanding : QSizePolicy::Minimum, QSizePolicy::Fixed);
    updateGeometry();
}

// Text 50 wide with padX 12, an icon of 18.72 and a gap of 6 gives 50 + 24.72 + 24 = 98.72, raised
// to the look's minimum if that is larger.
QSizeF PlainButton::labelSize(const QString& text, const ButtonLook& look)
{
    const qreal content = look.text.width(text) + iconWidth(text, look);
    return QSizeF(content + 2 * look.padX, look.text.lineHeight() + 2 * look.padY).expandedTo(look.minimum);
}

QSizeF PlainButton::measuredLabel() const
{
    // An empty size means not measured yet. The text is compared on each call, so a setText needs
    // no hook of its own.
    if (measuredSize_.isEmpty() || measuredText_ != text()) {
        measuredText_ = text();
        measuredSize_ = labelSize(measuredText_, look_);
    }
    return measuredSize_;
}

// Rounded up to whole units, so a radius of 7.5 keeps 8 on each side. A glowRoom of 0 counts as
// set and leaves no margin.
int PlainButton::glowMargin() const { return int(std::ceil(look_.glowRoom.value_or(look_.glowRadius))); }

QRectF PlainButton::labelRect() const
{
    const qreal m = glowMargin();
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

QSize PlainButton::sizeHint() const
{
    const QSizeF label = measuredLabel();
    // The label is rounded up before the margins are added, so a fractional width never costs the
    // text its last part.
    return {int(std::ceil(label.width())) + 2 * glowMargin(), int(std::ceil(label.height())) + 2 * glowMargin()};
}

QSize PlainButton::minimumSizeHint() const
{
    // Only the margins are kept when stretching: the layout may squeeze the label itself to
    // nothing, and paintLabel then shortens the text.
    return stretches_ ? QSize(2 * glowMargin(), sizeHint().height()) : sizeHint();
}

bool PlainButton::hitButton(const QPoint& pos) const
{
    if (look_.shape != ButtonLook::Shape::circle)
        return labelRect().contains(pos);
    const QRectF circle = shapeRect(labelRect(), look_);
    const QPointF d = QPointF(pos) - circle.center();
    // On a disc of 30, a point 12 right of and 12 below the centre is 16.97 away, beyond 15, and
    // does not count as a hit.
    return std::hypot(d.x(), d.y()) <= circle.width() / 2;
}

void PlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintLabel(painter, labelRect(), text(), look_, isEnabled());
}

// Paints from back to front: glow, fill, border, then icon and text. The painter's state is saved
// and restored, so a caller can go on drawing with its own settings.
void PlainButton::paintLabel(QPainter& painter, const QRectF& label, const QString& text, const ButtonLook& look,
                             bool enabled)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    auto shown = [enabled](const QColor& colour) { return enabled ? colour : Shapes::disabled(colour); };
    const QRectF shape = shapeRect(label, look);
    const qreal radius = cornerRadius(shape, look);
    const bool circle = look.shape == ButtonLook::Shape::circle;
    // A disabled button loses its glow altogether instead of showing a paler one.
    if (enabled && look.glowRadius > 0) {
        if (circle)
            Glow::paintCircle(painter, shape, look.glow, look.glowRadius);
        else
            Glow::paintRoundedRect(painter, shape, radius, look.glow, look.glowRadius);
    }
    if (look.fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shown(look.fill));
        painter.drawRoundedRect(shape, radius, radius);
    }
    if (look.strokeWidth > 0 && look.stroke.alpha() > 0) {
        // A border lies over the element: inset by half the line so all of it shows.
        const qreal half = look.strokeWidth / 2;
        // With a line of 2 and a corner radius of 8 the path is inset by 1 and gets radius 7, so
        // the border's outer edge matches the corner of the fill.
        const QRectF outline = shape.adjusted(half, half, -half, -half);
        painter.setPen(look.dash > 0 ? Shapes::dashedPen(shown(look.stroke), look.strokeWidth, look.dash, look.gap)
                                     : QPen(shown(look.stroke), look.strokeWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal r = std::max<qreal>(0, radius - half);
        painter.drawRoundedRect(outline, r, r);
    }

    // Icon and text side by side, centred together; a label too narrow for them cuts the text.
    const QColor ink = shown(look.textColour);
    const qreal textWidth = look.text.width(text);
    // Padding is not counted here. A squeezed button first gives up its padding, and its text is
    // cut only once icon and text exceed the full label.
    const qreal content = iconWidth(text, look) + textWidth;
    // In a label 100 wide starting at 0, content of 60 starts at 20. Content of 140 is limited to
    // 100 and starts at 0, so the overflow falls on the right only.
    qreal left = label.center().x() - std::min(content, label.width()) / 2;
    if (look.icon != ButtonLook::Icon::none) {
        const qreal h = iconHeight(look);
        paintIcon(painter, look.icon, QRectF(left, label.center().y() - h / 2, h * iconAspect(look.icon), h),
                  look.iconColour ? shown(*look.iconColour) : ink);
        // Moves past the icon and its gap, so the text box starts where the text does and left
        // alignment keeps the pair centred.
        left += iconWidth(text, look);
    }
    const QRectF textBox(left, label.top(), label.right() - left, label.height());
    if (content <= label.width())
        look.text.draw(painter, textBox, Qt::AlignLeft | Qt::AlignVCenter, text, ink);
    else
        look.text.drawElided(painter, textBox, Qt::AlignLeft | Qt::AlignVCenter, text, ink);
    painter.restore();
}
