#pragma once
// Shapes and small drawing helpers that several screens share: the swatch initial, dashed pens,
// capsules, the play and plus icons, and the one disabled look. Icons are painter paths because
// the platform's icon themes are absent offscreen and differ between desktops.
//
// Pure functions; QPainter users call them on the main thread.
#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>

namespace Shapes {

// A track's sticker letter: the title's first user-perceived character (grapheme cluster),
// upper-cased with the full case mapping ("ß" gives "SS"), or "?" for an empty title. The title is
// not trimmed, so a leading blank gives a blank letter.
QString swatchInitial(const QString& title);

// A dashed pen of `width` points with dashes `dash` and gaps `gap` long in points, starting with a
// dash, flat ends and mitred joins. Qt measures dash patterns in pen widths, so the points are
// divided by the width here (6/4 at width 2 is {3, 2}).
QPen dashedPen(const QColor& colour, qreal width, qreal dash, qreal gap);

// A rounded rectangle whose short sides are half-circles.
QPainterPath capsule(const QRectF& rect);
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour);

// A soft shadow around a rounded rectangle (`cornerRadius`; a capsule when it is half the height),
// spreading `blurRadius` points outward with a Gaussian-like fall-off from `colour` at the edge.
// Rings of falling opacity instead of a blurred image: cheap enough for every animation frame.
void paintGlow(QPainter& painter, const QRectF& shape, qreal cornerRadius, qreal blurRadius, const QColor& colour);

// A filled right-pointing triangle: the "play.fill" icon drawn into `box` (its height sets the size;
// the triangle is as wide as it is high times √3/2, centred in the box).
QPainterPath playIcon(const QRectF& box);
// Two filled upright bars: the "pause.fill" icon, as high as `box`, centred in it.
QPainterPath pauseIcon(const QRectF& box);
// A pencil leaning to the upper right, tip at the lower left: the "pencil" icon filling the square
// centred in `box`.
QPainterPath pencilIcon(const QRectF& box);
// A film camera seen from the side, body and lens wedge: the "video.fill" icon, as high as `box`
// allows for its 1.6 : 1 shape, centred in it.
QPainterPath videoIcon(const QRectF& box);
// A bold plus sign filling the square centred in `box`, its bars `thickness` points wide.
QPainterPath plusIcon(const QRectF& box, qreal thickness);
// A sound waveform ("waveform"): seven rounded vertical bars of varied heights, centred in `box`
// at its height (as wide as it is high).
QPainterPath waveformIcon(const QRectF& box);
// Three horizontal sliders, each a line with a knob ("slider.horizontal.3"), in a square of the
// box's height centred in it; stroke it with `lineWidth`, the knobs are filled.
QPainterPath slidersIcon(const QRectF& box);

// The size of these icons for a system font of `points` (the cap height of the font's digits).
qreal iconSize(qreal points);

// The one look of a disabled control: its colours at this opacity.
inline constexpr qreal disabledOpacity = 0.4;
QColor disabled(const QColor& colour);

}  // namespace Shapes
