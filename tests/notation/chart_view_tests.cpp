// The chart drawn offscreen: ink lands where the page geometry puts heads, crosses, stems, beams,
// staff and bar lines and bar numbers, and nowhere else; the view sizes itself to the page.
// Probes single pixels and small neighbourhoods instead of comparing whole pictures.
#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Notation/NotationView.h"
#include "Notation/TabLayout.h"
#include "tests/shell/QtTestApp.h"

#include <QFontInfo>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Every test here paints: one offscreen application with the bundled fonts, before the first.
class OffscreenApplication : public ::testing::Environment {
    void SetUp() override { testApp(); }
};
// Initialising this variable registers the environment before the tests run. The test framework
// takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const offscreen = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

constexpr double pixelsPerPoint = 2;
// Turns drawing units into pixels of a picture rendered at scale 1, in two steps: units to points,
// then points to pixels.
constexpr double pixelsPerUnit = TabLayout::drawingScale * pixelsPerPoint;  // at view scale 1

// A bar is 424 units wide, 16 slots of 26.5, and the half slot moves to the slot's centre: slot 3
// of bar 0 lies at 46 + 3.5 × 26.5 = 138.75. The bar counts within its system, so the chart's
// third bar is bar 0 of system 1.
double slotX(int64_t bar, int64_t slot) { return 46 + 424 * double(bar) + (double(slot) + 0.5) * 26.5; }
// Vertical offsets of marks are measured from this line, negative ones upwards. Systems repeat
// every 132 units.
double y0Of(int64_t system) { return 42 + 132 * double(system); }
double stemX(double slotCentre) { return std::round(slotCentre + 4.7) + 0.5; }

// The strongest alpha within `radius` pixels of a point given in drawing units.
int alphaNear(const QImage& image, double x, double y, int radius = 1) {
    const int cx = int(std::floor(x * pixelsPerUnit));
    const int cy = int(std::floor(y * pixelsPerUnit));
    int strongest = 0;
    // Radius 1 examines nine pixels, which absorbs rounding in the probe's position. Pixels
    // outside the picture are skipped, so a point far outside reads as 0.
    for (int py = cy - radius; py <= cy + radius; ++py)
        for (int px = cx - radius; px <= cx + radius; ++px)
            if (image.valid(px, py)) strongest = std::max(strongest, qAlpha(image.pixel(px, py)));
    return strongest;
}

// The strongest alpha inside a rectangle given in drawing units.
int alphaIn(const QImage& image, const QRectF& area) {
    int strongest = 0;
    // A QRect built from two corners includes both, so an area of zero width and height still
    // covers one pixel. The line probes below depend on that.
    const QRect pixels(QPoint(int(area.left() * pixelsPerUnit), int(area.top() * pixelsPerUnit)),
                       QPoint(int(area.right() * pixelsPerUnit), int(area.bottom() * pixelsPerUnit)));
    for (int py = pixels.top(); py <= pixels.bottom(); ++py)
        for (int px = pixels.left(); px <= pixels.right(); ++px)
            if (image.valid(px, py)) strongest = std::max(strongest, qAlpha(image.pixel(px, py)));
    return strongest;
}

// Two systems: bar 0 holds a big crash and a kick on slot 0, a snare on slot 1, a kick on slot 3
// and an open hi-hat on slot 5; bar 1 a ride on slot 0, a high tom on 4 and a floor tom on 6;
// bar 2 (the second system) a plain crash on slot 8.
TabGrid sampleGrid() {
    // Slots are counted through the whole chart, 16 to a bar: 20 is slot 4 of bar 1, and 40 is
    // slot 8 of bar 2.
    const TabGrid::Edits edits{{"0:crash", "big"}, {"0:kick", "x"},     {"1:snare", "x"},   {"3:kick", "x"},
                               {"5:hihat", "o"},   {"16:ride", "x"},    {"20:hiTom", "x"},  {"22:floorTom", "x"},
                               {"40:crash", "x"}};
    return TabGrid::build({}, 120, Timeline({0, 0.5}), edits);
}

const QImage& sampleImage() {
    // The picture is drawn once, at the first call. A local static delays that until a test runs,
    // when the application and its fonts exist; a global one would be drawn before them.
    static const QImage image = NotationView::render(sampleGrid(), 1, pixelsPerPoint);
    return image;
}

