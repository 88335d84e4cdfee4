/*
 * Three click buttons that draw themselves and hand each click to the action given at
 * construction. None of them changes its own state on a click: owners call the setters, which skip
 * equal values and otherwise ask for a repaint. The size hints and the painting use the same
 * measurements, so a change to one must be matched in the other. The round buttons also narrow the
 * clickable area to their circle.
 */
#include "Screens/Player/PlayerButtons.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Glow.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal glyphGap = 6;

// Rounds up, so a fractional label width such as 71.2 gets 72 pixels and is not cut short.
QSize ceilSize(qreal w, qreal h) { return {int(std::ceil(w)), int(std::ceil(h))}; }

}  // namespace

// ---- BoxButton

BoxButton::BoxButton(TextStyle style, qreal horizontalPadding, qreal minimumHeight, std::function<void()> action,
                     QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)), padding_(horizontalPadding), minimumHeight_(minimumHeight)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a button made without an action ignores
        // clicks.
        if (action)
            action();
    });
}

void BoxButton::setLabel(const QString& text, Glyph glyph)
{
    if (text == text_ && glyph == glyph_)
        return;
    text_ = text;
    glyph_ = glyph;
    setAccessibleName(text);
    // Text and glyph both enter the width in sizeHint, so the layout must ask again. setLook only
    // repaints, because no part of a look affects the size.
    updateGeometry();
    update();
}

void BoxButton::setLook(const Look& look)
{
    if (look == look_)
        return;
    look_ = look;
    update();
}

void BoxButton::setStretches(bool stretches)
{
    stretches_ = stretches;
    setSizePolicy(stretches ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

qreal BoxButton::labelWidth() const
{
    // The glyph's box is 1.3 times as wide as high, followed by the gap: an icon size of 10 puts
    // 19 in front of the text. paintEvent steps by the same amounts.
    const qreal glyph = glyph_ == Glyph::none ? 0 : Shapes::iconSize(style_.size) * 1.3 + glyphGap;
    return glyph + style_.width(text_);
}

QSize BoxButton::sizeHint() const
{
    return ceilSize(labelWidth() + 2 * padding_, std::max(minimumHeight_, style_.lineHeight()));
}

QSize BoxButton::minimumSizeHint() const
{
    // A stretching button may be squeezed to any width, with its text elided; a fixed one never
    // goes below its full label.
    return stretches_ ? QSize(0, sizeHint().height()) : sizeHint();
}

void BoxButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applied to every colour below, so a disabled button is dimmed as a whole while look_ stays
    // unchanged.
    const auto shade = [this](const QColor& c) { return isEnabled() ? c : Shapes::disabled(c); };
    const qreal glowReach = look_.glowRadius > 0 ? 0 : 0;
    const QRectF box = QRectF(rect()).adjusted(glowReach, glowReach, -glowReach, -glowReach);
    if (look_.glowRadius > 0)
        Glow::paintRoundedRect(painter, box, cornerRadius, shade(look_.glow), look_.glowRadius);
    if (look_.fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade(look_.fill));
        painter.drawRoundedRect(box, cornerRadius, cornerRadius);
    }
    if (look_.outline.alpha() > 0)
        strokeRoundedRect(painter, box, cornerRadius, shade(look_.outline), look_.outlineWidth);

    const QColor ink = shade(look_.text);
    // Centres glyph and text together, capped to stay 2 inside each edge. In a box 100 wide, a
    // label of 60 starts at 20; one of 150 is capped to 96, starts at 2 and has its text elided.
    const qreal width = std::min(labelWidth(), box.width() - 4);
    qreal left = box.center().x() - width / 2;
    if (glyph_ != Glyph::none) {
        const qreal icon = Shapes::iconSize(style_.size);
        const QRectF glyphBox(left, box.center().y() - icon / 2, icon * 1.3, icon);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPath(glyph_ == Glyph::pencil ? Shapes::pencilIcon(glyphBox) : Shapes::videoIcon(glyphBox));
        left += icon * 1.3 + glyphGap;
    }
    style_.drawElided(painter, QRectF(left, box.top(), box.right() - left - 2, box.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, text_, ink);
}

// ---- CircleButton

CircleButton::CircleButton(QString glyph, qreal diameter, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), glyph_(std::move(glyph)), diameter_(diameter)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Reads diameter_ through sizeHint, so the initialiser list must have set it before this line.
    setFixedSize(sizeHint());
    setAccessibleName(glyph_);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QSize CircleButton::sizeHint() const { return ceilSize(diameter_, diameter_); }

bool CircleButton::hitButton(const QPoint& pos) const
{
    // Measured from the centre, so the corners of the square widget take no clicks: with diameter
    // 40, the corner lies about 28 away, beyond the radius of 20.
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) <= diameter_ / 2;
}

void CircleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen's width of 1, so the outer edge of the stroke just touches the
    // widget's border and is not clipped.
    const QRectF circle(0.5, 0.5, diameter_ - 1, diameter_ - 1);
    painter.setPen(QPen(Theme::withOpacity(Theme::ink(), 0.25), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    const TextStyle style{Fonts::archivoFamily, 20, QFont::Bold};
    style.draw(painter, QRectF(0, 0, diameter_, diameter_), Qt::AlignCenter, glyph_, Theme::ink());
}

// ---- PlayButton

PlayButton::PlayButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("play"));
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

// Room for most of the glow around the disc: the transport's 16-pt padding.
QSize PlayButton::sizeHint() const { return ceilSize(diameter + 32, diameter + 32); }

// The disc sits in the middle of a widget 32 larger, from 16 to 84 of 100. Painting and hit
// testing both use it, so clicks on the glow around it do nothing.
QRectF PlayButton::disc() const
{
    const QPointF c = QRectF(rect()).center();
    return {c.x() - diameter / 2, c.y() - diameter / 2, diameter, diameter};
}

bool PlayButton::hitButton(const QPoint& pos) const
{
    const QPointF d = QPointF(pos) - disc().center();
    return std::hypot(d.x(), d.y()) <= diameter / 2;
}

// Keeps the glyph and the accessible name in step, so a screen reader announces the action that is
// drawn.
void PlayButton::setShowsPause(bool pause)
{
    if (pause == pause_)
        return;
    pause_ = pause;
    setAccessibleName(pause ? QStringLiteral("pause") : QStringLiteral("play"));
    update();
}

void PlayButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF d = disc();
    Glow::paintCircle(painter, d, Theme::withOpacity(Theme::accent(), 0.8), glowRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent());
    painter.drawEllipse(d);
    // "play.fill" / "pause.fill" at 24 pt bold: a glyph as high as the digits of that font.
    const qreal icon = Shapes::iconSize(24);
    const QRectF box(d.center().x() - icon / 2, d.center().y() - icon / 2, icon, icon);
    painter.setBrush(Theme::accentInk());
    // The play glyph is shifted right by 0.08 of its size, 1.6 for an icon of 20; the pause glyph
    // stays exactly centred.
    painter.drawPath(pause_ ? Shapes::pauseIcon(box) : Shapes::playIcon(box.translated(icon * 0.08, 0)));
}
