// The chart page's geometry: page size, the column under a point, and where a system's staff,
// bar numbers, marks, stems and beams are laid out.
#include "Notation/TabLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using Lane = TabGrid::Lane;

// Without notes, the edit keys alone decide which columns are filled, so the short timeline has no
// influence on the layout.
TabGrid gridWithEdits(const TabGrid::Edits& edits) { return TabGrid::build({}, 120, Timeline({0, 0.5, 1.0}), edits); }

// These helpers work in drawing units, and page units are 1.35 times as large: 42 and 132 here
// correspond to the 56.7 and 178.2 expected of systemTop.
double y0Of(int64_t system) { return 42 + 132 * double(system); }
// A bar of 424 units holds 16 slots of 26.5, and the added half moves from a slot's left edge to
// its centre. Bar 0, slot 3 gives 46 + 3.5 × 26.5 = 138.75.
double slotX(int64_t bar, int64_t slot) { return 46 + 424 * double(bar) + (double(slot) + 0.5) * 26.5; }
// The left edge of a stem, rounded to a whole unit: a mark at 138.75 gives 143.45 and so 143. The
// stem line itself runs half a unit further right, at 143.5.
double stemEdge(double x) { return std::round(x + 4.7); }

TEST(TabLayoutPage, SizeFollowsSystemsAndScale) {
    struct Case { int64_t systems; double scale; double width; double height; };
    const Case cases[] = {
        {1, 1, 1242, 315.9},
        {2, 1, 1242, 494.1},
        {1, 0.5, 621, 157.95},
        {3, 2.4, 2980.8, (3 * 178.2 + 56.7 + 81) * 2.4},
    };
    // The height is 178.2 for each system plus 56.7 above and 81 below, so one system gives 315.9.
    // The scale multiplies the finished size, and the width doesn't depend on the number of
    // systems.
    for (const auto& c : cases) {
        const QSizeF size = TabLayout::pageSize(c.systems, c.scale);
        EXPECT_NEAR(size.width(), c.width, 1e-9) << c.systems << " @" << c.scale;
        EXPECT_NEAR(size.height(), c.height, 1e-9) << c.systems << " @" << c.scale;
    }
    EXPECT_DOUBLE_EQ(TabLayout::systemTop(2), 2 * 178.2 + 56.7);
}

TEST(TabLayoutHitTest, ColumnUnderAPoint) {
    const double right = TabLayout::firstBarX + TabLayout::systemWidth;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows and slots include their lower edge and exclude their upper one. Row 0 runs from -24.3
    // to 153.9, one system height of 178.2, and a slot is 35.775 wide: x = 100 gives (100 - 62.1)
    // / 35.775 = 1.06, so slot 1. The row adds 32 columns each, which makes y = 160 column 33.
    struct Case { double x; double y; std::optional<int64_t> column; const char* what; };
    const Case cases[] = {
        {62.1, 0, 0, "the first slot's left edge"},
        {640, 0, 16, "the second bar's first slot"},
        {right - 0.1, 0, 31, "just inside the right edge"},
        {61, 0, std::nullopt, "left of the opening bar line"},
        {right, 0, std::nullopt, "the right edge itself"},
        {right + 50, 0, std::nullopt, "right of the system"},
        {100, -25, std::nullopt, "above the first row"},
        {100, -24, 1, "the first row begins 24.3 points above the page"},
        {100, 153.8, 1, "the last point of row 0"},
        {100, 160, 33, "row 1 begins at 153.9"},
        {258.86250000000007, 234.90000000000003, 37, "slot 5's centre on the second system's top line"},
        {62.1 + 572.4 + 15.5 * 35.775, 0, 31, "the last slot's centre"},
        {100, 10 * 178.2 + 56.7, 321, "rows below the chart are not limited"},
        {nan, 0, std::nullopt, "x not a number"},
        {100, nan, std::nullopt, "y not a number"},
        {inf, 0, std::nullopt, "x infinite"},
        {100, inf, std::nullopt, "y infinite"},
        {100, 1e300, std::nullopt, "so far down no chart could reach"},
        {100, -1e300, std::nullopt, "far above"},
    };
    for (const auto& c : cases) EXPECT_EQ(TabLayout::column(c.x, c.y), c.column) << c.what;
}

