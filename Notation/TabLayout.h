#pragma once
// The chart page's geometry: where every staff, bar line, bar number, mark, stem and beam goes,
// and which column lies under a point. Layout only: nothing here paints. The chart view, the
// offscreen PNG render, the player's highlight, playhead and taps all read these numbers.
//
// Two units. The drawing is laid out in drawing units and painted scaled by `drawingScale`
// (times the view's own scale); points are drawing units × 1.35, the unit of the view's frame
// at scale 1, of hit-testing and of the player's overlays. Pure functions, any thread.
#include "Notation/TabGrid.h"

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace TabLayout {

inline constexpr double drawingScale = 1.35;

// Drawing units.
namespace Drawing {
inline constexpr double pageWidth = 920;
inline constexpr double topMargin = 42;      // page top to the first staff's top line
inline constexpr double systemHeight = 132;  // one staff's top line to the next one's
inline constexpr double bottomMargin = 60;   // after the last system
inline constexpr double firstBarX = 46;      // the opening bar line of every system
inline constexpr double barWidth = 424;
inline constexpr double slotWidth = 26.5;    // one 16th-note column
inline constexpr double staffLineGap = 8;
inline constexpr double staffHeight = 4 * staffLineGap;
}  // namespace Drawing

// Points at view scale 1.
inline constexpr double pageWidth = drawingScale * Drawing::pageWidth;        // 1242
inline constexpr double topMargin = drawingScale * Drawing::topMargin;        // 56.7
inline constexpr double systemHeight = drawingScale * Drawing::systemHeight;  // 178.2
inline constexpr double bottomMargin = drawingScale * Drawing::bottomMargin;  // 81
inline constexpr double firstBarX = drawingScale * Drawing::firstBarX;        // 62.1
inline constexpr double barWidth = drawingScale * Drawing::barWidth;          // 572.4
inline constexpr double systemWidth = drawingScale * 2 * Drawing::barWidth;   // 1144.8
inline constexpr double slotWidth = drawingScale * Drawing::slotWidth;        // 35.775
inline constexpr double staffHeight = drawingScale * Drawing::staffHeight;    // 43.2

// The page's size in points at `scale`: full width, every system plus the margins.
QSizeF pageSize(int64_t systemCount, double scale);
// Top staff line of system `system`, in points at scale 1.
double systemTop(int64_t system);

// The chart column under a point given in points at scale 1 (callers showing the chart at
// another scale divide by it first). None left of a system's opening bar line, at or right of
// the end of its second bar, above the first row or for a point that is not finite. Rows below
// the last system are not limited: callers ignore columns at or beyond the grid's count; a
// point so far down that no chart could reach it gives none.
std::optional<int64_t> column(double x, double y);

// ---- The drawing of one system, in drawing units ----

struct Cross {
    QPointF centre;
    double halfSize = 0;
    double lineWidth = 0;
};
struct Polyline {
    std::vector<QPointF> points;
    double lineWidth = 0;
};
struct Circle {
    QRectF bounds;
    double lineWidth = 0;
};
struct BarNumber {
    QString text;
    QPointF topLeft;
};

// Oval note head: the ellipse in `noteHeadBounds` (around the head's centre), turned by
// `noteHeadRotationRadians`.
inline constexpr QRectF noteHeadBounds{-4.7, -3.5, 9.4, 7};
inline constexpr double noteHeadRotationRadians = -0.32;

struct SystemDrawing {
    std::array<QLineF, 5> staffLines;
    std::array<QLineF, 3> barLines;
    std::array<BarNumber, 2> barNumbers;
    std::vector<Cross> crosses;
    std::vector<Polyline> rideBells;   // the small flag above a ride cross
    std::vector<Circle> openCircles;  // around an open hi-hat
    std::vector<QPointF> noteHeads;   // centres
    std::vector<QLineF> stems;        // one-unit lines
    std::vector<QRectF> beams;        // filled
};

// Top staff line of `system` in drawing units.
double systemTopDrawing(int64_t system);
// Centre of a column's slot in drawing units, across the page.
double slotCentreDrawing(int64_t columnInSystem);

// Everything drawn for one system of `grid`; columns beyond the grid are never drawn.
SystemDrawing layoutSystem(const TabGrid& grid, int64_t system);

// The systems [first, last) that touch the band from `top` to `bottom` (points at `scale`),
// so a view repaints only what is exposed. Bar numbers above a staff count as its own.
std::pair<int64_t, int64_t> systemsInBand(double top, double bottom, double scale, int64_t systemCount);

}  // namespace TabLayout
