/*
 * Builds icon outlines and other small drawing aids from their arguments alone, with no state
 * between calls. The icon functions only return paths, scaled from the box they are given, and
 * leave pen and brush to the caller. The functions that do paint save and restore the painter
 * around their work.
 */
#include "Design/Shapes.h"

#include "Design/Theme.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace Shapes {

QString swatchInitial(const QString& title)
{
    if (title.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    // An "e" followed by a combining accent ends at 2, so the accent stays with its letter. If no
    // boundary is found the result is -1, and one code unit is taken instead.
    const qsizetype end = graphemes.toNextBoundary();
    // QString::toUpper applies the full (special-casing) mapping, locale-independent.
    return title.left(end > 0 ? end : 1).toUpper();
}

QPen dashedPen(const QColor& colour, qreal width, qreal dash, qreal gap)
{
    // Flat caps matter: square or round ones would lengthen each dash and eat into the gaps.
    QPen pen(colour, width, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // The width must be above zero, as both lengths are divided by it.
    pen.setDashPattern({dash / width, gap / width});
    pen.setDashOffset(0);
    return pen;
}

QPainterPath capsule(const QRectF& rect)
{
    QPainterPath path;
    // A 40 by 20 rectangle gets radius 10; a square becomes a circle.
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(capsule(rect), colour);
    painter.restore();
}

void paintGlow(QPainter& painter, const QRectF& shape, qreal cornerRadius, qreal blurRadius, const QColor& colour)
{
    if (blurRadius <= 0 || colour.alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // At least one ring, each about a point wide or less: a radius of 2.5 gives three rings of
    // 0.83.
    const int rings = std::max(1, int(std::ceil(blurRadius)));
    for (int i = 0; i < rings; ++i) {
        const qreal d = (i + 0.5) / rings;  // 0 at the shape's edge, 1 at the radius
        // With radius 6 the first ring has d = 0.083 and weight 0.97, the last d = 0.917 and
        // weight 0.02, so the glow ends without a visible rim.
        const qreal weight = std::exp(-4.5 * d * d);
        painter.setPen(QPen(Theme::withOpacity(colour, weight), blurRadius / rings));
        // The middle of ring i. Its pen is as wide as the step between rings, so neighbours meet
        // without gap or overlap. The corner radius grows by the same amount to keep the rings
        // parallel to the shape.
        const qreal grow = (i + 0.5) * blurRadius / rings;
        painter.drawRoundedRect(shape.adjusted(-grow, -grow, grow, grow), cornerRadius + grow, cornerRadius + grow);
    }
    painter.restore();
}

QPainterPath playIcon(const QRectF& box)
{
    const qreal height = box.height();
    // The width follows from the height alone: a box 20 high gives a triangle 17.32 wide, even if
    // the box is narrower.
    const qreal width = height * std::sqrt(3.0) / 2;
    const qreal left = box.center().x() - width / 2;
    QPainterPath path;
    path.moveTo(left, box.top());
    path.lineTo(left + width, box.center().y());
    path.lineTo(left, box.bottom());
    path.closeSubpath();
    return path;
}

QPainterPath pauseIcon(const QRectF& box)
{
    const qreal height = box.height();
    const qreal bar = height * 0.32;
    const qreal gap = height * 0.22;
    // At height 20 the bars are 6.4 and the gap 4.4 wide, 17.2 in all, so the first bar starts 8.6
    // left of the centre.
    const qreal left = box.center().x() - bar - gap / 2;
    QPainterPath path;
    path.addRoundedRect(QRectF(left, box.top(), bar, height), bar * 0.2, bar * 0.2);
    path.addRoundedRect(QRectF(left + bar + gap, box.top(), bar, height), bar * 0.2, bar * 0.2);
    return path;
}

QPainterPath pencilIcon(const QRectF& box)
{
    const qreal side = std::min(box.width(), box.height());
    const QPointF centre = box.center();
    // Drawn along the x axis, then turned 45° about the square's centre.
    const qreal length = side * 1.25, thick = side * 0.26, tip = side * 0.3;
    QPainterPath body;
    const qreal left = -length / 2;
    // Starts at the point of the pencil; the two curves at the other end round off its blunt side.
    // For a side of 20 it is 25 long, which spans about 17.7 each way before its thickness once
    // turned.
    body.moveTo(left, 0);
    body.lineTo(left + tip, -thick / 2);
    body.lineTo(length / 2 - thick * 0.3, -thick / 2);
    body.quadTo(length / 2, -thick / 2, length / 2, 0);
    body.quadTo(length / 2, thick / 2, length / 2 - thick * 0.3, thick / 2);
    body.lineTo(left + tip, thick / 2);
    body.closeSubpath();
    QTransform turn;
    // Points are rotated first and moved second, although the calls stand the other way round. As
    // y points down, -45 turns anticlockwise and brings the tip to the lower left.
    turn.translate(centre.x(), centre.y());
    turn.rotate(-45);
    return turn.map(body);
}

QPainterPath videoIcon(const QRectF& box)
{
    // In a 26 by 20 box the width is the limit: 26 / 1.6 = 16.25 high, and the full 26 wide.
    const qreal height = std::min(box.height(), box.width() / 1.6);
    const qreal width = height * 1.6;
    const QRectF frame(box.center().x() - width / 2, box.center().y() - height / 2, width, height);
    QPainterPath path;
    // The body takes 66% of the width, a gap 4% and the lens the remaining 30%. The lens widens
    // from 0.24 of the height beside the body to 0.84 at the right edge.
    const qreal bodyWidth = width * 0.66;
    path.addRoundedRect(QRectF(frame.left(), frame.top(), bodyWidth, height), height * 0.18, height * 0.18);
    QPainterPath lens;
    lens.moveTo(frame.left() + bodyWidth + width * 0.04, frame.center().y() - height * 0.12);
    lens.lineTo(frame.right(), frame.top() + height * 0.08);
    lens.lineTo(frame.right(), frame.bottom() - height * 0.08);
    lens.lineTo(frame.left() + bodyWidth + width * 0.04, frame.center().y() + height * 0.12);
    lens.closeSubpath();
    path.addPath(lens);
    return path;
}

QPainterPath plusIcon(const QRectF& box, qreal thickness)
{
    const qreal side = std::min(box.width(), box.height());
    const QPointF c = box.center();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);  // the crossing square stays filled
    path.addRect(QRectF(c.x() - side / 2, c.y() - thickness / 2, side, thickness));
    path.addRect(QRectF(c.x() - thickness / 2, c.y() - side / 2, thickness, side));
    return path;
}

QPainterPath waveformIcon(const QRectF& box)
{
    static constexpr qreal heights[] = {0.3, 0.6, 1.0, 0.7, 0.9, 0.5, 0.25};
    const qreal side = box.height();
    // Seven bars and the six gaps between them, all equally wide, make 13 parts. At height 26 a
    // bar is 2 wide and the last runs from 24 to 26, ending flush with the square.
    const qreal bar = side / 13;
    const qreal left = box.center().x() - side / 2;
    QPainterPath path;
    for (int i = 0; i < 7; ++i) {
        const qreal h = side * heights[i];
        path.addRoundedRect(QRectF(left + bar * (2 * i), box.center().y() - h / 2, bar, h), bar / 2, bar / 2);
    }
    return path;
}

QPainterPath slidersIcon(const QRectF& box)
{
    const qreal side = box.height();
    const QRectF square(box.center().x() - side / 2, box.top(), side, side);
    static constexpr qreal knobs[] = {0.3, 0.7, 0.45};
    QPainterPath path;
    for (int i = 0; i < 3; ++i) {
        // The lines lie at 0.2, 0.5 and 0.8 of the height, evenly spaced about the middle.
        const qreal y = square.top() + side * (0.2 + 0.3 * i);
        path.moveTo(square.left(), y);
        // An open line encloses no area, so filling alone would show the knobs without their
        // tracks.
        path.lineTo(square.right(), y);
        path.addEllipse(QPointF(square.left() + side * knobs[i], y), side * 0.09, side * 0.09);
    }
    return path;
}

qreal iconSize(qreal points) { return points * 0.72; }

QColor disabled(const QColor& colour) { return Theme::withOpacity(colour, disabledOpacity); }

}  // namespace Shapes