TEST(ChartRender, ImageCoversThePageAtTwoPixelsPerPoint) {
    struct Case { TabGrid grid; int width, height; };
    // An empty chart still gets a page with one system. A second system adds 178.2 points, which
    // is 132 units at 1.35 points each. Fractions of a pixel are rounded up: 494.1 points are
    // 988.2 pixels and give 989.
    const Case cases[] = {
        {TabGrid::build({}, 120, Timeline(), {}), 2484, 632},  // 1242 × 315.9 points
        {sampleGrid(), 2484, 989},                             // 1242 × 494.1 points
    };
    for (const auto& c : cases) {
        const QImage image = NotationView::render(c.grid, 1, pixelsPerPoint);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
    }
    // A scale of zero or NaN yields a null image, which callers can test for.
    EXPECT_TRUE(NotationView::render(sampleGrid(), 0, 2).isNull());
    EXPECT_TRUE(NotationView::render(sampleGrid(), std::numeric_limits<double>::quiet_NaN(), 2).isNull());
}

TEST(ChartRender, TooLargeAPictureIsRefusedNotAllocated) {
    // Slot 262143 is the last one of bar 16384, so two bars to a system make 8192 systems. At
    // 356.4 pixels each the picture would be about 2.9 million pixels high and 2484 wide, some 29
    // GB at four bytes a pixel.
    const TabGrid longest = TabGrid::build({}, 120, Timeline(), {{"262143:kick", "x"}});
    EXPECT_TRUE(NotationView::render(longest, 1, pixelsPerPoint).isNull());
}

TEST(ChartRender, MarksSitWhereTheGeometryPutsThem) {
    const QImage& image = sampleImage();
    const double y0 = y0Of(0), y1 = y0Of(1);
    struct Probe { const char* what; double x, y; bool inked; };
    // Inked probes are paired with blank ones close by, so a mark that is too large or misplaced
    // fails too. Slot 5 is alone in its beat and gets a stub beam 7 units long: 3 units from the
    // stem must be inked, 9 units must not.
    const Probe probes[] = {
        {"kick head on slot 3", slotX(0, 3), y0 + 28, true},
        {"snare head on slot 1", slotX(0, 1), y0 + 12, true},
        {"high tom head", slotX(1, 4), y0 + 4, true},
        {"floor tom head", slotX(1, 6), y0 + 20, true},
        {"no head where the kick's lane is empty", slotX(0, 1), y0 + 28, false},
        {"hi-hat cross centre", slotX(0, 5), y0 - 8, true},
        {"hi-hat cross arm", slotX(0, 5) + 2.5, y0 - 8 + 2.5, true},
        {"between the hi-hat cross's arms", slotX(0, 5) + 3, y0 - 8, false},
        {"open hi-hat circle", slotX(0, 5) + 5.4, y0 - 8, true},
        {"big crash, lower cross", slotX(0, 0) - 2.2, y0 - 13.8, true},
        {"big crash, upper cross", slotX(0, 0) + 2.2, y0 - 18.2, true},
        {"ride cross", slotX(1, 0), y0 - 8, true},
        {"ride bell stroke", slotX(1, 0) - 2, y0 - 21, true},
        {"plain crash on the second system", slotX(0, 8), y1 - 16, true},
        {"stem of slot 3 below the staff", stemX(slotX(0, 3)), y0 + 42, true},
        {"left of that stem", stemX(slotX(0, 3)) - 2.5, y0 + 42, false},
        {"stem of the big crash starts above the staff", stemX(slotX(0, 0)), y0 - 10, true},
        {"no stem above the snare's head", stemX(slotX(0, 1)), y0 + 4, false},
        {"primary beam under slot 2", stemX(slotX(0, 2)), y0 + 56.5, true},
        {"second beam between slots 0 and 1", stemX(slotX(0, 0)) + 8, y0 + 51, true},
        {"no second beam between slots 1 and 3", stemX(slotX(0, 2)), y0 + 51, false},
        {"stub beam of the lone 16th on slot 5", stemX(slotX(0, 5)) + 3, y0 + 56.5, true},
        {"stub ends after 7 units", stemX(slotX(0, 5)) + 9, y0 + 56.5, false},
        {"empty page between the systems", slotX(0, 10), y0 + 80, false},
        {"empty slot above the staff", slotX(0, 10), y0 - 8, false},
    };
    for (const auto& p : probes) {
        // The wide gap between 40 and 200 leaves room for antialiased edges while still separating
        // ink from blank paper.
        const int alpha = alphaNear(image, p.x, p.y);
        if (p.inked)
            EXPECT_GT(alpha, 200) << p.what;
        else
            EXPECT_LT(alpha, 40) << p.what;
    }
    // The probes above look at alpha alone; this one pixel in the middle of a head checks the
    // colour as well.
    const QColor ink = image.pixelColor(int(slotX(0, 3) * pixelsPerUnit), int((y0 + 28) * pixelsPerUnit));
    EXPECT_EQ(ink.rgb(), Theme::paperInk().rgb());
}

