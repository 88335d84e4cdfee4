// PlayerEngine in virtual time: the manual clock fires the count-in and tick timers, the fake
// output plays the stems and records what the engine told it.
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Runs the engine through short scripts of user actions and clock steps, then compares its visible
// state and the commands that reached the output. A row is a script plus the expected end state,
// and the tests after the table cover what a row cannot express: signal order, callbacks,
// destruction and count-in timing. Positions follow what is heard, and a start sounds 0.04 s after
// it is sent, so a tick at 0.99 s shows 0.95 s. Commands carry stem frames at 44.1 kHz, so 0.05 s
// reads as 2205.
struct EngineCase {
    const char* name;
    std::function<void(EngineRig&)> run;  // after a load of "A" (3 s, 120 bpm, with drums)
    double elapsed;
    bool playing;
    bool counting;
    // Beats 1 to 4 are the count-in, 5 means it ran to its end, and 0 means none has run since the
    // load. A pause during the count-in leaves the last beat standing.
    int countBeat;
    std::vector<std::string> commands;  // sent to the output after the load
    // Defaulted so that rows which never reach the end of the song can leave it out.
    int endedCalls = 0;
};

// A row gets its own rig, so no switch, position or timer carries over from the row before.
TEST(PlayerEngine, OperationsTable)
{
    // Rows list the complete command sequence, so an extra or reordered command fails as well as a
    // missing one. A load of another key sends the pause before the new stems, and the drums state
    // after them.
    const std::vector<EngineCase> cases{
        {"same key while playing changes nothing",
         [](EngineRig& r) { r.engine->togglePlayback(); r.clock.advance(0.99); r.load("A"); },
         0.95, true, false, 0, {"start 0"}},
        {"same key while counting in changes nothing",
         [](EngineRig& r) { r.engine->setCountInOn(true); r.engine->togglePlayback(); r.clock.advance(0.6); r.load("A"); },
         0, false, true, 2, {}},
        {"another key while playing stops the old song first",
         [](EngineRig& r) { r.engine->togglePlayback(); r.clock.advance(0.99); r.load("B", 90); },
         0, false, false, 0, {"start 0", "pause", "stems 88200", "drums off"}},
        {"count-in runs for a start at 0.04 s",
         [](EngineRig& r) { r.engine->setCountInOn(true); r.engine->seek(0.04); r.engine->togglePlayback(); },
         0.04, false, true, 1, {"seek 1764"}},
        {"no count-in for a start at 0.05 s",
         [](EngineRig& r) { r.engine->setCountInOn(true); r.engine->seek(0.05); r.engine->togglePlayback(); },
         0.05, true, false, 0, {"seek 2205", "start 2205"}},
        {"toggle while counting in pauses and keeps the beat on show",
         [](EngineRig& r) {
             r.engine->setCountInOn(true);
             r.engine->togglePlayback();
             // At 120 bpm a beat lasts 0.5 s, so 0.6 s is inside beat 2.
             r.clock.advance(0.6);
             r.engine->togglePlayback();
             // Longer than the rest of the count-in: a beat timer left running would move the beat
             // past 2 or send a start.
             r.clock.advance(3);
         },
         0, false, false, 2, {"pause"}},
        {"seek to -3 s gives 0", [](EngineRig& r) { r.engine->seek(-3); }, 0, false, false, 0, {"seek 0"}},
        {"seek past the end gives the duration", [](EngineRig& r) { r.engine->seek(99); }, 3, false, false, 0,
         {"seek 132300"}},
        {"seek to NaN gives 0", [](EngineRig& r) { r.engine->seek(NAN); }, 0, false, false, 0, {"seek 0"}},
        {"seek while counting in starts the audio from the new place",
         [](EngineRig& r) {
             r.engine->setCountInOn(true);
             r.engine->togglePlayback();
             r.clock.advance(0.5);
             r.engine->seek(1.0);
             // The count-in keeps its own time across the seek: 0.5 s plus 1.5 s is the full four
             // beats. The start goes out at exactly 2.0 s, so nothing has sounded yet and the
             // position still reads 1.0.
             r.clock.advance(1.5);
         },
         1.0, true, false, 5, {"seek 44100", "start 44100"}},
        {"drums switched while playing: gain only, sent again when unchanged",
         [](EngineRig& r) {
             r.engine->togglePlayback();
             r.clock.advance(0.99);
             r.engine->setDrumsOn(true);
             r.engine->setDrumsOn(true);
             // One more tick, at 1.02 s, shows 0.98 s: playback ran on through the switch, with no
             // new start or seek among the commands.
             r.clock.advance(0.03);
         },
         0.98, true, false, 0, {"start 0", "drums on", "drums on"}},
        {"end of the song with onEnded: ended at the full length, called once",
         [](EngineRig& r) { r.clock.advance(0); r.engine->togglePlayback(); r.clock.advance(3.5); },
         3.0, false, false, 0, {"start 0"}, 1},
        {"end of the song without onEnded: stopped at 0",
         [](EngineRig& r) {
             // Replaces the counter the loop below installs. With no callback the engine rewinds
             // to 0 and sends a pause, while with one it stays at the full length and sends none.
             r.engine->setOnEnded(nullptr);
             r.engine->togglePlayback();
             r.clock.advance(3.5);
         },
         0, false, false, 0, {"start 0", "pause"}},
        {"a stream failing mid-song pauses at the last position heard; the next play reopens it",
         [](EngineRig& r) {
             r.engine->togglePlayback();
             r.clock.advance(1.02);
             // Fails just after the tick at 1.02 s showed 0.98 s. The next tick notices and must
             // keep that position rather than move on to 1.01 s.
             r.output->fail();
             r.clock.advance(0.03);
             r.clock.advance(5);
         },
         0.98, false, false, 0, {"start 0", "pause"}},
        {"a refused start pauses at the first tick",
         [](EngineRig& r) {
             // The play call itself does not report the refusal; the engine learns of it at the
             // tick 0.03 s later, hence the advance.
             r.output->refuseStarts = true;
             r.engine->togglePlayback();
             r.clock.advance(0.03);
         },
         0, false, false, 0, {"start refused", "pause"}},
        {"without a drums stem the switch sends nothing",
         [](EngineRig& r) {
             // Unloading first makes the engine empty before a song without drums comes in. Both
             // the unload and the load send a pause although nothing plays, which is why two
             // appear in the list.
             r.engine->unload();
             r.load("B", 120, false);
             r.engine->setDrumsOn(true);
             r.engine->togglePlayback();
             r.clock.advance(0.99);
         },
         0.95, true, false, 0, {"pause", "stems 0", "pause", "stems 88200", "start 0"}},
        {"unload stops and empties the engine",
         [](EngineRig& r) { r.engine->togglePlayback(); r.clock.advance(0.99); r.engine->unload(); },
         0, false, false, 0, {"start 0", "pause", "stems 0"}},
    };
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        int ended = 0;
        // Set before the load and the script, so a row may still replace or clear it.
        rig.engine->setOnEnded([&] { ++ended; });
        rig.load("A");
        c.run(rig);
        EXPECT_NEAR(rig.engine->elapsed(), c.elapsed, 1e-4);
        EXPECT_EQ(rig.engine->playing(), c.playing);
        EXPECT_EQ(rig.engine->counting(), c.counting);
        EXPECT_EQ(rig.engine->countBeat(), c.countBeat);
        EXPECT_EQ(rig.commandsSinceLoad(), c.commands);
        EXPECT_EQ(ended, c.endedCalls);
        // Once idle, the engine must have stopped both its tick and count-in timers; a playing or
        // counting engine still needs one.
        if (!c.playing && !c.counting)
            EXPECT_EQ(rig.clock.liveTimers(), 0);
    }
}