TEST(TabLayoutHitTest, EverySlotCentreMapsBackToItsColumn) {
    for (int64_t column = 0; column < 96; ++column) {
        const int64_t system = column / 32;
        // slotCentreDrawing answers in drawing units and needs the scale factor, while systemTop
        // is already in page units. Mixing the two up would shift the point into another slot or
        // row.
        const double x = TabLayout::drawingScale * TabLayout::slotCentreDrawing(column % 32);
        const double y = TabLayout::systemTop(system) + TabLayout::staffHeight / 2;
        EXPECT_EQ(TabLayout::column(x, y), column);
    }
}

TEST(TabLayoutSystem, StaffBarLinesAndNumbers) {
    // The edit at column 40 forces 64 columns, so that system 1 really exists in the grid.
    const TabGrid grid = gridWithEdits({{"40:kick", "x"}});  // two systems
    for (int64_t system : {0, 1}) {
        const auto drawing = TabLayout::layoutSystem(grid, system);
        const double y0 = y0Of(system);
        for (int line = 0; line < 5; ++line)
            EXPECT_EQ(drawing.staffLines[line], QLineF(46, y0 + 8 * line, 894, y0 + 8 * line));
        EXPECT_EQ(drawing.barLines[0], QLineF(46, y0, 46, y0 + 32));
        EXPECT_EQ(drawing.barLines[1], QLineF(470, y0, 470, y0 + 32));
        EXPECT_EQ(drawing.barLines[2], QLineF(894, y0, 894, y0 + 32));
        // Each system holds two bars and numbering starts at 1, so system 1 shows bars 3 and 4.
        EXPECT_EQ(drawing.barNumbers[0].text, QString::number(2 * system + 1));
        EXPECT_EQ(drawing.barNumbers[1].text, QString::number(2 * system + 2));
        EXPECT_EQ(drawing.barNumbers[0].topLeft, QPointF(50, y0 - 46));
        EXPECT_EQ(drawing.barNumbers[1].topLeft, QPointF(474, y0 - 46));
    }
    // The first system's number sits above the drawing's zero line. The negative value is intended
    // and must not be clamped to 0.
    EXPECT_EQ(TabLayout::layoutSystem(grid, 0).barNumbers[0].topLeft.y(), -4);
}

TEST(TabLayoutSystem, MarksPerLane) {
    struct Case {
        const char* what;
        TabGrid::Edits edits;  // all at column 3 (bar 0, slot 3)
        std::size_t crosses, bells, circles, heads;
        double stemTop;  // relative to the staff's top line, before the 3.2 gap
    };
    const Case cases[] = {
        {"plain crash", {{"3:crash", "x"}}, 1, 0, 0, 0, -16},
        {"big crash: two crosses", {{"3:crash", "big"}}, 2, 0, 0, 0, -18},
        {"ride: cross and bell", {{"3:ride", "x"}}, 1, 1, 0, 0, -8},
        {"closed hi-hat", {{"3:hihat", "x"}}, 1, 0, 0, 0, -8},
        {"open hi-hat: cross and circle", {{"3:hihat", "o"}}, 1, 0, 1, 0, -8},
        {"high tom", {{"3:hiTom", "x"}}, 0, 0, 0, 1, 4},
        {"snare", {{"3:snare", "x"}}, 0, 0, 0, 1, 12},
        {"floor tom", {{"3:floorTom", "x"}}, 0, 0, 0, 1, 20},
        {"kick", {{"3:kick", "x"}}, 0, 0, 0, 1, 28},
        {"an open flag on a kick draws only the head", {{"3:kick", "o"}}, 0, 0, 0, 1, 28},
        {"an accent on a snare draws only the head", {{"3:snare", "big"}}, 0, 0, 0, 1, 12},
        {"kick and hi-hat share one stem from the hi-hat", {{"3:kick", "x"}, {"3:hihat", "x"}}, 1, 0, 0, 1, -8},
    };
    const double x = slotX(0, 3);
    // A column gets one stem however many marks it has, starting 3.2 below the topmost one: kick
    // with hi-hat starts at 42 - 8 + 3.2 = 37.2, a kick alone at 73.2. The open flag matters only
    // on the hi-hat and the accent only on the crash. Other lanes may carry them in the grid, but
    // the layout draws a plain head.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto drawing = TabLayout::layoutSystem(gridWithEdits(c.edits), 0);
        EXPECT_EQ(drawing.crosses.size(), c.crosses);
        EXPECT_EQ(drawing.rideBells.size(), c.bells);
        EXPECT_EQ(drawing.openCircles.size(), c.circles);
        EXPECT_EQ(drawing.noteHeads.size(), c.heads);
        ASSERT_EQ(drawing.stems.size(), 1u);
        const QLineF stem = drawing.stems[0];
        EXPECT_DOUBLE_EQ(stem.x1(), stemEdge(x) + 0.5);
        EXPECT_DOUBLE_EQ(stem.x2(), stem.x1());
        EXPECT_NEAR(stem.y1(), 42 + c.stemTop + 3.2, 1e-9);
        EXPECT_DOUBLE_EQ(stem.y2(), 42 + 58);
    }
}