TEST(ChartRender, StaffBarLinesAndBarNumbersUseTheirOpacity) {
    const QImage& image = sampleImage();
    const double y1 = y0Of(1);
    struct Probe { const char* what; QRectF area; int low, high; };
    // The limits surround the opacity times 255: 0.45 gives about 115, 0.7 about 179 and 0.6 is
    // 153. The upper limit matters as much as the lower, since a line drawn twice would come out
    // darker. Bar lines lie at 46 + 424 = 470 and 46 + 848 = 894.
    const Probe probes[] = {
        {"staff line at 0.45", QRectF(slotX(0, 10), y1 + 16, 0, 0), 95, 130},
        {"bar line between the bars at 0.7", QRectF(470, y1 + 4, 0, 0), 160, 190},
        {"closing bar line", QRectF(894, y1 + 4, 0, 0), 160, 190},
        {"no staff beyond the closing bar line", QRectF(900, y1 + 16, 10, 0), 0, 10},
        {"bar number 3 at 0.6", QRectF(50, y1 - 46, 8, 13), 130, 170},
        {"bar number 4 at 0.6", QRectF(474, y1 - 46, 8, 13), 130, 170},
        {"nothing right of the bar number", QRectF(70, y1 - 46, 100, 13), 0, 10},
    };
    for (const auto& p : probes) {
        const int alpha = alphaIn(image, p.area);
        EXPECT_GE(alpha, p.low) << p.what;
        EXPECT_LE(alpha, p.high) << p.what;
    }
}

