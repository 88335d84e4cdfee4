#pragma once
// Soft shadows and glows as cached blurred images: a shape filled in one colour, blurred by a
// radius, drawn behind the shape. Blurring on every paint would cost a playing screen its frame
// rate, so each (size, corner, colour, radius) is blurred once and reused; the paper's large
// drop shadow is kept as a nine-slice and stretched to any page size.
//
// Main thread only (the caches are not locked).
#include <QColor>
#include <QPainter>
#include <QRectF>

namespace Glow {

// Paints the blurred image of the rounded rectangle `shape` filled with `colour` (its opacity
// included), blur radius `radius` points, moved by `offset`, under whatever is painted next.
void paintRoundedRect(QPainter& painter, const QRectF& shape, qreal cornerRadius, const QColor& colour,
                      qreal radius, QPointF offset = {});
// The same for a circle, inscribed in `box`.
void paintCircle(QPainter& painter, const QRectF& box, const QColor& colour, qreal radius);
// A large rounded rectangle's shadow, from a nine-slice of one small blurred image, so a page of
// any size costs no blur. Its middle is left out: the caller paints the opaque shape over it.
void paintNineSliceShadow(QPainter& painter, const QRectF& shape, qreal cornerRadius, const QColor& colour,
                          qreal radius, QPointF offset = {});

// How far beyond its shape a blur of `radius` reaches.
qreal reach(qreal radius);

}  // namespace Glow
