// The player screen's state: the chart it derives from a track's files, what a load does to the
// engine, the end of a song (back to the top, or on into the set list's next song), and leaving.
#include "PlayerScreenSupport.h"
#include "Screens/Player/EmptyState.h"
#include "Screens/Player/PlayerChart.h"
#include "Screens/Player/TransportBar.h"

#include <cmath>

namespace {

// Runs PlayerView against tracks that the tests write with addTrack, and checks the chart, the
// engine and the edits it ends up with. A test opens a screen with makeView, loads another song
// with showTrack, starts it through the engine and moves playback on with advance. The set list
// test also wires the model's route to showTrack, so the end of one song can open the next. The
// even beat grid is checked on its own, without a screen.
class PlayerState : public PlayerFixture {};

TEST(PlayerChart, EvenGridFromTempoAndDuration)
{
    struct Case {
        const char* meaning;
        int bpm;
        // Without a duration the grid runs to 600 s: 600 / 0.5 = 1200 steps, and the beat at 0
        // makes 1201.
        std::optional<double> duration;
        // The beat at 0 counts too: 3.2 s at 0.5 s a beat holds 6 whole steps, so 7 beats.
        size_t beats;
        // Seconds between beats, 60 / bpm. A tempo of 0 or less gives 60 s steps, so 180 s holds 4
        // beats: 0, 60, 120 and 180.
        double step;
    } cases[] = {
        {"120 bpm, 3.2 s: 0, 0.5 ... 3.0", 120, 3.2, 7, 0.5},
        {"no duration reaches 600 s", 120, std::nullopt, 1201, 0.5},
        {"shorter than a beat still gets the first step", 60, 0.2, 2, 1.0},
        {"tempo 0: beats a minute apart", 0, 180.0, 4, 60.0},
        {"negative tempo: the same", -5, 180.0, 4, 60.0},
        {"a bogus duration stops at the longest chart", 240, 1e300, size_t(TabGrid::maxColumnCount / 4 + 1), 0.25},
        {"a duration that is no number stops there too", 240, std::nan(""), size_t(TabGrid::maxColumnCount / 4 + 1), 0.25},
    };
    for (const auto& c : cases) {
        const std::vector<double> beats = PlayerChart::evenBeats(c.bpm, c.duration);
        // Stops the test on a wrong count, because the lines below read the first two beats.
        ASSERT_EQ(beats.size(), c.beats) << c.meaning;
        EXPECT_EQ(beats.front(), 0.0) << c.meaning;
        EXPECT_NEAR(beats[1] - beats[0], c.step, 1e-12) << c.meaning;
    }
}

TEST_F(PlayerState, ChartAndLoadFollowTheTracksFiles)
{
    // A single beat gives no spacing, so the row expects the even grid from tempo and duration,
    // starting at 0 and not at 0.25.
    PlayerTrackSpec oneBeat;
    oneBeat.beats = std::vector<double>{0.25};
    PlayerTrackSpec ownBeats;
    ownBeats.beats = std::vector<double>{0.1, 0.6, 1.1, 1.6};
    PlayerTrackSpec noTempo;
    noTempo.bpm = std::nullopt;
    noTempo.durationSeconds = std::nullopt;
    // 150 s with beats 60 s apart leaves room for 0, 60 and 120, hence 3 beats in the table.
    PlayerTrackSpec zeroTempo;
    zeroTempo.bpm = 0;
    zeroTempo.durationSeconds = 150;
    PlayerTrackSpec noNotes;
    noNotes.notes = {};
    PlayerTrackSpec noStem;
    noStem.stemSeconds = 0;
    PlayerTrackSpec fixed;
    fixed.edits = ChartEdits{{"3:kick", "x"}};
    PlayerTrackSpec badEdits;
    const QUuid idOneBeat = addTrack(oneBeat), idOwn = addTrack(ownBeats), idNoTempo = addTrack(noTempo),
                idZero = addTrack(zeroTempo), idNoNotes = addTrack(noNotes), idNoStem = addTrack(noStem),
                idFixed = addTrack(fixed), idBadEdits = addTrack(badEdits);
    // Has to come after addTrack, which supplies the id in the file's path, and before the loop
    // opens the track.
    writeText(LibraryPaths::editsFile(idBadEdits), "{not json");

    struct Case {
        const char* meaning;
        std::optional<QUuid> id;
        // Also decides what is on screen: the transport bar with a chart, the empty state without
        // one.
        bool chart;
        // Only the leading beats are compared; beatCount covers the length of the rest.
        std::vector<double> firstBeats;  // of the chart's timeline
        int gridBpm;
        size_t beatCount;  // 0: not checked
        // Independent of the chart: a track without notes loads but has no chart, and one without
        // a stem has a chart but loads nothing.
        bool loaded;
        ChartEdits edits;
    } cases[] = {
        {"no song", std::nullopt, false, {}, 0, 0, false, {}},
        {"an id no library track has", QUuid::createUuid(), false, {}, 0, 0, false, {}},
        {"one beat in the file: even grid to the duration", idOneBeat, true, {0, 0.5, 1.0}, 120, 7, true, {}},
        {"the beats file's own beats", idOwn, true, {0.1, 0.6, 1.1}, 120, 4, true, {}},
        {"no tempo, no duration: 120 bpm to 600 s", idNoTempo, true, {0, 0.5}, 120, 1201, true, {}},
        {"tempo 0: beats 60 s apart, chart at tempo 0", idZero, true, {0, 60, 120}, 0, 3, true, {}},
        {"no notes: no chart, yet it loads", idNoNotes, false, {}, 0, 0, true, {}},
        {"no drumless stem: chart, nothing loaded", idNoStem, true, {0, 0.5}, 120, 7, false, {}},
        {"the track's fixes", idFixed, true, {0, 0.5}, 120, 7, true, ChartEdits{{"3:kick", "x"}}},
        {"an unreadable edits file: no fixes", idBadEdits, true, {0, 0.5}, 120, 7, true, {}},
    };
    for (const auto& c : cases) {
        auto view = makeView(c.id);
        // Must be an ASSERT: the grid is dereferenced further down whenever the row expects a
        // chart.
        ASSERT_EQ(view->grid().has_value(), c.chart) << c.meaning;
        EXPECT_EQ(view->engine().loaded(), c.loaded) << c.meaning;
        EXPECT_EQ(view->edits(), c.edits) << c.meaning;
        EXPECT_FALSE(view->editing()) << c.meaning;
        // isVisibleTo asks whether the widget would show if the view did, so the view need not be
        // on screen.
        EXPECT_EQ(view->emptyState()->isVisibleTo(view.get()), !c.chart) << c.meaning;
        EXPECT_EQ(view->transport()->isVisibleTo(view.get()), c.chart) << c.meaning;
        // Without a chart there is no timeline to read, so the beat and tempo checks are skipped.
        if (!c.chart)
            continue;
        const std::vector<double>& beats = view->grid()->timeline.beats();
        ASSERT_GE(beats.size(), c.firstBeats.size()) << c.meaning;
        for (size_t i = 0; i < c.firstBeats.size(); ++i)
            EXPECT_NEAR(beats[i], c.firstBeats[i], 1e-9) << c.meaning;
        EXPECT_EQ(view->grid()->bpm, c.gridBpm) << c.meaning;
        EXPECT_EQ(beats.size(), c.beatCount) << c.meaning;
        EXPECT_FALSE(view->engine().playing()) << "waits for the play button: " << c.meaning;
    }
    EXPECT_EQ(makeView(std::nullopt)->emptyState()->reason(),
              QStringLiteral("Process this track from the Library to write its tab."));
}

TEST_F(PlayerState, ASongItCannotLoadStopsAndEmptiesTheEngine)
{
    const QUuid playable = addTrack();
    PlayerTrackSpec noStem;
    noStem.stemSeconds = 0;
    const QUuid stemless = addTrack(noStem);
    struct Case {
        const char* meaning;
        std::optional<QUuid> next;
    } cases[] = {
        {"the PLAYER pill gives no id", std::nullopt},
        {"a set entry with no library track", QUuid::createUuid()},
        {"a track without a drumless stem", stemless},
    };
    for (const auto& c : cases) {
        // Each row needs its own view, since the load at the end of a row leaves the engine empty.
        auto view = makeView(playable);
        view->engine().togglePlayback();
        // Moves off the start, so that the zero elapsed time checked below has to come from the
        // failed load.
        advance(1.0);
        ASSERT_TRUE(view->engine().playing()) << c.meaning;
        view->showTrack(c.next);
        EXPECT_FALSE(view->engine().playing()) << c.meaning;
        EXPECT_FALSE(view->engine().loaded()) << c.meaning;
        EXPECT_EQ(view->engine().duration(), 0.0) << c.meaning;
        EXPECT_EQ(view->engine().elapsed(), 0.0) << c.meaning;
        advance(5.0);
        EXPECT_FALSE(view->engine().playing()) << "nothing plays on: " << c.meaning;
    }
}

TEST_F(PlayerState, AutoplayAndTheFlagsThatCarryOver)
{
    const QUuid first = addTrack(), second = addTrack();
    struct Case {
        const char* meaning;
        bool env;
        bool countIn;
        // Playing and counting are separate states: during the count-in the engine counts and is
        // not yet playing.
        bool playing;
        bool counting;
    } cases[] = {
        {"neither: waits", false, false, false, false},
        {"RIMSHADE_AUTOPLAY starts it", true, false, true, false},
        {"with the count-in on it counts first", true, true, false, true},
    };
    for (const auto& c : cases) {
        // Set or cleared anew for each row, before the view is made, so that no row inherits the
        // setting of the one before.
        c.env ? qputenv("RIMSHADE_AUTOPLAY", "") : qunsetenv("RIMSHADE_AUTOPLAY");
        auto view = makeView(first);
        view->engine().setCountInOn(c.countIn);
        view->setEditing(true);
        // This second load is the one under test: the count-in and edit mode were set after the
        // first, so it shows which of them survives.
        view->showTrack(second);
        EXPECT_EQ(view->engine().playing(), c.playing) << c.meaning;
        EXPECT_EQ(view->engine().counting(), c.counting) << c.meaning;
        EXPECT_FALSE(view->editing()) << "a load ends edit mode: " << c.meaning;
        EXPECT_EQ(view->engine().countInOn(), c.countIn) << "kept across songs: " << c.meaning;
    }
    // The environment belongs to the whole process; left set, it would start songs in tests that
    // expect them to wait.
    qunsetenv("RIMSHADE_AUTOPLAY");
}

TEST_F(PlayerState, TheEndOfASongGoesBackToTheTopOrRollsOnInTheSet)
{
    const QUuid a = addTrack(), b = addTrack(), c = addTrack();
    AppModel& app = model();
    auto view = makeView(a);
    view->engine().togglePlayback();
    // Long enough to pass the end of the song, which is then stopped and back at 0.
    advance(3.5);
    EXPECT_FALSE(view->engine().playing()) << "no set list: the song ends";
    EXPECT_EQ(view->engine().elapsed(), 0.0) << "and stands at its start";

    app.newSetlist();
    const QUuid set = *app.editSetId();
    for (const QUuid& id : {a, b, c})
        app.addSong(id, set);
    // The screen follows the route as the root view's router would hand it.
    QObject::connect(&app, &AppModel::routeChanged, view.get(), [&] { view->showTrack(app.route().track); });
    app.playSetlist(*app.setlist(set));
    // Puts the first song on screen, and the stop below leaves it at its start, so the loop begins
    // with a whole song.
    view->showTrack(a);
    view->engine().stop();
    view->engine().togglePlayback();
    std::vector<std::optional<QUuid>> heard;
    for (int i = 0; i < 4; ++i) {
        // Noted before time moves: a, b and c are each seen at their start. The third advance ends
        // the set, so the fourth entry is c again, still open but no longer playing.
        heard.push_back(view->trackID());
        advance(3.2);
    }
    EXPECT_EQ(heard, (std::vector<std::optional<QUuid>>{a, b, c, c}));
    EXPECT_FALSE(app.playSetId()) << "the set list ended after its last song";
    EXPECT_FALSE(view->engine().playing());
    EXPECT_EQ(view->engine().elapsed(), 0.0);
}

TEST_F(PlayerState, LeavingStopsTheSong)
{
    const QUuid a = addTrack();
    auto view = makeView(a);
    view->engine().togglePlayback();
    advance(1.0);
    // Called one second into the song, so both the stop and the return to 0 are real changes.
    view->leave();
    EXPECT_FALSE(view->engine().playing());
    EXPECT_EQ(view->engine().elapsed(), 0.0);
    EXPECT_FALSE(model().recorder().running());
}

}  // namespace
