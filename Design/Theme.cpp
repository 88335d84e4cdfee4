/*
 * Builds the shared palette and paints the stage from it. The named colours and the sticker table
 * are statics handed out by reference, while derived tints are returned as fresh values. The stage
 * is one opaque fill with two radial glows blended over it, each computed from the area given at
 * paint time.
 */
#include "Design/Theme.h"

#include <QRadialGradient>

namespace Theme {
namespace {

QColor rgb(int red, int green, int blue, qreal opacity = 1.0)
{
    QColor colour(red, green, blue);
    colour.setAlphaF(float(opacity));
    return colour;
}

}  // namespace

// Function-local statics: each colour is built once and shared, and no static-initialisation order
// between translation units matters.
const QColor& appBackground() { static const QColor c = rgb(13, 11, 10); return c; }
const QColor& panel() { static const QColor c = rgb(20, 17, 15); return c; }
const QColor& panelSolid() { static const QColor c = rgb(26, 23, 21); return c; }
const QColor& ink() { static const QColor c = rgb(239, 231, 216); return c; }
const QColor& accent() { static const QColor c = rgb(240, 168, 48); return c; }
const QColor& accentInk() { static const QColor c = rgb(23, 18, 15); return c; }
const QColor& secondary() { static const QColor c = rgb(201, 183, 156); return c; }
const QColor& tertiary() { static const QColor c = rgb(229, 67, 47); return c; }
const QColor& soft() { static const QColor c = rgb(240, 168, 48, 0.14); return c; }
const QColor& paper() { static const QColor c = rgb(243, 236, 223); return c; }
const QColor& paperInk() { static const QColor c = rgb(23, 18, 15); return c; }

QColor withOpacity(const QColor& base, qreal opacity)
{
    // Works on a copy because `base` is usually one of the shared colours. Opacities multiply:
    // soft() at 0.5 gives 0.14 × 0.5 = 0.07.
    QColor colour = base;
    colour.setAlphaF(float(base.alphaF() * opacity));
    return colour;
}

const std::array<QColor, stickerColorCount>& stickerColors()
{
    // Position is what a stored index selects, so reordering recolours existing tracks. The first
    // three repeat accent, secondary and tertiary as separate literals and don't follow changes
    // there.
    static const std::array<QColor, stickerColorCount> colours{
        rgb(240, 168, 48), rgb(201, 183, 156), rgb(229, 67, 47), rgb(143, 127, 106), rgb(217, 119, 74)};
    return colours;
}

const QColor& stickerColor(long long colorIndex)
{
    // C++ remainders keep the dividend's sign: 7 gives 2, but -1 gives -1, which the correction
    // below turns into 4.
    long long index = colorIndex % stickerColorCount;
    if (index < 0)
        index += stickerColorCount;
    return stickerColors()[size_t(index)];
}

Glow warmGlow() { return {QPointF(0.35, -0.1), 700.0, withOpacity(accent(), 0.2)}; }
Glow redGlow() { return {QPointF(0.95, 0.0), 520.0, withOpacity(tertiary(), 0.1)}; }

namespace {

void paintGlow(QPainter& painter, const QRectF& area, const Glow& glow)
{
    // For a 1000 × 800 area at the origin, the warm glow's centre lands at (350, -80), so its
    // radius of 700 reaches down to y = 620.
    const QPointF centre(area.left() + glow.unitCentre.x() * area.width(),
                         area.top() + glow.unitCentre.y() * area.height());
    QRadialGradient gradient(centre, glow.endRadius);
    QColor clear = glow.centreColour;
    clear.setAlphaF(0);  // same hue fading out, so the edge never turns grey
    gradient.setColorAt(0.0, glow.centreColour);
    gradient.setColorAt(1.0, clear);
    gradient.setSpread(QGradient::PadSpread);  // beyond the end radius: the last stop, transparent
    painter.fillRect(area, gradient);
}

}  // namespace

void paintStage(QPainter& painter, const QRectF& area)
{
    painter.save();
    // Must come first: the fill is opaque and would cover the glows.
    painter.fillRect(area, appBackground());
    paintGlow(painter, area, warmGlow());
    paintGlow(painter, area, redGlow());
    painter.restore();
}

}  // namespace Theme
