// The player screen's visible pieces as tables: the layout's rows and panel, the chart sheet's
// scale, playhead, band, scroll, count-in and taps, the pads and the fix palette, the header and
// the transport. The engine runs on the manual clock with a fake output.
#include "DemoScreenSupport.h"
#include "Design/Components.h"
#include "Design/PlainButton.h"
#include "Design/Theme.h"
#include "Model/Settings.h"
#include "Notation/NotationView.h"
#include "Notation/TabLayout.h"
#include "Player/TimeText.h"
#include "PlayerScreenSupport.h"
#include "Screens/DemoCamPanel.h"
#include "Screens/Player/ChartSheet.h"
#include "Screens/Player/FixPalette.h"
#include "Screens/Player/PadStrip.h"
#include "Screens/Player/PlayerHeader.h"
#include "Screens/Player/TransportBar.h"

#include <QPainter>
#include <QScreen>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>

#include <cmath>

namespace {

using Mark = TabGrid::Mark;

// Fixture for the tests that need a real view. It adds a song, opens its screen and drives
// playback by stepping the manual clock, so positions in the song are exact; QTest::qWait is
// needed only for animations that run in real time.
class PlayerParts : public PlayerFixture {
protected:
    // A shown screen of a 40-s song at 120 bpm (two systems of 32 columns every 8 s).
    std::unique_ptr<PlayerView> shownSong(PlayerTrackSpec spec = longSong(), QSize size = {1440, 900})
    {
        // The id is kept before the view is made, so a test can look up this song's edits file
        // later.
        songID = addTrack(spec);
        auto view = makeView(songID);
        showAt(*view, size);
        return view;
    }
    // A song long enough to change system while it plays. At 120 bpm a column is 0.125 s, so 39 s
    // falls at column 312, in system 9 counted from 0.
    static PlayerTrackSpec longSong()
    {
        PlayerTrackSpec spec;
        spec.stemSeconds = 40;
        spec.durationSeconds = 40;
        spec.notes.push_back({39.0, 36, 0.8});  // column 312: ten systems
        return spec;
    }
    // Plays to `seconds` of the song (from a stop at the top, no count-in).
    void playTo(PlayerView& view, double seconds)
    {
        // This toggles, so it starts playback only from a stopped or paused engine. The output
        // begins startLeadSeconds after the press; the clock has to cover that lead first, or the
        // song would stand short of `seconds`.
        view.engine().togglePlayback();
        advance(PlayerOutput::startLeadSeconds + seconds);
    }
    // Set by shownSong(); tests that make their own view with makeView() leave it unset.
    QUuid songID;
};

// ---- layout

TEST(PlayerLayout, PanelWidthBesideTheChart)
{
    // The values fit 24 % of the area, held between 340 and 520: 1400 gives 336 and is raised to
    // 340, 2000 gives 480, 2400 gives 576 and is cut to 520. With the camera off the panel takes
    // nothing.
    struct Case {
        double area;
        bool camOn;
        double panel;
    } cases[] = {{1400, true, 340}, {2000, true, 480}, {2400, true, 520}, {3000, true, 520}, {1400, false, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(PlayerView::panelWidth(c.area, c.camOn), c.panel) << c.area << " " << c.camOn;
}

TEST_F(PlayerParts, RowsUnderTheChartFollowEditAndPads)
{
    auto view = shownSong();
    // The palette follows edit mode alone, while the pads need both padsOn and no edit mode. Edit
    // mode hides the pads without changing their switch, so the two flags are checked in all four
    // combinations.
    struct Case {
        const char* meaning;
        bool editing, padsOn, palette, pads;
    } cases[] = {
        {"pads on", false, true, false, true},
        {"edit mode hides the pads", true, true, true, false},
        {"pads off: the transport follows the chart", false, false, false, false},
        {"edit mode with the pads off", true, false, true, false},
    };
    for (const auto& c : cases) {
        // One view goes through the rows in turn, so both flags are set every time; a row must not
        // inherit a flag from the row before.
        view->setEditing(c.editing);
        view->setPadsOn(c.padsOn);
        settle();
        EXPECT_EQ(view->palette()->isVisible(), c.palette) << c.meaning;
        EXPECT_EQ(view->pads()->isVisible(), c.pads) << c.meaning;
        EXPECT_TRUE(view->transport()->isVisible()) << c.meaning;
        // QRect::bottom() is top + height − 1, so a widget that touches the foot of the view ends
        // at height() − 1.
        EXPECT_EQ(view->transport()->geometry().bottom(), view->height() - 1) << "the transport at the foot: " << c.meaning;
    }
}

TEST_F(PlayerParts, TheCameraPanelTakesItsWidthAndTheCaptureStartsOncePerSwitchOn)
{
    // Stored before the view is made, so that the camera is already on when the screen first
    // appears and the first start comes from there, not from a switch.
    Settings::shared().setValue("demoCamOn", true);
    auto view = shownSong(longSong(), {2000, 900});
    settle();
    EXPECT_EQ(captureStarts, 1) << "one start, from the appear hook";
    EXPECT_EQ(view->camPanelSlot()->width(), 480);
    // The chart gets exactly what the panel leaves: 2000 − 480 = 1520.
    EXPECT_EQ(view->sheet()->width(), 2000 - 480);
    EXPECT_TRUE(view->recSlot()->isVisible());

    view->setCamOn(false);
    settle();
    EXPECT_FALSE(view->camPanelSlot()->isVisible());
    EXPECT_EQ(view->sheet()->width(), 2000);
    EXPECT_FALSE(view->recSlot()->isVisible()) << "no REC without the camera";
    // Switching off must not count as a start, so the total after off and on again is 2, not 3.
    view->setCamOn(true);
    settle();
    EXPECT_EQ(captureStarts, 2) << "and one more from the switch";
    // The settings object is shared across tests, so the value is put back for those that expect
    // the camera off.
    Settings::shared().setValue("demoCamOn", false);
}

// ---- chart sheet

TEST(SheetGeometry, PageScale)
{
    // The scale is the smaller of the two fits, held between 0.5 and 2.4. By width it is (w − 48)
    // / 1242, so 600 gives 0.44 and is raised to 0.5. By height it is (h − 44) / (178.2 × rows):
    // 712.8 / 891 = 0.8 for five rows. With 0 rows at height 44 that would be 0 / 0, so the height
    // must be left out.
    struct Case {
        const char* meaning;
        double w, h;
        int rows;
        double scale;
    } cases[] = {
        {"48 + 1242 wide, tall enough: 1", 1290, 5000, 4, 1},
        {"narrower than 669: half size", 600, 5000, 4, 0.5},
        {"very large: 2.4", 9000, 9000, 4, 2.4},
        {"4 rows in 756.8: exactly 1", 5000, 756.8, 4, 1},
        {"5 rows in 756.8: 0.8", 5000, 756.8, 5, 0.8},
        {"0 rows at height 44: the width decides", 1290, 44, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(SheetGeometry::pageScale(c.w, c.h, c.rows), c.scale, 1e-12) << c.meaning;
}

TEST(SheetGeometry, ColumnSystemAndPlayhead)
{
    TabGrid grid = TabGrid::build({{0, 36, 1}}, 120, Timeline::evenGrid(120), {});
    // Only four beats are given, yet the note lies at 39 s: the timeline has to carry the last
    // half-second spacing on past its end for the note to land on column 312.
    grid = TabGrid::build({{39.0, 36, 1}}, 120, Timeline(std::vector<double>{0, 0.5, 1.0, 1.5}), {});
    // An assertion that ends the test, because the row held at column 320 below is right only for
    // ten systems of 32 columns.
    ASSERT_EQ(grid.systemCount, 10);  // 39 s at 2 beats a second: column 312
    // Page units at scale 1: a bar is 16 slots (16 × 35.775 = 572.4) and the first slot starts
    // 62.1 from the left. The playhead aims at the middle of a slot, hence the 0.5 in the expected
    // values.
    const double slot = 35.775, bar = 572.4, first = 62.1;
    // A column is seconds × 8 here, and the system is that column divided by 32. For 3.9875 s:
    // column 31.9, system 0, 31.9 − 16 = 15.9 slots into the second bar. Column 320 would open
    // system 10, which does not exist, so it stays in system 9 as slot 16 of the second bar, half
    // a slot beyond the bar's edge.
    struct Case {
        const char* meaning;
        double seconds;
        int64_t system;
        double x;  // at scale 1
    } cases[] = {
        {"the top: middle of the first slot", 0, 0, 0.5 * slot + first},
        {"before the first beat: held at column 0", -3, 0, 0.5 * slot + first},
        {"column 16 opens the second bar", 2.0, 0, 0.5 * slot + bar + first},
        {"column 31.9", 3.9875, 0, (15.9 + 0.5) * slot + bar + first},
        {"column 32.1: the next system", 4.0125, 1, (0.1 + 0.5) * slot + first},
        {"past the end: held at 320 in the last system", 500, 9, (16 + 0.5) * slot + bar + first},
        {"no number: column 0", std::nan(""), 0, 0.5 * slot + first},
    };
    for (const auto& c : cases) {
        const SheetGeometry::Position at = SheetGeometry::position(grid, c.seconds);
        EXPECT_EQ(at.system, c.system) << c.meaning;
        EXPECT_NEAR(SheetGeometry::playheadX(at, 1), c.x, 1e-9) << c.meaning;
        // The left offset of 62.1 scales along with the slots, so doubling the scale doubles the
        // whole x.
        EXPECT_NEAR(SheetGeometry::playheadX(at, 2), 2 * c.x, 1e-9) << "scales: " << c.meaning;
    }
    // Systems lie 178.2 apart and the top staff line is 56.7 below a system's top. The playhead
    // runs from 27 above that line to 97.2 below it: 386.1 to 510.3 for system 2.
    EXPECT_NEAR(SheetGeometry::playheadTop(2, 1), 2 * 178.2 + 56.7 - 27, 1e-9);
    EXPECT_NEAR(SheetGeometry::playheadBottom(2, 1), 2 * 178.2 + 56.7 + 43.2 + 54, 1e-9);
}

TEST_F(PlayerParts, PlayheadBandAndOneScrollPerSystemChange)
{
    auto view = shownSong();
    ChartSheet& sheet = *view->sheet();
    EXPECT_FALSE(sheet.playheadShown()) << "stopped at the top: no playhead";
    EXPECT_NEAR(sheet.bandTop(), SheetGeometry::band(0, sheet.scale()).top(), 1e-9);

    // Column 31.2 is in the last slot of system 0, so the next short step crosses into system 1.
    playTo(*view, 3.9);  // column 31.2
    EXPECT_TRUE(sheet.playheadShown());
    EXPECT_EQ(sheet.scrollsStarted(), 0) << "no scroll within the first system";
    advance(0.2);  // column 32.8
    EXPECT_EQ(sheet.position().system, 1);
    EXPECT_EQ(sheet.scrollsStarted(), 1);
    // A scroll bar holds whole pixels, so the target is the system's anchor rounded to the nearest
    // one.
    EXPECT_EQ(sheet.scrollTarget(), int(std::lround(SheetGeometry::anchorY(1, sheet.scale()))));
    // This reaches 7.1 s, column 56.8, which is still inside system 1 (columns 32 to 63). Many
    // ticks pass without a reason to scroll again.
    advance(3.0);
    EXPECT_EQ(sheet.scrollsStarted(), 1) << "one scroll per change of system, not per tick";
    // The manual clock does not move the animations; without this wait the band and the scroll bar
    // would be read on their way.
    QTest::qWait(400);  // the slide and the scroll run in real time
    EXPECT_NEAR(sheet.bandTop(), SheetGeometry::band(1, sheet.scale()).top(), 1e-6) << "the band slid down";
    EXPECT_EQ(sheet.verticalScrollBar()->value(), sheet.scrollTarget());
    // Both sides give the height of the system's top staff line in the window, one from the anchor
    // and one from the layout. One pixel of tolerance covers the rounding of the scroll position.
    EXPECT_NEAR(SheetGeometry::anchorY(1, sheet.scale()) + TabLayout::topMargin * sheet.scale()
                    - sheet.verticalScrollBar()->value(),
                SheetGeometry::verticalMargin + TabLayout::systemTop(1) * sheet.scale() - sheet.scrollTarget(), 1)
        << "the system's top staff line 56.7 × scale below the top";

    // What the window shows, not a fresh render: the band over the paper at the new system, left
    // of its staff, and bare paper where the next system lies.
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(view->winId()).toImage();
    // The expected colour is blended by Qt itself from the theme's paper and accent, so the check
    // follows the theme instead of holding a fixed colour.
    QImage expected(1, 1, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Theme::paper());
    // The temporary painter is destroyed at the end of this statement, which ends the painting
    // before the pixel is read.
    QPainter(&expected).fillRect(expected.rect(), Theme::withOpacity(Theme::accent(), 0.28));
    // Takes x in page units and reads at mid-height of the system's band. Mapping from the
    // notation to the view takes the scroll into account, and the factor devicePixelRatio turns
    // view points into pixels of the grabbed image. The default x of 20 is left of the first slot
    // at 62.1, clear of the marks.
    const auto pixelAt = [&](int64_t system, double x = 20) {
        const QRectF band = SheetGeometry::band(system, sheet.scale());
        const QPoint at = sheet.notation()->mapTo(view.get(), QPointF(x * sheet.scale(), band.center().y()).toPoint());
        return shown.pixelColor(int(at.x() * shown.devicePixelRatio()), int(at.y() * shown.devicePixelRatio()));
    };
    // A distance of up to 2 allows for rounding in the blend and in the screen's colour format.
    EXPECT_LE(colourDistance(pixelAt(1), expected.pixelColor(0, 0)), 2) << "band: " << pixelAt(1).name().toStdString();
    EXPECT_LE(colourDistance(pixelAt(2), Theme::paper()), 2) << "paper: " << pixelAt(2).name().toStdString();
    // Between two staff lines where the playhead passed in the new system (column 40): no trail.
    const double passed = (8 + 0.5) * 35.775 + 62.1;
    // The playhead stands at column 56.8 by now, so at column 40 only the plain band may remain. A
    // repaint that missed the old place of the playhead would show up here.
    EXPECT_LE(colourDistance(pixelAt(1, passed), expected.pixelColor(0, 0)), 2) << "trail: " << pixelAt(1, passed).name().toStdString();

    view->engine().pause();
    settle();
    EXPECT_TRUE(sheet.playheadShown()) << "paused mid-song: the playhead stays";
    // Unlike its x, the playhead's width does not follow the sheet's scale.
    const QRectF line = sheet.playheadRect();
    EXPECT_NEAR(line.center().x(), SheetGeometry::playheadX(sheet.position(), sheet.scale()), 1e-9);
    EXPECT_NEAR(line.width(), 4, 1e-9) << "4 pt at every scale";
    // Stop goes back to the top, where the playhead is hidden; pause keeps the position and so
    // keeps it shown.
    view->engine().stop();
    settle();
    EXPECT_FALSE(sheet.playheadShown());
}

TEST_F(PlayerParts, CountInNumbersShowOneToFourThenGo)
{
    auto view = shownSong();
    view->engine().setCountInOn(true);
    view->engine().togglePlayback();
    std::vector<int> shown;
    // The value is read before the clock moves, so the samples fall at 0, 0.5, 1, 1.5 and 2 s
    // after the press. A beat lasts 0.5 s at 120 bpm, so the fifth sample lies past the count and
    // gives 0, which stands for no number shown.
    for (int i = 0; i < 5; ++i) {
        shown.push_back(view->sheet()->countInShown() ? view->sheet()->countInBeat() : 0);
        advance(0.5);
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 0}));
}

TEST_F(PlayerParts, TapsInEditModeToggleTheMarkAndStoreTheFixes)
{
    auto view = shownSong();
    ChartSheet& sheet = *view->sheet();
    // Points in page units; the tap goes to the notation at the sheet's scale.
    const QPointF slot5(62.1 + 572.4 + 5.5 * 35.775, 2 * 178.2 + 56.7 + 20);  // system 2, second bar, slot 5
    const QPointF belowChart(300, TabLayout::systemTop(view->grid()->systemCount - 1) + 43.2 + 200);
    // The notation is drawn enlarged by the sheet's scale, so a page point has to be multiplied by
    // it before it can serve as a mouse position.
    const auto tapAt = [&](QPointF page) { return (page * sheet.scale()).toPoint(); };
    const auto editsFile = LibraryPaths::editsFile(songID);
    // The steps build on one another: each row's edits are the result of all the taps so far.
    // Taking the ride away leaves an entry for 85:ride instead of dropping the key, so the file
    // stays too. No mark is chosen first, which makes ride the mark in use from the start.
    struct Step {
        const char* meaning;
        bool editing;
        QPointF at;
        ChartEdits edits;
        bool file;
    } steps[] = {
        {"not editing: nothing", false, slot5, {}, false},
        {"a ride at column 2 × 32 + 16 + 5", true, slot5, {{"85:ride", "x"}}, true},
        {"the same slot again removes it (a removal fix)", true, slot5, {{"85:ride", ""}}, true},
        {"left of the first slot: nothing", true, QPointF(20, slot5.y()), {{"85:ride", ""}}, true},
        {"the ride again", true, slot5, {{"85:ride", "x"}}, true},
        {"below the chart: no change, still stored", true, belowChart, {{"85:ride", "x"}}, true},
    };
    for (const auto& step : steps) {
        view->setEditing(step.editing);
        settle();
        QTest::mouseClick(sheet.notation(), Qt::LeftButton, Qt::NoModifier, tapAt(step.at));
        settle();
        EXPECT_EQ(view->edits(), step.edits) << step.meaning;
        EXPECT_EQ(fs::exists(editsFile), step.file) << step.meaning;
    }
    // The grid is searched as well as the edits, because a fix could be stored without the chart
    // being built again from it.
    const TabGrid::Hit ride{TabGrid::Lane::ride};
    EXPECT_NE(std::find(view->grid()->columns[85].begin(), view->grid()->columns[85].end(), ride),
              view->grid()->columns[85].end())
        << "the chart shows the fix at once";

    // A drag is a scroll by hand, not a tap.
    QTest::mousePress(sheet.notation(), Qt::LeftButton, Qt::NoModifier, tapAt(slot5));
    // The ride is on at this point, so a drag taken for a tap would turn it off and change the
    // edits. The 40 pixels have to be more than the sheet accepts as a still hand.
    QTest::mouseMove(sheet.notation(), tapAt(slot5) + QPoint(0, 40));
    QTest::mouseRelease(sheet.notation(), Qt::LeftButton, Qt::NoModifier, tapAt(slot5) + QPoint(0, 40));
    EXPECT_EQ(view->edits(), (ChartEdits{{"85:ride", "x"}}));
}

// ---- pads and palette

TEST(PadStrip, LitPadsFollowTheNearestColumnWhilePlaying)
{
    // One beat a second: column c is at c / 4 seconds.
    const Timeline timeline(std::vector<double>{0, 1, 2, 3});
    // At 60 bpm with four columns to the beat, 2.5 s is column 10 and 2.75 s is column 11. They
    // are neighbours, which lets the table test on which side of 10.5 a column changes.
    const std::vector<NoteEvent> notes{
        {2.5, 36, 0.8}, {2.5, 46, 0.8},  // column 10: kick and open hi-hat
        {2.75, 41, 0.8},                 // column 11: floor tom
        {0.0, 38, 0.8},                  // column 0: snare
    };
    // The crash comes from a fix and not from a note, so the pads are shown to follow the finished
    // grid.
    TabGrid grid = TabGrid::build(notes, 60, timeline, {{"20:crash", "big"}});
    using Lit = std::array<bool, 6>;  // KICK SNARE HI-HAT TOMS RIDE CRASH
    // The table counts in columns, while litPads() takes seconds; timeline.time() converts, so
    // column 10.4 becomes 2.6 s. The nearest column counts and a half goes up. A rounded column
    // below 0 or at columns.size() has no entry in the grid and must give dark pads, not a read
    // outside it.
    struct Case {
        const char* meaning;
        double column;
        bool playing;
        Lit lit;
    } cases[] = {
        {"kick and open hi-hat", 10, true, {1, 0, 1, 0, 0, 0}},
        {"the same column paused: dark", 10, false, {}},
        {"10.4 shows column 10", 10.4, true, {1, 0, 1, 0, 0, 0}},
        {"10.5 shows column 11: the floor tom lights TOMS", 10.5, true, {0, 0, 0, 1, 0, 0}},
        {"an accented crash lights CRASH", 20, true, {0, 0, 0, 0, 0, 1}},
        {"−0.6 rounds to −1: dark", -0.6, true, {}},
        {"−0.4 counts as column 0", -0.4, true, {0, 1, 0, 0, 0, 0}},
        {"past the last column: dark", double(grid.columns.size()) + 0.2, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PadStrip::litPads(grid, timeline.time(c.column), c.playing), c.lit) << c.meaning;
    EXPECT_EQ(PadStrip::litPads(grid, std::nan(""), true), Lit{}) << "a time that is no number";
    // C++ leaves the conversion of so large a double to an integer undefined, so the range has to
    // be settled before any such conversion.
    EXPECT_EQ(PadStrip::litPads(grid, 1e300, true), Lit{}) << "a column too far to round";
}

TEST_F(PlayerParts, PaletteChoosesTheMarkAndUndoesAllFixesAfterAsking)
{
    auto view = shownSong();
    view->setEditing(true);
    settle();
    FixPalette& palette = *view->palette();
    // The button follows whether there are fixes, not whether edit mode is on.
    EXPECT_FALSE(palette.undo()->isEnabled()) << "no fixes: nothing to undo";
    // The buttons are indexed by the value of Mark, so their order has to match the order of the
    // enum.
    click(palette.marks()[size_t(Mark::crash)], {5, 5});
    EXPECT_EQ(view->editMark(), Mark::crash);
    EXPECT_EQ(palette.marks()[size_t(Mark::crash)]->look().fill, Theme::accent());
    EXPECT_EQ(palette.marks()[size_t(Mark::ride)]->look().fill, Theme::panelSolid());
    EXPECT_FALSE(fs::exists(LibraryPaths::editsFile(songID))) << "choosing a mark writes nothing";

    // Commits a fix without a tap; it reaches the file as well as the view, which the cases below
    // rely on.
    view->commitEdits({{"4:crash", "x"}});
    settle();
    EXPECT_TRUE(palette.undo()->isEnabled());
    // Cancel comes first, because it has to leave the fix in place for the second case to remove.
    struct Case {
        const char* meaning;
        bool answer;
        bool fixesLeft;
    } cases[] = {{"cancel keeps them", false, true}, {"Undo All Fixes removes them", true, false}};
    for (const auto& c : cases) {
        // The fixture answers in place of the dialog and counts the questions, so the test needs
        // no one to press a button.
        undoAnswer = c.answer;
        const int asked = undoAsked;
        click(palette.undo(), {5, 5});
        EXPECT_EQ(undoAsked, asked + 1) << c.meaning;
        EXPECT_EQ(!view->edits().empty(), c.fixesLeft) << c.meaning;
        EXPECT_EQ(fs::exists(LibraryPaths::editsFile(songID)), c.fixesLeft) << c.meaning;
        // The pending question must be cleared after either answer; the second case can ask again
        // only because the first one ended.
        EXPECT_FALSE(view->confirmUndoFixes()) << c.meaning;
    }
    EXPECT_FALSE(palette.undo()->isEnabled());
}

// ---- header

TEST(PlayerHeader, RowsCountUpAndWrap)
{
    // Below 5 the count goes up by one; from 5 on it goes back to 3, not to 1. A stored value
    // outside the usual 3 to 5 finds its way back: 7 goes to 3, and 1 reaches 3 by way of 2.
    const std::pair<int, int> presses[] = {{3, 4}, {4, 5}, {5, 3}, {7, 3}, {1, 2}, {2, 3}};
    for (const auto& [from, to] : presses)
        EXPECT_EQ(PlayerHeader::nextRows(from), to) << from;
}

TEST_F(PlayerParts, HeaderShowsTheSongTheChartAndTheSwitches)
{
    PlayerTrackSpec plain = longSong();
    plain.difficulty = std::nullopt;
    plain.title = QStringLiteral("Plain Song");
    auto view = shownSong(plain);
    PlayerHeader& header = *view->header();
    EXPECT_EQ(header.titleBlock()->title(), QStringLiteral("PLAIN SONG"));
    EXPECT_EQ(header.titleBlock()->artist(), QStringLiteral("Band"));
    EXPECT_FALSE(header.titleBlock()->nowPlaying());
    // The last note is at column 312, in the twentieth bar of 16 columns, so the chart has 20
    // bars: ten systems of two.
    EXPECT_EQ(header.chipTexts(), (QStringList{"120 BPM", "20 BARS", "16TH GRID"}));
    EXPECT_EQ(header.dots(), nullptr) << "no difficulty: no dots";
    EXPECT_EQ(header.rows()->toolTip(), PlayerHeader::rowsHelp);
    EXPECT_EQ(header.edit()->toolTip(), PlayerHeader::editHelp);

    // The presses act on one view in this order. EDIT is pressed twice, so its second press starts
    // from DONE and leaves edit mode again.
    struct Step {
        const char* meaning;
        PlainButton* press;
        QString label;
    } steps[] = {
        {"ROWS from the stored 4", header.rows(), "ROWS 5"},
        {"PADS off", header.pads(), "PADS OFF"},
        {"EDIT shows DONE", header.edit(), "DONE"},
        {"DONE leaves edit mode", header.edit(), "EDIT"},
    };
    for (const auto& step : steps) {
        click(step.press, {5, 5});
        EXPECT_EQ(step.press->text(), step.label) << step.meaning;
    }
    EXPECT_EQ(Settings::shared().intValue("tabRows"), 5);
    EXPECT_FALSE(view->padsOn());
    EXPECT_EQ(header.pads()->look().stroke, Theme::withOpacity(Theme::ink(), 0.25));
    // Back to the value the first step starts from, since the settings are shared with other
    // tests.
    Settings::shared().setValue("tabRows", 4);

    // Playback has to be under way here, or the checks for a stopped engine at 0 would hold
    // without the back button doing its part.
    playTo(*view, 5);
    click(header.back(), {5, 5});
    EXPECT_EQ(model().route(), Route::library());
    EXPECT_FALSE(view->engine().playing()) << "the back button stops the song";
    EXPECT_EQ(view->engine().elapsed(), 0.0);
}

TEST_F(PlayerParts, HeaderWithoutAChartAndWithASetPlaying)
{
    const QUuid a = addTrack(), b = addTrack();
    PlayerTrackSpec fifth;
    fifth.title = QStringLiteral("Five");
    addTrack(), addTrack();
    // A fresh id matches no track, so the screen opens without a song.
    auto empty = makeView(QUuid::createUuid());
    EXPECT_EQ(empty->header()->titleBlock()->title(), QStringLiteral("PLAYER"));
    EXPECT_FALSE(empty->header()->titleBlock()->artist());
    // isVisibleTo() asks whether the group would show if the header did. This view is never shown,
    // so isVisible() would be false whatever the header had decided.
    EXPECT_FALSE(empty->header()->rightGroup()->isVisibleTo(empty->header()));

    AppModel& app = model();
    app.newSetlist();
    for (const Track& t : app.realTracks())
        app.addSong(t.id, *app.editSetId());
    app.playSetlist(*app.setlist(*app.editSetId()));
    // Moves one song on from the first, so the set stands at its second of four. The view below
    // opens `a`, the first track added, to show that the line depends on the set's position.
    app.setGo(1);
    auto view = makeView(a);
    EXPECT_EQ(view->header()->titleBlock()->nowPlaying(), QStringLiteral("NOW PLAYING · SET 2 OF 4"))
        << "from the playing set, whatever song is open";
    Q_UNUSED(b);
}

// ---- transport

TEST(Transport, BarStepsAndTimeTexts)
{
    // A bar is four beats, 240 / bpm seconds. A tempo of 0 or less must not divide by zero or give
    // a negative step; it counts as 1 bpm, which makes 240 s.
    const std::pair<double, double> bars[] = {{120, 2.0}, {90, 60.0 / 90 * 4}, {0, 240}, {-5, 240}};
    for (const auto& [bpm, seconds] : bars)
        EXPECT_NEAR(TransportBar::barSeconds(bpm), seconds, 1e-12) << bpm;
    // Seconds are rounded to the nearest whole before they are split, so 59.5 becomes 1:00 and
    // never 0:60. Minutes run on past the hour: 3725 s is 62:05.
    const std::pair<double, const char*> times[] = {
        {0, "0:00"}, {59.4, "0:59"}, {59.5, "1:00"}, {61, "1:01"}, {600, "10:00"}, {3725, "62:05"},
        {std::nan(""), "0:00"}, {INFINITY, "0:00"},
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(TimeText::mmss(seconds), QString::fromUtf8(text)) << seconds;
}

TEST_F(PlayerParts, BarStepsSeekBarAndSwitches)
{
    auto view = shownSong();
    TransportBar& bar = *view->transport();
    PlayerEngine& engine = view->engine();
    EXPECT_EQ(bar.time()->text(), QStringLiteral("0:00 / 0:40"));
    // A bar lasts 2 s at 120 bpm. The result is held inside the song: 1 − 2 gives 0 and 39 + 2
    // gives 40.
    struct Step {
        const char* meaning;
        double from;
        QAbstractButton* press;
        double to;
    } steps[] = {
        {"» at 10 s", 10, bar.barForward(), 12},
        {"« at 1 s", 1, bar.barBack(), 0},
        {"» less than a bar before the end", 39, bar.barForward(), 40},
    };
    for (const auto& step : steps) {
        engine.seek(step.from);
        click(step.press, step.press->rect().center());
        EXPECT_DOUBLE_EQ(engine.elapsed(), step.to) << step.meaning;
        EXPECT_FALSE(engine.playing()) << "a step does not start playback: " << step.meaning;
    }

    SeekBar& seek = *bar.seekBar();
    const int y = seek.height() / 2, w = seek.width();
    // The target is the pointer's share of the width times 40 s. w / 4 is a whole number of
    // pixels, so the expected time uses the same cut value. Points beyond either end are held to
    // the song's start and end.
    struct Release {
        const char* meaning;
        int x;
        double to;
    } releases[] = {{"a quarter of the bar", w / 4, 40.0 * (w / 4) / w}, {"left of it", -30, 0}, {"right of it", w + 30, 40}};
    for (const auto& r : releases) {
        engine.seek(20);
        QTest::mousePress(&seek, Qt::LeftButton, Qt::NoModifier, QPoint(w / 2, y));
        QTest::mouseMove(&seek, QPoint(r.x, y));
        // The seek waits for the release, so the song does not jump about under the pointer.
        EXPECT_DOUBLE_EQ(engine.elapsed(), 20) << "dragging moves nothing: " << r.meaning;
        QTest::mouseRelease(&seek, Qt::LeftButton, Qt::NoModifier, QPoint(r.x, y));
        EXPECT_NEAR(engine.elapsed(), r.to, 1e-9) << r.meaning;
    }
    // The last release was right of the bar, so the song is at its end and the bar is full.
    EXPECT_NEAR(seek.shownProgress(), 1.0, 1e-12);

    click(bar.countIn(), {5, 5});
    EXPECT_TRUE(engine.countInOn());
    EXPECT_EQ(bar.countIn()->text(), QStringLiteral("4-COUNT: ON"));
    // Brings the song back from its end to the top, so that the next press has something to count
    // in to.
    engine.stop();
    click(bar.play(), bar.play()->rect().center());
    EXPECT_TRUE(engine.counting());
    EXPECT_EQ(bar.play()->look().icon, ButtonLook::Icon::pause) << "pause while counting in";
    click(bar.play(), bar.play()->rect().center());
    EXPECT_FALSE(engine.counting()) << "a press stops the count-in";
    EXPECT_EQ(bar.play()->look().icon, ButtonLook::Icon::play);

    click(bar.drums(), {5, 5});
    EXPECT_TRUE(engine.drumsOn());
    EXPECT_EQ(bar.drums()->title(), QStringLiteral("ORIGINAL DRUMS: ON"));
    // The output has to hear of the switch straight away; if it waited for the next start, the log
    // would not end with this entry.
    EXPECT_EQ(log.back(), "drums on") << "sent at once, while paused";
}

TEST_F(PlayerParts, BeforeASongLoadsTheBarReadsZero)
{
    PlayerTrackSpec noStem;
    // No audio means a length of zero. The title times, the progress and a click on the seek bar
    // then have no length to divide by and must come out as 0.
    noStem.stemSeconds = 0;
    auto view = shownSong(noStem);
    TransportBar& bar = *view->transport();
    EXPECT_EQ(bar.time()->text(), QStringLiteral("0:00 / 0:00"));
    EXPECT_EQ(bar.seekBar()->shownProgress(), 0.0);
    click(bar.seekBar(), {bar.seekBar()->width() / 2, 5});
    EXPECT_EQ(view->engine().elapsed(), 0.0);
    click(bar.play(), bar.play()->rect().center());
    EXPECT_FALSE(view->engine().playing()) << "nothing to play";
}

TEST_F(PlayerParts, SetIndicatorStepsThroughTheRunningSet)
{
    PlayerTrackSpec spec;
    spec.title = QStringLiteral("A title much too long to fit the hundred and ten points");
    const QUuid a = addTrack(), b = addTrack(spec), c = addTrack();
    auto view = makeView(a);
    showAt(*view, {1440, 900});
    AppModel& app = model();
    // Stepping through the set changes the model's route; this connection makes the view follow
    // it. The view is the context object, so the connection ends when it is destroyed.
    QObject::connect(&app, &AppModel::routeChanged, view.get(), [&] { view->showTrack(app.route().track); });
    SetIndicator& set = *view->transport()->setIndicator();
    EXPECT_FALSE(set.isVisible()) << "no set list running";

    app.newSetlist();
    for (const QUuid& id : {a, b, c})
        app.addSong(id, *app.editSetId());
    app.playSetlist(*app.setlist(*app.editSetId()));
    settle();
    // The presses run in order and the set's position carries over. A step beyond either end has
    // to leave the position and the shown song as they are.
    struct Step {
        const char* meaning;
        int press;  // 0 none, −1 ‹, +1 ›
        QString setText;
        bool next;
        QUuid shown;
    } steps[] = {
        {"first song", 0, "SET 1/3", true, a},
        {"‹ on the first does nothing", -1, "SET 1/3", true, a},
        {"› moves to the second, which starts", +1, "SET 2/3", true, b},
        {"› to the last: no NEXT line", +1, "SET 3/3", false, c},
        {"› on the last does nothing", +1, "SET 3/3", false, c},
    };
    for (const auto& step : steps) {
        if (step.press)
            click(step.press < 0 ? set.previous() : set.next(), {15, 15});
        EXPECT_TRUE(set.isVisible()) << step.meaning;
        EXPECT_EQ(set.setText(), step.setText) << step.meaning;
        EXPECT_EQ(set.nextTitle().has_value(), step.next) << step.meaning;
        EXPECT_EQ(view->trackID(), step.shown) << step.meaning;
        // Looks at the step that arrives at the second song: it has to start without a press on
        // play, with or without a count-in.
        if (step.press > 0 && step.setText == "SET 2/3")
            EXPECT_TRUE(view->engine().playing() || view->engine().counting()) << step.meaning;
    }
    // Two back from the third song is the first, so the next one is `b` with its long title.
    // nextTitle() keeps the full title; only the text on screen is cut.
    app.setGo(-2);
    settle();
    EXPECT_EQ(set.nextTitle(), spec.title);
    EXPECT_TRUE(set.shownNext().endsWith(QStringLiteral("…"))) << "cut to 110 points on one line";
}

// ---- every size from the window's smallest up

// The least width `widget` can take and still show its text whole or cut cleanly with "…".
int leastWidth(const QWidget* widget)
{
    // A fixed widget cannot shrink, so its sizeHint() is its least width. The same goes for a
    // widget whose minimumSizeHint() is invalid, as a plain QWidget without a layout returns it.
    if (widget->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed || !widget->minimumSizeHint().isValid())
        return widget->sizeHint().width();
    return widget->minimumSizeHint().width();
}

// In the header and the transport, at every window width from the smallest up, with every control
// they can hold (DEMO CAM on, a set list playing): no control narrower than its least width, none
// over another, all inside the bar.
TEST_F(PlayerParts, TheBarsFitTheirControlsAtEveryWidth)
{
    PlayerTrackSpec song = longSong();
    song.title = QStringLiteral("A Title Long Enough To Be Cut In Any Window");
    song.artist = QStringLiteral("An Artist Whose Name Is Long As Well");
    const QUuid a = addTrack(song), b = addTrack(song), c = addTrack(song);
    AppModel& app = model();
    installFakeRecorder(app);  // its session starts without a camera below
    app.newSetlist();
    for (const QUuid& id : {a, b, c})
        app.addSong(id, *app.editSetId());
    // The first pass has no set playing and the camera off, the second has both on. The order
    // matters, because a set once started keeps playing for the rest of the test.
    for (bool everything : {false, true}) {
        if (everything) {
            app.playSetlist(*app.setlist(*app.editSetId()));
            app.setGo(1);
            app.recorder().start("", "system", true);  // no camera: the panel has a status line
            settle();
            // The status line adds to the panel's height, so without it the height check below
            // would test an easier case.
            ASSERT_EQ(app.recorder().status(), DemoRecorder::noCameraText());
        }
        auto view = makeView(b);
        view->setCamOn(everything);
        for (int width = 1100; width <= 1500; width += 25) {
            // As the window's least size holds the screen, under the window's header.
            view->setMinimumSize(width, 646);
            showAt(*view, {width, 646});
            // Controls that need more room than `width` could push the view wider than asked; the
            // checks below would then measure a roomier bar than they report.
            ASSERT_EQ(view->width(), width);
            if (everything) {
                ASSERT_TRUE(view->camPanel());
                EXPECT_GE(view->camPanel()->height(), view->camPanel()->heightForWidth(view->camPanel()->width()))
                    << "the demo-cam panel whole at " << width;
            }
            const PlayerTitle& title = *view->header()->titleBlock();
            // Titles may be cut with "…", but the NOW PLAYING line must be whole; with no set
            // playing both sides are empty.
            EXPECT_EQ(title.shownNowPlaying(), title.nowPlaying().value_or(QString())) << "whole at " << width;
            for (QWidget* bar : std::initializer_list<QWidget*>{view->header(), view->transport()}) {
                const std::string where = std::string(bar->metaObject()->className()) + " at "
                                          + std::to_string(width) + (everything ? ", everything shown" : "");
                // The search goes through every level, so controls inside groups are measured too.
                for (QWidget* item : bar->findChildren<QWidget*>()) {
                    if (!item->isVisibleTo(view.get()) || item->parentWidget() == nullptr)
                        continue;
                    // Nested controls have positions relative to their own parents, so both
                    // rectangles are brought into the view's coordinates before they are compared.
                    const QRect inView(item->mapTo(view.get(), QPoint(0, 0)), item->size());
                    const QRect barInView(bar->mapTo(view.get(), QPoint(0, 0)), bar->size());
                    EXPECT_GE(item->width(), leastWidth(item)) << where << ": " << item->metaObject()->className();
                    EXPECT_TRUE(barInView.contains(inView)) << where << ": " << item->metaObject()->className();
                    // Only siblings are compared: their geometries share the parent's coordinates,
                    // and a child naturally lies over its own parent.
                    for (QWidget* other : item->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                        if (other != item && other->isVisibleTo(view.get()))
                            EXPECT_FALSE(item->geometry().intersects(other->geometry()))
                                << where << ": " << item->metaObject()->className() << " over "
                                << other->metaObject()->className();
                }
            }
        }
    }
}

}  // namespace