TEST(PlayerEngine, AnotherKeyKeepsTheSwitchesAndTakesTheNewTempo)
{
    EngineRig rig;
    rig.load("A");
    rig.engine->setCountInOn(true);
    rig.engine->setDrumsOn(true);
    rig.load("B", 90);
    EXPECT_EQ(rig.engine->bpm(), 90);
    EXPECT_TRUE(rig.engine->countInOn());
    EXPECT_TRUE(rig.engine->drumsOn());
    EXPECT_DOUBLE_EQ(rig.engine->duration(), 2.0);
    // The new stems are followed by the drums state again, so the output matches the switch the
    // user left on.
    EXPECT_EQ(rig.log.back(), "drums on");
}

TEST(PlayerEngine, AfterAFailureTheNextPlayReopensTheStream)
{
    EngineRig rig;
    rig.load("A");
    rig.engine->togglePlayback();
    rig.clock.advance(1.02);
    rig.output->fail();
    rig.clock.advance(0.03);
    rig.engine->togglePlayback();
    EXPECT_TRUE(rig.engine->playing());
    // The failure left the position at 0.98 s, and 0.98 × 44100 = 43218. The reopen has to come
    // directly before this start.
    EXPECT_EQ(rig.log.back(), "start 43218");
    EXPECT_EQ(rig.log[rig.log.size() - 2], "reopen");
}

TEST(PlayerEngine, AudioStartIsReportedBeforePlayingWithTheTimeItSounds)
{
    EngineRig rig;
    rig.load("A");
    rig.engine->seek(1.5);
    std::vector<std::tuple<double, double, bool>> starts;
    // Reads playing() inside the callback, because the order matters here: the start is reported
    // while the engine still says it is not playing.
    rig.engine->setOnAudioStart([&](double host, double position) {
        starts.emplace_back(host, position, rig.engine->playing());
    });
    const double pressedAt = rig.clock.now();
    rig.engine->togglePlayback();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NEAR(std::get<0>(starts[0]), pressedAt + PlayerOutput::startLeadSeconds, 1e-9);
    EXPECT_DOUBLE_EQ(std::get<1>(starts[0]), 1.5);
    EXPECT_FALSE(std::get<2>(starts[0]));
}