TEST(TabLayoutSystem, MarkPositions) {
    const double x = slotX(1, 0);  // column 16
    const double y0 = y0Of(0);
    auto big = TabLayout::layoutSystem(gridWithEdits({{"16:crash", "big"}}), 0);
    ASSERT_EQ(big.crosses.size(), 2u);
    // The two crosses lie 2.2 to either side of (x, y0 - 16), the height of a plain crash, the
    // first to the lower left and the second to the upper right.
    EXPECT_EQ(big.crosses[0].centre, QPointF(x - 2.2, y0 - 13.8));
    EXPECT_EQ(big.crosses[1].centre, QPointF(x + 2.2, y0 - 18.2));
    EXPECT_EQ(big.crosses[0].halfSize, 4.6);
    EXPECT_EQ(big.crosses[0].lineWidth, 2.2);

    auto ride = TabLayout::layoutSystem(gridWithEdits({{"16:ride", "x"}}), 0);
    ASSERT_EQ(ride.rideBells.size(), 1u);
    EXPECT_EQ(ride.crosses[0].centre, QPointF(x, y0 - 8));
    EXPECT_EQ(ride.crosses[0].halfSize, 3.4);
    EXPECT_EQ(ride.rideBells[0].points,
              (std::vector<QPointF>{{x - 4.5, y0 - 21}, {x + 0.5, y0 - 21}, {x + 4.5, y0 - 25}}));

    auto open = TabLayout::layoutSystem(gridWithEdits({{"16:hihat", "o"}}), 0);
    ASSERT_EQ(open.openCircles.size(), 1u);
    // The circle is centred on the hi-hat's cross at y0 - 8, with a radius of 5.4.
    EXPECT_EQ(open.openCircles[0].bounds, QRectF(x - 5.4, y0 - 13.4, 10.8, 10.8));

    auto kick = TabLayout::layoutSystem(gridWithEdits({{"16:kick", "x"}}), 0);
    ASSERT_EQ(kick.noteHeads.size(), 1u);
    EXPECT_EQ(kick.noteHeads[0], QPointF(x, y0 + 28));
}

