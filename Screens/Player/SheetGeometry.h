#pragma once
// Where the chart sheet puts things, in points: the page scale for the space offered and the rows
// wanted, the playing column and system, the playhead, the highlight band and each system's scroll
// anchor. Pure functions over TabLayout's page measures, so the sheet, its tests and the benchmark
// read the same numbers. Any thread.
#include "Notation/TabGrid.h"

#include <QRectF>

#include <cstdint>

namespace SheetGeometry {

// Space kept around the page: 24 pt each side across, 22 pt above and below it.
inline constexpr double sideMargin = 24;
inline constexpr double verticalMargin = 22;
inline constexpr double minScale = 0.5;
inline constexpr double maxScale = 2.4;

// max(0.5, min((w − 48) / 1242, (h − 44) / (rows × 178.2), 2.4)); a height term that is no
// number (0 rows at a height of 44) sets no limit, so the scale is never NaN.
double pageScale(double width, double height, int rows);

struct Position {
    double column = 0;   // clamped to 0 … systemCount × 32; 0 for a time that gives no number
    int64_t system = 0;  // the system that holds it
    double within = 0;   // column − 32 × system
    int bar = 0;         // 0 or 1
    bool operator==(const Position&) const = default;
};
Position position(const TabGrid& grid, double elapsedSeconds);

// The playhead's centre line x and its top and bottom, in page points at `scale`.
double playheadX(const Position& at, double scale);
double playheadTop(int64_t system, double scale);
double playheadBottom(int64_t system, double scale);
inline constexpr double playheadWidth = 4;
inline constexpr double playheadGlowRadius = 8;

// The highlight band of `system` in page points.
QRectF band(int64_t system, double scale);
inline constexpr double bandCornerRadius = 4;

// The scroll position (content y) that puts `system`'s anchor at the top of the visible area.
double anchorY(int64_t system, double scale);

}  // namespace SheetGeometry