TEST(ChartRender, AnExposedStripRepaintsLikeTheWholePage) {
    const QImage& whole = sampleImage();
    const double unit = TabLayout::drawingScale;  // points per drawing unit
    struct Strip { const char* what; QRectF points; };
    // Strips start on whole points. The hi-hat strip runs from 245 to 256 while the cross is
    // centred near 258.9, so a painter that skips marks by their centre would lose the arms that
    // reach into the strip.
    const Strip strips[] = {
        {"through the middle of slot 3's kick head and stem", QRectF(std::floor(slotX(0, 3) * unit), 0, 8, 600)},
        {"cutting the left arms of slot 5's hi-hat cross, its centre outside", QRectF(std::floor((slotX(0, 5) - 10) * unit), 0, 11, 600)},
        {"a playhead strip over the second bar's ride", QRectF(std::floor(slotX(1, 0) * unit) - 2, 20, 4, 180)},
        {"the second system's bar number", QRectF(60, 230, 30, 40)},
    };
    for (const auto& strip : strips) {
        SCOPED_TRACE(strip.what);
        QImage part(whole.size(), QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter works in points, the same coordinates as the strips.
        part.setDevicePixelRatio(pixelsPerPoint);
        part.fill(Qt::transparent);
        QPainter painter(&part);
        // The clip keeps ink inside the strip, and the same rectangle tells paint which part is
        // wanted.
        painter.setClipRect(strip.points);
        NotationView::paint(painter, sampleGrid(), 1, strip.points);
        painter.end();
        // The right and bottom edges are inclusive in a QRect, hence the minus one: points 60 to
        // 90 are pixels 120 to 179.
        const QRect pixels(QPoint(int(strip.points.left() * pixelsPerPoint), int(strip.points.top() * pixelsPerPoint)),
                           QPoint(int(strip.points.right() * pixelsPerPoint) - 1, int(strip.points.bottom() * pixelsPerPoint) - 1));
        int differing = 0, inked = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                if (std::abs(qAlpha(part.pixel(x, y)) - qAlpha(whole.pixel(x, y))) > 2) ++differing;
                // Counting the ink guards against a strip that matches merely because both
                // pictures are blank there.
                if (qAlpha(whole.pixel(x, y)) > 0) ++inked;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(inked, 0);
    }
}

TEST(ChartRender, BarNumbersUseTheBundledMonospacedBold) {
    // QFontInfo reports the font that was actually matched, so a silent fallback to another family
    // shows up here.
    const QFontInfo resolved(NotationView::barNumberFont());
    EXPECT_EQ(resolved.family(), Fonts::monoFamily);
    EXPECT_TRUE(resolved.bold());
    EXPECT_EQ(resolved.pixelSize(), 10);
}

TEST(ChartRender, BackgroundIsPaintedOnlyWhenAsked) {
    const QImage transparent = NotationView::render(sampleGrid(), 1, pixelsPerPoint);
    const QImage paper = NotationView::render(sampleGrid(), 1, pixelsPerPoint, Theme::paper());
    // Pixel (2, 2) lies in the page margin, away from the marks, so it shows the background alone.
    EXPECT_EQ(qAlpha(transparent.pixel(2, 2)), 0);
    EXPECT_EQ(paper.pixelColor(2, 2).rgb(), Theme::paper().rgb());
    EXPECT_EQ(paper.pixelColor(2, 2).alpha(), 255);
}

TEST(ChartRender, ScaleShrinksTheWholeDrawing) {
    // Half the view scale at the same pixel density halves the width, from 2484 to 1242 pixels.
    const QImage half = NotationView::render(sampleGrid(), 0.5, pixelsPerPoint);
    EXPECT_EQ(half.width(), 1242);
    // The kick head on slot 3 at half the size.
    const int x = int(slotX(0, 3) * pixelsPerUnit / 2), y = int((y0Of(0) + 28) * pixelsPerUnit / 2);
    EXPECT_GT(qAlpha(half.pixel(x, y)), 200);
}

TEST(NotationViewWidget, SizesItselfToThePageAndPaintsTheChart) {
    NotationView view;
    // Sizes are whole points, rounded up: 315.9 becomes 316, 494.1 becomes 495, and half of that
    // height, 247.05, becomes 248.
    EXPECT_EQ(view.size(), QSize(1242, 316));
    view.setGrid(sampleGrid());
    EXPECT_EQ(view.size(), QSize(1242, 495));
    view.setScale(0.5);
    EXPECT_EQ(view.size(), QSize(621, 248));
    // Unusable scales are ignored and the last good one stays in force.
    view.setScale(std::numeric_limits<double>::quiet_NaN());
    view.setScale(-1);
    EXPECT_EQ(view.scale(), 0.5);

    view.setScale(1);
    const QImage shown = view.grab().toImage();
    // The grabbed picture is read at one pixel per point, so the drawing scale alone converts the
    // units here.
    const int x = int(slotX(0, 3) * TabLayout::drawingScale), y = int((y0Of(0) + 28) * TabLayout::drawingScale);
    EXPECT_EQ(shown.pixelColor(x, y).rgb(), Theme::paperInk().rgb());
}

TEST(NotationViewWidget, PaintsTheLatestGridAndScaleLikeTheRender) {
    // The widget copies its page from strips it drew earlier: after every change it must show
    // what the page render draws now, marks cut by a strip's edge included.
    const TabGrid sample = sampleGrid();
    // This chart also has two systems, because slot 40 lies in bar 2. The page keeps its size when
    // it replaces the sample, so a change of size cannot be what makes the view redraw.
    const TabGrid edited = TabGrid::build({}, 120, Timeline(), {{"0:kick", "x"}, {"40:crash", "x"}});
    // Slot 319 is the last slot of bar 19, and twenty bars fill ten systems.
    const TabGrid tall = TabGrid::build({}, 120, Timeline(), {{"319:ride", "x"}, {"97:snare", "x"}, {"129:bigCrash", "x"}});
    struct Step { const char* what; const TabGrid* grid; double scale; };
    const Step steps[] = {
        {"the sample", &sample, 1},
        {"a smaller scale", &sample, 0.5},
        {"a fixed chart at that scale", &edited, 0.5},
        {"ten systems, many strips, at a large scale", &tall, 2.4},
        {"back to the sample", &sample, 2.4},
    };
    // One view goes through the whole sequence, so strips left from an earlier step would show up
    // as differences in a later one.
    NotationView view;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        view.setGrid(*step.grid);
        view.setScale(step.scale);
        QImage shown(view.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        // NotationView has its own render, which hides the one inherited from QWidget, so the cast
        // is needed to reach it. Passing DrawChildren alone leaves out the window background and
        // keeps blank paper transparent for the alpha comparison.
        static_cast<QWidget&>(view).render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        const QImage drawn = NotationView::render(*step.grid, step.scale, 1);
        // The loops below index both pictures with the same coordinates, so a difference in size
        // has to stop the test first.
        ASSERT_EQ(shown.size(), drawn.size());
        int differing = 0, inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                // Alpha may differ by up to 2, which allows for rounding when strips are copied.
                if (std::abs(qAlpha(shown.pixel(x, y)) - qAlpha(drawn.pixel(x, y))) > 2) ++differing;
                inked += qAlpha(drawn.pixel(x, y)) > 0;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(inked, 0);
        // Without this check the test would also pass if the view drew directly and kept no
        // strips.
        EXPECT_GT(view.cachedStrips(), 0);
    }
}

}  // namespace
