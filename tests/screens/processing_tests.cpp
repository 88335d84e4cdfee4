// The processing screen and its stage cards: the stage rules as a table over every track state
// (failed runs included), the cards' looks by pixel, and the screen following its track in place.
#include "ScreenTestSupport.h"

#include "App/ScreenRouter.h"
#include "App/Screens.h"
#include "Design/PlainButton.h"
#include "Design/Theme.h"
#include "Model/LibraryJson.h"
#include "Model/UuidText.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/Processing/ProcessingParts.h"
#include "Screens/ProcessingView.h"

#include <QScrollBar>

#include <cmath>

namespace {

using Card = StageCard::State;
using State = Track::State;

// --- stage rules

struct StageRow {
    const char* what;
    // Empty for a screen whose track is not in the library; such a row shows three queued cards
    // and 0%.
    std::optional<Track> track;
    // Indexed by stage - 1, like bar and status, because the stages count from 1.
    Card state[3];
    // Fraction of each bar, from 0 to 1. It does not follow from the card's state alone: a track
    // queued again at stage 2 has three queued cards, yet its bars stand at 1, 0.5 and 0.
    double bar[3];
    const char* status[3];
    // The figure in the screen's title. It comes from the track's progress, not from the cards: at
    // stage 2 with 0.999 it reads 100% while the second card still shows "…".
    const char* percent;
};

// Builds a track in memory only. For an unprocessed track the message matters: with an error text
// it counts as failed at its stage, with none it never ran and the first card is active at 0%.
Track made(State state, int64_t stage, double progress, const char* message = "")
{
    Track t;
    t.id = QUuid::createUuid();
    t.state = state;
    t.stageIndex = stage;
    t.processingProgress = progress;
    // The messages hold characters outside ASCII, such as "…", so they are decoded as UTF-8.
    t.statusMessage = QString::fromUtf8(message);
    return t;
}

TEST(StageRules, EveryTrackStateGivesItsThreeCardsAndPercentage)
{
    const char* error = "No drums found in this song.";
    // Percentages round to the nearest whole number, halves up: 0.125 is 12.5 and shows 13%, 0.426
    // shows 43%. A failed track with stage 7 is treated as one that failed at stage 3, so the
    // error still lands on a card.
    const StageRow rows[] = {
        {"no track", std::nullopt, {Card::queued, Card::queued, Card::queued}, {0, 0, 0},
         {"QUEUED", "QUEUED", "QUEUED"}, "0%"},
        {"queued k 1", made(State::queued, 1, 0, "Queued…"), {Card::queued, Card::queued, Card::queued}, {0, 0, 0},
         {"QUEUED", "QUEUED", "QUEUED"}, "0%"},
        {"processing at 0.125 rounds half up", made(State::processing, 1, 0.125, "Splitting the stems…"),
         {Card::active, Card::queued, Card::queued}, {0.125, 0, 0}, {"13%", "QUEUED", "QUEUED"}, "13%"},
        {"processing at 0.426", made(State::processing, 1, 0.426, "segment"),
         {Card::active, Card::queued, Card::queued}, {0.426, 0, 0}, {"43%", "QUEUED", "QUEUED"}, "43%"},
        {"processing k 2", made(State::processing, 2, 0.999, "Finding every hit…"),
         {Card::done, Card::active, Card::queued}, {1, 0.5, 0}, {"DONE", "…", "QUEUED"}, "100%"},
        {"processing k 3", made(State::processing, 3, 0.98, "Writing the tab…"),
         {Card::done, Card::done, Card::active}, {1, 1, 0.5}, {"DONE", "DONE", "…"}, "98%"},
        {"ready", made(State::ready, 4, 1), {Card::done, Card::done, Card::done}, {1, 1, 1},
         {"DONE", "DONE", "DONE"}, "100%"},
        {"failed at 1", made(State::unprocessed, 1, 0, error), {Card::failed, Card::queued, Card::queued}, {0, 0, 0},
         {"FAILED", "QUEUED", "QUEUED"}, "0%"},
        {"failed at 2", made(State::unprocessed, 2, 0, error), {Card::done, Card::failed, Card::queued}, {1, 0, 0},
         {"DONE", "FAILED", "QUEUED"}, "0%"},
        {"failed at 3", made(State::unprocessed, 3, 0, error), {Card::done, Card::done, Card::failed}, {1, 1, 0},
         {"DONE", "DONE", "FAILED"}, "0%"},
        {"failed with a stage past the cards", made(State::unprocessed, 7, 0, error),
         {Card::done, Card::done, Card::failed}, {1, 1, 0}, {"DONE", "DONE", "FAILED"}, "0%"},
        {"never ran", made(State::unprocessed, 1, 0), {Card::active, Card::queued, Card::queued}, {0, 0, 0},
         {"0%", "QUEUED", "QUEUED"}, "0%"},
        {"queued at k 2 after a failure", made(State::queued, 2, 0, "Queued…"),
         {Card::queued, Card::queued, Card::queued}, {1, 0.5, 0}, {"QUEUED", "QUEUED", "QUEUED"}, "0%"},
    };
    for (const StageRow& row : rows) {
        SCOPED_TRACE(row.what);
        for (int stage = 1; stage <= 3; ++stage) {
            EXPECT_EQ(ProcessingView::stageState(row.track, stage), row.state[stage - 1]) << "stage " << stage;
            EXPECT_DOUBLE_EQ(ProcessingView::stageProgress(row.track, stage), row.bar[stage - 1]) << "stage " << stage;
            EXPECT_EQ(ProcessingView::stageStatus(row.track, stage), QString::fromUtf8(row.status[stage - 1]))
                << "stage " << stage;
            // The error belongs to the failed card alone; the other cards must give an empty
            // string even though the track carries the message.
            const bool failedCard = row.state[stage - 1] == Card::failed;
            EXPECT_EQ(ProcessingView::stageError(row.track, stage), failedCard ? QString::fromUtf8(error) : QString());
        }
        EXPECT_EQ(ProcessingView::overallPercent(row.track), QString::fromUtf8(row.percent));
    }
}

TEST(StageRules, StatsLineCountsHitsAndTempo)
{
    struct Case {
        size_t hits;
        // A missing tempo is written as 0 BPM, so the line keeps its shape.
        std::optional<int64_t> bpm;
        const char* line;
    } cases[] = {
        {312, 118, "312 hits · 118 BPM · drumless mix ready"},
        {312, std::nullopt, "312 hits · 0 BPM · drumless mix ready"},
        {0, 90, "0 hits · 90 BPM · drumless mix ready"},
        {12345, 1, "12345 hits · 1 BPM · drumless mix ready"},  // no grouping
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessingView::statsLine(c.hits, c.bpm), QString::fromUtf8(c.line));
}

// --- stage card looks

QColor over(const QColor& top, const QColor& bottom)
{
    // Blends by the alpha of the top colour and returns an opaque colour, so the bottom is taken
    // as opaque and nested calls must work from the back forwards. Ink at 0.14 gives 14% ink and
    // 86% of what lies below.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// The pixel of `area` closest to `colour`: text is antialiased, but a bold stem covers whole pixels.
int closest(const QImage& image, const QRectF& area, const QColor& colour)
{
    // The starting value is also the result for an area wholly outside the image, which fails the
    // caller's limit of 6.
    int best = 255;
    // Widened to whole pixels, then cut to the image so that pixelColor is not asked for a point
    // outside it.
    const QRect r = area.toAlignedRect().intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::min(best, colourDistance(image.pixelColor(x, y), colour));
    return best;
}

class StageCardLooks : public ScreenFixture {};

TEST_F(StageCardLooks, FillBorderAndStatusColourOfEveryState)
{
    struct Case {
        Card state;
        QColor fill, border, status;
        qreal opacity;
    };
    const QColor faint = Theme::withOpacity(Theme::ink(), 0.14);
    const QColor dimmed = Theme::withOpacity(Theme::ink(), 0.62);
    const Case cases[] = {
        {Card::queued, Theme::panelSolid(), faint, dimmed, 1},
        {Card::active, Theme::soft(), Theme::accent(), Theme::accent(), 1},
        {Card::done, Theme::panelSolid(), Theme::secondary(), dimmed, 1},
        {Card::upcoming, Theme::panelSolid(), faint, dimmed, 0.6},
        {Card::failed, Theme::panelSolid(), Theme::tertiary(), Theme::tertiary(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        StageCard card("02", "Find every hit", "Onset detection · kick, snare, hats, toms, cymbals");
        // The error text is given in all five states, so its absence from four of them shows that
        // the state decides, not the missing text.
        card.setValues(c.state, 0.5, "QUEUED", "The tab could not be written.");
        // The height depends on the width because the texts wrap, so it is asked for at the width
        // about to be set.
        card.resize(760, card.heightForWidth(760));
        const QImage image = grab(card);
        const QColor background = Theme::appBackground();
        // The fill is laid on the background first; border and status colours are then laid on
        // this result, in the order they are painted.
        const QColor fill = over(c.fill, background);
        auto seen = [&](const QColor& painted) {  // the whole card fades over the background
            // Applies the card's own opacity last, to colours already blended. At 0.6, a channel
            // of 200 over a background of 100 is seen as 0.6 * 200 + 0.4 * 100 = 160.
            return over(Theme::withOpacity(painted, c.opacity), background);
        };
        // Inside the top padding: fill alone; on the top edge: the border over the fill.
        EXPECT_LE(colourDistance(image.pixelColor(card.width() / 2, 8), seen(fill)), 2);
        // Taken at the middle of the edge, away from the corners.
        EXPECT_LE(colourDistance(image.pixelColor(card.width() / 2, 0), seen(over(c.border, fill))), 2);
        // Looks for the best pixel in the status area, since most glyph edges are mixed with the
        // fill; the limit is wider than for the flat areas.
        EXPECT_LE(closest(image, card.statusRect(), seen(over(c.status, fill))), 6);
        // Only the failed card shows the error, under the tool line.
        EXPECT_EQ(card.shownError().isEmpty(), c.state != Card::failed);
    }
}

TEST_F(StageCardLooks, BarFillsItsFractionFromTheLeadingEdge)
{
    for (double progress : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(progress);
        StageCard card("01", "Split the stems", "Demucs");
        card.setValues(Card::active, progress, "50%");
        card.resize(760, card.heightForWidth(760));
        const QRectF bar = card.barRect();
        EXPECT_DOUBLE_EQ(card.barFillRect().width(), bar.width() * progress);
        const QImage image = grab(card);
        const int y = int(bar.center().y());
        // The empty part of the bar as it appears on an active card: thin ink over the soft fill
        // over the background.
        const QColor track = over(Theme::withOpacity(Theme::ink(), 0.1), over(Theme::soft(), Theme::appBackground()));
        auto filledAt = [&](double along) {
            // Counts as filled when the pixel is clearly different from the empty bar, so the test
            // does not depend on the gradient's exact colour at that point.
            return colourDistance(image.pixelColor(int(bar.left() + bar.width() * along), y), track) > 40;
        };
        // At 0.5 the quarter point is filled and the three-quarter point is not; at 0 neither is,
        // at 1 both are. That also shows which end the bar fills from.
        EXPECT_EQ(filledAt(0.25), progress >= 0.5);
        EXPECT_EQ(filledAt(0.75), progress >= 1.0);
        // The gradient runs from secondary at the leading end towards accent at the trailing end.
        if (progress == 1.0) {
            // Only a full bar reaches both ends. The samples sit 4 pixels inside, and the limit of
            // 20 allows for the gradient having moved on a little by then.
            EXPECT_LE(colourDistance(image.pixelColor(int(bar.left()) + 4, y), Theme::secondary()), 20);
            EXPECT_LE(colourDistance(image.pixelColor(int(bar.right()) - 4, y), Theme::accent()), 20);
        }
    }
}

TEST_F(StageCardLooks, LongTextsWrapAndTheStatusKeepsItsWidth)
{
    // Sixty letters without a space give the title no word break to use at the narrow width.
    StageCard card("03", QString(60, 'W'), "Notes → lanes → 16th-note grid");
    card.setValues(Card::queued, 0, "…");
    const int wide = card.heightForWidth(760);
    const int narrow = card.heightForWidth(360);
    EXPECT_GT(narrow, wide);
    card.resize(360, narrow);
    // The long title must not squeeze the status below its minimum width, nor move it: its right
    // edge stays 18 inside the card, at 342 of 360.
    EXPECT_DOUBLE_EQ(card.statusRect().width(), StageCard::statusMinWidth);
    EXPECT_DOUBLE_EQ(card.statusRect().right(), 360 - 18);
}

// --- the screen

class ProcessingScreen : public ScreenFixture {
protected:
    std::vector<QString> statuses(const ProcessingView& view)
    {
        return {view.card(1)->status(), view.card(2)->status(), view.card(3)->status()};
    }
    // A ready track of its own: `notes` notes in its notes file (none: no notes file), at `bpm`.
    Track readyTrack(std::optional<size_t> notes, std::optional<int64_t> bpm)
    {
        // Writes the notes file but not the library: the caller has to store the returned track
        // before a model can find it.
        Track t;
        t.id = QUuid::createUuid();
        t.title = "Own Track";
        t.state = State::ready;
        t.processingProgress = 1;
        t.bpm = bpm;
        // With no count, neither the file nor its name in the track exists, which the screen must
        // show as 0 hits. A count of 0 would instead write an empty list.
        if (notes) {
            // The events are identical because only their number matters to the stats line.
            std::vector<NoteEvent> events(*notes, NoteEvent{0.5, 36, 0.8});
            writeText(LibraryPaths::notesFile(t.id), LibraryJson::encodeNotes(events).toStdString());
            t.notesFileName = LibraryPaths::toQString(LibraryPaths::notesFile(t.id).filename());
        }
        return t;
    }
};

TEST_F(ProcessingScreen, AProgressReportUpdatesTheSameWidgets)
{
    seedLibrary();
    ProcessingView view(model(), id(Seed::processing));
    showAt(view, {1100, 720});
    // Kept to compare addresses later: a progress report must change the cards in place and not
    // build new ones.
    const std::array<StageCard*, 3> cards{view.card(1), view.card(2), view.card(3)};
    EXPECT_EQ(view.title()->percent(), "43%");
    EXPECT_EQ(view.title()->title(), "Drummer Boy");
    EXPECT_EQ(statuses(view), (std::vector<QString>{"43%", "QUEUED", "QUEUED"}));
    EXPECT_TRUE(view.doneCard()->isHidden());

    ASSERT_TRUE(reportProgress(0.125));
    // Lets the screen catch up with the model before it is read; the same is done after the run
    // ends.
    settle();
    EXPECT_EQ((std::array<StageCard*, 3>{view.card(1), view.card(2), view.card(3)}), cards);
    EXPECT_EQ(view.title()->percent(), "13%");
    EXPECT_EQ(statuses(view), (std::vector<QString>{"13%", "QUEUED", "QUEUED"}));
    EXPECT_DOUBLE_EQ(view.card(1)->progress(), 0.125);

    // The held run finishes, transcribes and becomes ready.
    releaseGate();
    // The run finishes in its own time, so the test waits for the model to say ready before it
    // looks at the cards.
    ASSERT_TRUE(waitUntil([&] { return track(Seed::processing).state == State::ready; }));
    settle();
    EXPECT_EQ((std::array<StageCard*, 3>{view.card(1), view.card(2), view.card(3)}), cards);
    EXPECT_EQ(statuses(view), (std::vector<QString>{"DONE", "DONE", "DONE"}));
    EXPECT_EQ(view.title()->percent(), "100%");
    EXPECT_FALSE(view.doneCard()->isHidden());
    EXPECT_EQ(view.doneCard()->stats(), "8 hits · 120 BPM · drumless mix ready");
    // Depends on a finished layout, hence the settle above: the done card stands below the third
    // stage card.
    EXPECT_GT(view.doneCard()->geometry().top(), view.card(3)->geometry().bottom());
}

TEST_F(ProcessingScreen, ANewProcessingRouteKeepsTheScreenAndShowsTheOtherTrack)
{
    seedLibrary();
    QWidget host;
    // Builds screens as the program does, through makeScreen, so the router's choice to keep or
    // replace a screen is what gets tested.
    ScreenRouter router(&host, [this](const Route& r) { return makeScreen(r, model()); });
    router.show(Route::processing(id(Seed::failed)));
    // The pointer is kept for the second route; the cast also confirms that a processing screen
    // was built.
    auto* view = dynamic_cast<ProcessingView*>(router.current());
    ASSERT_TRUE(view);
    EXPECT_EQ(statuses(*view), (std::vector<QString>{"FAILED", "QUEUED", "QUEUED"}));
    EXPECT_EQ(view->card(1)->shownError(), "No drums found in this song.");

    router.show(Route::processing(id(Seed::requeued)));
    // Same object and still one screen built: the second route was handed to the open view, which
    // then shows the other track.
    EXPECT_EQ(router.current(), view);
    EXPECT_EQ(router.screensBuilt(), 1);
    EXPECT_EQ(view->title()->title(), "Song 2");
    EXPECT_EQ(statuses(*view), (std::vector<QString>{"QUEUED", "QUEUED", "QUEUED"}));
    EXPECT_EQ(view->card(1)->progress(), 1);
    // This track waits again at stage 2, so the bars read 1, 0.5 and 0 while the three cards say
    // QUEUED, as in the stage table.
    EXPECT_EQ(view->card(2)->progress(), 0.5);
    EXPECT_EQ(view->card(3)->progress(), 0);
}

TEST_F(ProcessingScreen, AnUnknownTrackShowsNothingAndTheBackButtonStillWorks)
{
    seedLibrary();
    AppModel& app = model();
    const QUuid unknown = QUuid::createUuid();
    // The route starts on the processing screen, so the library route after the click can only
    // come from the back button.
    app.setRoute(Route::processing(unknown));
    ProcessingView view(app, unknown);
    showAt(view, {1100, 720});
    EXPECT_EQ(view.title()->title(), "—");
    EXPECT_EQ(view.title()->percent(), "0%");
    EXPECT_EQ(statuses(view), (std::vector<QString>{"QUEUED", "QUEUED", "QUEUED"}));
    EXPECT_TRUE(view.doneCard()->isHidden());

    // Back to the library, and the held run goes on with the queue behind it.
    click(view.backButton(), view.backButton()->rect().center());
    EXPECT_EQ(app.route(), Route::library());
    EXPECT_EQ(track(Seed::processing).state, State::processing);
    // Leaving the screen cancels nothing: the running track keeps its state and two tracks still
    // wait.
    EXPECT_EQ(app.processingQueue().size(), 2u);
}

TEST_F(ProcessingScreen, TheReadyCardCountsTheNotesFile)
{
    struct Case {
        const char* what;
        std::optional<size_t> notes;
        std::optional<int64_t> bpm;
        const char* stats;
    } cases[] = {
        {"notes and tempo", 312, 118, "312 hits · 118 BPM · drumless mix ready"},
        {"no tempo", 312, std::nullopt, "312 hits · 0 BPM · drumless mix ready"},
        {"no notes file", std::nullopt, 118, "0 hits · 118 BPM · drumless mix ready"},
    };
    std::vector<Track> tracks;
    for (const Case& c : cases)
        tracks.push_back(readyTrack(c.notes, c.bpm));
    // Written before this test first asks for the model, so that the model finds these tracks when
    // the views look them up.
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(tracks));
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ProcessingView view(model(), tracks[i].id);
        // isHidden reports the card's own flag, so the view can be checked without being shown.
        EXPECT_FALSE(view.doneCard()->isHidden());
        EXPECT_EQ(view.doneCard()->stats(), QString::fromUtf8(cases[i].stats));
        EXPECT_EQ(view.title()->percent(), "100%");
    }
}

TEST_F(ProcessingScreen, TheHitCountIsReadAgainOnlyWhenTheNotesFileChanges)
{
    seedLibrary();
    AppModel& app = model();
    ProcessingView view(app, id(Seed::readyFull));
    EXPECT_EQ(view.doneCard()->stats(), "2 hits · 128 BPM · drumless mix ready");
    // Building the view reads the notes file once; this is the base for the counts below.
    EXPECT_EQ(view.notesReads(), 1);
    app.cancelQueued(id(Seed::queued));  // another track changes: the same count, no read
    EXPECT_EQ(view.notesReads(), 1);

    std::vector<NoteEvent> events(312, NoteEvent{0.5, 36, 0.8});
    // Replaces the two notes on disk. The file alone changes here; the track's record stays as it
    // was.
    writeText(LibraryPaths::notesFile(id(Seed::readyFull)), LibraryJson::encodeNotes(events).toStdString());
    // A change to another track gives the view a reason to update. This time the notes file is
    // different, so it is read a second time and the count goes from 2 to 312.
    app.cancelQueued(id(Seed::requeued));
    EXPECT_EQ(view.notesReads(), 2);
    EXPECT_EQ(view.doneCard()->stats(), "312 hits · 128 BPM · drumless mix ready");
}

TEST_F(ProcessingScreen, OpenPlayerOpensTheTrackOrNothingOnceItIsDeleted)
{
    seedLibrary();
    AppModel& app = model();
    ProcessingView view(app, id(Seed::readyFull));
    showAt(view, {1440, 900});
    PlainButton* open = view.doneCard()->openButton();
    // The glow's margin takes no clicks; the capsule does.
    click(open, QPoint(2, 2));
    EXPECT_EQ(app.route(), Route::library());
    // Aims at the label's centre, which is inside the capsule.
    click(open, open->labelRect().center().toPoint());
    EXPECT_EQ(app.route(), Route::player(id(Seed::readyFull)));

    // Back on the track's own screen first, so that deleting the track has a route to leave; the
    // model then falls back to the library.
    app.setRoute(Route::processing(id(Seed::readyFull)));
    app.deleteTrack(id(Seed::readyFull));
    EXPECT_EQ(app.route(), Route::library());
    EXPECT_TRUE(view.doneCard()->isHidden());
    // The card is hidden by now, so the button is pressed from code and not with the mouse. With
    // the track gone, no player route may follow.
    open->click();
    EXPECT_EQ(app.route(), Route::library());
}

TEST_F(ProcessingScreen, TextsAndLayout)
{
    seedLibrary();
    ProcessingView view(model(), id(Seed::readyFull));
    showAt(view, {1440, 900});
    EXPECT_EQ(view.footer()->text(), "RUNS 100% LOCALLY · YOUR AUDIO NEVER LEAVES THIS MACHINE");
    EXPECT_EQ(view.backButton()->text(), "← LIBRARY");
    EXPECT_EQ(view.doneCard()->openButton()->text(), "OPEN PLAYER ▶");
    // The column is 820 wide at most, centred.
    const QRect card(view.card(1)->mapTo(view.widget(), QPoint()), view.card(1)->size());
    // The window is wider than 820, so this is the column's limit at work and not the space
    // available.
    EXPECT_EQ(card.width(), 820);
    // Measured against the viewport, which leaves out the scroll bar. The tolerance covers an odd
    // width: in 1425 pixels the column starts at 302, not 302.5, and its centre is half a pixel
    // off.
    EXPECT_NEAR(card.left() + card.width() / 2.0, view.viewport()->width() / 2.0, 1);
    EXPECT_EQ(view.backButton()->geometry().left(), card.left());
    EXPECT_GE(view.backButton()->height(), 40);
    // At 900 high the ready screen is taller than the window, so it has to scroll to reach the
    // end.
    EXPECT_TRUE(view.verticalScrollBar()->isVisible());
}

}  // namespace