TEST(PlayerEngine, DestroyedWhilePlayingCallsNothingBack)
{
    EngineRig rig;
    int calls = 0;
    rig.engine->setOnEnded([&] { ++calls; });
    rig.load("A");
    rig.engine->togglePlayback();
    rig.clock.advance(0.5);
    rig.engine.reset();
    EXPECT_EQ(rig.clock.liveTimers(), 0);
    // Runs well past the 3 s song's end, so a tick that outlived the engine would have had the
    // chance to call onEnded.
    rig.clock.advance(5);
    EXPECT_EQ(calls, 0);
}

TEST(PlayerEngine, OnEndedMayLoadTheNextSongFromInsideTheTick)
{
    EngineRig rig;
    rig.load("A");
    // The callback swaps the song and starts it while the engine is still inside the tick that
    // called it, so that tick must not overwrite the new song's state when it resumes.
    rig.engine->setOnEnded([&] {
        rig.load("B");
        rig.engine->togglePlayback();
    });
    rig.engine->togglePlayback();
    rig.clock.advance(3.5);
    EXPECT_EQ(rig.engine->loadedKey(), "B");
    EXPECT_TRUE(rig.engine->playing());
    // The end is seen at the tick of 3.06 s; the next song sounds from 3.10 s, last tick 3.48 s.
    EXPECT_NEAR(rig.engine->elapsed(), 0.38, 1e-3);
}

// The four beats and the start are evenly spaced at 60 / bpm seconds: at 90 bpm a beat is 2/3 s
// and the stems start after four of them, at 8/3 s.
struct CountInCase {
    int bpm;
    std::vector<double> beatTimes;  // when beats 1 to 4 show, from the press
    double stemsFrom;               // when the start is sent
    // The tempo reported afterwards. A value of 0 or less is counted at 120 but must not be
    // replaced by it.
    double keptBpm;
};

TEST(PlayerEngine, CountInTable)
{
    const std::vector<CountInCase> cases{
        {120, {0, 0.5, 1.0, 1.5}, 2.0, 120},
        {90, {0, 2.0 / 3, 4.0 / 3, 2.0}, 8.0 / 3, 90},
        {0, {0, 0.5, 1.0, 1.5}, 2.0, 0},     // no period at 0: counts at 120
        {-5, {0, 0.5, 1.0, 1.5}, 2.0, -5},
    };
    for (const CountInCase& c : cases) {
        SCOPED_TRACE(c.bpm);
        EngineRig rig;
        rig.load("A", c.bpm);
        rig.engine->setCountInOn(true);
        const double pressedAt = rig.clock.now();
        std::vector<double> shown;
        QObject::connect(rig.engine.get(), &PlayerEngine::countBeatChanged, [&] {
            // The step to 5 comes once counting is over, so this filter leaves just the four
            // audible beats. Beat 1 passes only because counting is already on when it is
            // signalled.
            if (rig.engine->counting())
                shown.push_back(rig.clock.now() - pressedAt);
        });
        // Left empty until the callback runs, so a start that was never sent is told apart from
        // one sent at time 0.
        std::optional<double> startSent, heardAt;
        rig.engine->setOnAudioStart([&](double host, double) {
            startSent = rig.clock.now() - pressedAt;
            heardAt = host - pressedAt;
        });
        rig.engine->togglePlayback();
        // Covers the slowest count-in, 8/3 s, yet ends before the 3 s song can finish after the
        // fastest one, at about 5.04 s.
        rig.clock.advance(4);
        ASSERT_EQ(shown.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(shown[i], c.beatTimes[i], 1e-9);
        ASSERT_TRUE(startSent);
        EXPECT_NEAR(*startSent, c.stemsFrom, 1e-9);
        EXPECT_NEAR(*heardAt, c.stemsFrom + 0.04, 1e-9);
        EXPECT_EQ(rig.engine->countBeat(), 5);
        EXPECT_FALSE(rig.engine->counting());
        EXPECT_EQ(rig.engine->bpm(), c.keptBpm);
    }
}

// Repeating a value stays silent towards listeners, even though the table above shows the repeated
// drums command still goes to the output.
TEST(PlayerEngine, FieldsNotifyOnlyOnChange)
{
    EngineRig rig;
    rig.load("A");
    int elapsedSignals = 0, drumsSignals = 0;
    QObject::connect(rig.engine.get(), &PlayerEngine::elapsedChanged, [&] { ++elapsedSignals; });
    QObject::connect(rig.engine.get(), &PlayerEngine::drumsOnChanged, [&] { ++drumsSignals; });
    rig.engine->seek(1);
    rig.engine->seek(1);
    rig.engine->setDrumsOn(true);
    rig.engine->setDrumsOn(true);
    EXPECT_EQ(elapsedSignals, 1);
    EXPECT_EQ(drumsSignals, 1);
}

}  // namespace
