/*
 * Computes where the chart sheet's page, playhead, band and scroll anchors lie. position() turns a
 * time into column, system and bar, and playheadX() turns that into an x; the vertical functions
 * need only a system index and the scale.
 */
#include "Screens/Player/SheetGeometry.h"

#include "Notation/TabLayout.h"

#include <algorithm>
#include <cmath>

namespace SheetGeometry {

using namespace TabLayout;

double pageScale(double width, double height, int rows)
{
    const double a = (width - 2 * sideMargin) / pageWidth;
    const double b = (height - 2 * verticalMargin) / (double(rows) * systemHeight);
    double scale = std::min(a, maxScale);
    if (!std::isnan(b))
        scale = std::min(scale, b);
    return std::isnan(scale) ? minScale : std::max(minScale, scale);
}

Position position(const TabGrid& grid, double elapsedSeconds)
{
    const double last = double(grid.systemCount * TabGrid::columnsPerSystem);
    double c = grid.timeline.column(elapsedSeconds);
    c = std::min(c, last);
    c = std::max(c, 0.0);
    if (std::isnan(c))
        c = 0;
    Position at;
    at.column = c;
    // At the very end of two systems c is 64, and 64 / 32 = 2 is cut to system 1. That leaves
    // within at 32 and bar at 1, so the playhead rests after the last column.
    at.system = std::min<int64_t>(int64_t(c) / TabGrid::columnsPerSystem, grid.systemCount - 1);
    at.within = c - double(TabGrid::columnsPerSystem * at.system);
    at.bar = int(std::min<int64_t>(int64_t(at.within) / TabGrid::columnsPerBar, 1));
    return at;
}

double playheadX(const Position& at, double scale)
{
    // The added 0.5 centres the line in its slot.
    return ((at.within - double(TabGrid::columnsPerBar * at.bar) + 0.5) * slotWidth + at.bar * barWidth + firstBarX)
           * scale;
}

double playheadTop(int64_t system, double scale) { return (systemTop(system) - 27) * scale; }
double playheadBottom(int64_t system, double scale) { return (systemTop(system) + staffHeight + 54) * scale; }

QRectF band(int64_t system, double scale)
{
    const double w = 1228 * scale, h = 135 * scale;
    const double cx = 0.5 * pageWidth * scale;
    const double cy = (systemTop(system) + 16.2) * scale;
    return {cx - w / 2, cy - h / 2, w, h};
}

// The margin is not scaled, just as pageScale() takes it off before dividing.
double anchorY(int64_t system, double scale) { return verticalMargin + double(system) * systemHeight * scale; }

}  // namespace SheetGeometry