TEST(TabLayoutSystem, BeamsGroupEachBeat) {
    // Offsets are measured from the staff's top line. The primary beam is 3 high and starts at 55,
    // so it ends at 58, level with the foot of the stems. Second beams lie 5.5 higher and join
    // only directly adjacent slots, so 1 and 3 get none.
    struct Beam { int64_t fromSlot, toSlot; double top; double minimumWidth; };
    struct Case { const char* what; std::vector<int64_t> filledSlots; std::vector<Beam> beams; };
    const Case cases[] = {
        {"filledSlots 0, 1 and 3: a primary beam and a second one between 0 and 1", {0, 1, 3},
         {{0, 3, 55, 0}, {0, 1, 49.5, 0}}},
        {"a lone note gets a 7-unit stub", {2}, {{2, 2, 55, 7}}},
        {"eighths: one beam, no second", {4, 6}, {{4, 6, 55, 0}}},
        {"four 16ths: three second beams", {8, 9, 10, 11},
         {{8, 11, 55, 0}, {8, 9, 49.5, 0}, {9, 10, 49.5, 0}, {10, 11, 49.5, 0}}},
        {"filledSlots 3 and 4 are in different beats", {3, 4}, {{3, 3, 55, 7}, {4, 4, 55, 7}}},
    };
    // Beams never cross from one group of four slots to the next: slots 3 and 4 are neighbours,
    // yet each gets its own stub. The expected list has the primary beam first and the second
    // beams after it, from left to right, because the comparison goes by index.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TabGrid::Edits edits;
        for (int64_t slot : c.filledSlots) edits[TabGrid::editKey(16 + slot, Lane::snare)] = "x";  // bar 1
        const auto drawing = TabLayout::layoutSystem(gridWithEdits(edits), 0);
        EXPECT_EQ(drawing.stems.size(), c.filledSlots.size());
        ASSERT_EQ(drawing.beams.size(), c.beams.size());
        for (std::size_t i = 0; i < c.beams.size(); ++i) {
            const auto& beam = c.beams[i];
            const double left = stemEdge(slotX(1, beam.fromSlot));
            // The extra 1 covers the width of the right-hand stem. Slots 0 and 1 have stem edges
            // at 488 and 514, which gives a width of 27. For a lone note the formula yields 1, so
            // the minimum of 7 decides.
            const double width = std::max(beam.minimumWidth, stemEdge(slotX(1, beam.toSlot)) - left + 1);
            EXPECT_EQ(drawing.beams[i], QRectF(left, 42 + beam.top, width, 3)) << i;
        }
    }
}

TEST(TabLayoutSystem, EmptyAndMissingColumnsDrawNoMarks) {
    const TabGrid grid = gridWithEdits({});
    // layoutSystem has to treat columns beyond the grid as empty instead of reading them, so
    // asking for a system past the end is allowed.
    for (int64_t system : {0, 1}) {  // system 1 lies past this 32-column grid
        const auto drawing = TabLayout::layoutSystem(grid, system);
        EXPECT_TRUE(drawing.crosses.empty() && drawing.noteHeads.empty() && drawing.stems.empty() &&
                    drawing.beams.empty());
    }
}

TEST(TabLayoutSystem, SystemsInABand) {
    // The result is a half-open range: last is one past the final system, and first equal to last
    // means nothing to draw. The band is given in scaled page units, so doubling both the band and
    // the scale selects the same systems. Bounds beyond the chart, even infinite ones, are limited
    // to the number of systems, and a scale of 0 yields an empty range.
    struct Case { double top, bottom, scale; int64_t systems; int64_t first, last; const char* what; };
    const double s1 = TabLayout::systemTop(1);
    const Case cases[] = {
        {0, 315.9, 1, 1, 0, 1, "a one-system page"},
        {0, 1e9, 1, 10, 0, 10, "everything"},
        {s1 - 1, s1 + 1, 1, 10, 0, 2, "around system 1's top line, with system 0's stems reaching down"},
        {2 * s1 - 2, 2 * s1 + 2, 2, 10, 0, 2, "the same band at scale 2"},
        {TabLayout::systemTop(50) - 1, TabLayout::systemTop(50) + 1, 1, 100, 49, 51, "deep in a long chart"},
        {5000, 6000, 1, 2, 2, 2, "below the page"},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 1, 4, 0, 4, "unbounded"},
        {0, 100, 0, 4, 0, 0, "no usable scale"},
    };
    for (const auto& c : cases) {
        const auto [first, last] = TabLayout::systemsInBand(c.top, c.bottom, c.scale, c.systems);
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

}  // namespace
