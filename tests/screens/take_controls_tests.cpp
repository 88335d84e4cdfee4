// The player's take controls on a fake engine and a recorder with fake capture parts: the context
// a take is recorded with, the take toggle, the start-playback callback, the REC texts and clock,
// and the REC button's disabled state with its help text.
#include "DemoScreenSupport.h"
#include "ScreenTestSupport.h"
#include "Model/Settings.h"
#include "Player/RecButton.h"
#include "Player/TakeController.h"

namespace {

namespace fs = std::filesystem;

// Follows a press of REC from the controller to the recorder and back to playback, with an engine
// that counts calls and capture parts that deliver their events on demand. A toggle pauses the
// engine and asks the recorder to start or stop; playback begins later, from a callback once the
// recording has begun. The engine's callbacks hold its address, so it must stay in place while a
// controller uses it. A take is accepted only after the recorder has been started. The take
// context and the REC text need no controller and are checked from tables.
struct FakeEngine {
    bool playing = false;
    bool drumsOn = false;
    int pauses = 0;
    int toggles = 0;
    TakeController::Engine controls()
    {
        // The pause only counts and leaves `playing` alone, while the toggle flips it, so tests
        // that record twice set `playing` back themselves.
        return {[this] { return playing; }, [this] { return drumsOn; }, [this] { ++pauses; },
                [this] {
                    ++toggles;
                    playing = !playing;
                }};
    }
};

class TakeControls : public ScreenFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the fake parts are installed into its model.
        ScreenFixture::SetUp();
        fakes = installFakeRecorder(model());
        song.title = "Song";
        song.drumsFileName = "drums.wav";
    }
    DemoRecorder& recorder() { return model().recorder(); }
    static Settings& settings() { return Settings::shared(); }

    FakeRecorderParts fakes;
    FakeEngine engine;
    Track song;
    const fs::path drumless = "/stems/drumless.wav";
};

TEST_F(TakeControls, TheContextComesFromTheSettingsAndTheDrumsSwitch)
{
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QVariant>> stored;
        bool drumsOn;
        bool withDrumsFile;
        bool backing, originalDrums, video, computerAudio;
        double syncSeconds;
    };
    // Original drums are included when either the player's switch or the stored setting is on. The
    // sync setting is in milliseconds and the context in seconds: 250 becomes 0.25 and -15 becomes
    // -0.015.
    const Case cases[] = {
        {"first run", {}, false, true, true, false, true, true, 0},
        {"a microphone id", {{"demoSound", "mic1"}}, false, true, true, false, true, false, 0},
        {"the default microphone", {{"demoSound", ""}}, false, true, true, false, true, false, 0},
        {"drums switched on in the player", {}, true, true, true, true, true, true, 0},
        {"original drums stored", {{"demoOrigDrums", true}}, false, true, true, true, true, true, 0},
        {"audio only, no backing", {{"demoVideo", false}, {"demoBacking", false}}, false, true, false, false, false,
         true, 0},
        {"sync 250 ms", {{"demoSyncMs", 250}}, false, true, true, false, true, true, 0.25},
        {"sync -15 ms", {{"demoSyncMs", -15.0}}, false, true, true, false, true, true, -0.015},
        {"no drums stem", {}, false, false, true, false, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are shared, so each round first restores the defaults. Otherwise demoVideo,
        // stored as false in the audio-only case, would still hold in the sync cases.
        for (const QString key : {"demoSound", "demoOrigDrums", "demoVideo", "demoBacking", "demoSyncMs"})
            settings().setValue(key, Settings::defaultValue(key));
        for (const auto& [key, value] : c.stored)
            settings().setValue(key, value);
        // A copy, so removing the drums file affects this round alone.
        Track track = song;
        if (!c.withDrumsFile)
            track.drumsFileName.reset();
        const TakeContext ctx = TakeController::context(track, drumless, c.drumsOn);
        EXPECT_EQ(ctx.title, "Song");
        EXPECT_EQ(ctx.drumlessURL, drumless);
        EXPECT_EQ(ctx.drumsURL.has_value(), c.withDrumsFile);
        if (ctx.drumsURL)
            EXPECT_EQ(*ctx.drumsURL, LibraryPaths::stemsDir() / "drums.wav");
        EXPECT_EQ(ctx.includeBacking, c.backing);
        EXPECT_EQ(ctx.includeOriginalDrums, c.originalDrums);
        EXPECT_EQ(ctx.video, c.video);
        EXPECT_EQ(ctx.systemAudio, c.computerAudio);
        EXPECT_DOUBLE_EQ(ctx.syncOffsetSeconds, c.syncSeconds);
    }
}

TEST_F(TakeControls, NoTrackOrNoStemDoesNothing)
{
    // With the recorder running, a refusal can only come from the missing track or stem.
    recorder().start("", "system", false);
    TakeController takes(recorder(), engine.controls());
    takes.toggle(std::nullopt, drumless);
    takes.toggle(song, std::nullopt);
    // The check comes before the pause: a press that cannot record must not interrupt the song.
    EXPECT_EQ(engine.pauses, 0);
    EXPECT_FALSE(recorder().recording());
}

TEST_F(TakeControls, AComputerAudioTakeStartsPlaybackAtOnce)
{
    settings().setValue("demoVideo", false);
    recorder().start("", "system", false);
    engine.playing = true;  // playing in the middle of the song
    TakeController takes(recorder(), engine.controls());
    takes.toggle(song, drumless);
    EXPECT_EQ(engine.pauses, 1);
    EXPECT_TRUE(recorder().recording());
    EXPECT_TRUE(recorder().recordStartedAt()) << "no STARTING… without a session";
    // The fake pause does not stop "playing": the callback sees it playing and leaves it.
    EXPECT_EQ(engine.toggles, 0);

    takes.toggle(song, drumless);  // REC again: pause and stop
    // Stopping pauses the engine as well, so the count rises from 1 to 2.
    EXPECT_EQ(engine.pauses, 2);
    // The take is finished after the toggle returns, so the end is waited for.
    ASSERT_TRUE(waitUntil([&] { return !recorder().recording(); }));
}

TEST_F(TakeControls, ASessionTakeStartsPlaybackWithItsFirstMediaUnlessStoppedBefore)
{
    fakes.startCameraSession(recorder());
    TakeController takes(recorder(), engine.controls());

    takes.toggle(song, drumless);
    EXPECT_TRUE(recorder().recording());
    // Recording without a start time is the waiting state, which lasts until the session delivers
    // its first media.
    EXPECT_EQ(TakeController::recText(recorder().recording(), recorder().recordStartedAt(), QDateTime::currentDateTime()),
              "STARTING\u2026");
    EXPECT_EQ(engine.toggles, 0);
    fakes.capture->deliverMedia();
    EXPECT_EQ(engine.toggles, 1) << "the recording began: play";
    takes.toggle(song, drumless);
    // The second press only asks for the stop; the take is over once the capture reports it.
    fakes.capture->reportStopped();
    EXPECT_FALSE(recorder().recording());

    // REC pressed again while STARTING…: the take ends without playing.
    engine.playing = false;
    takes.toggle(song, drumless);
    takes.toggle(song, drumless);
    // Media arriving after the second press must not start playback, so the count stays at the 1
    // left by the first take.
    fakes.capture->deliverMedia();
    fakes.capture->reportStopped();
    EXPECT_EQ(engine.toggles, 1);
    EXPECT_FALSE(recorder().recording());
    // An abandoned take leaves neither an error nor a saved message.
    EXPECT_TRUE(recorder().status().isEmpty());
}

TEST_F(TakeControls, ADetachedControllerStartsNothing)
{
    fakes.startCameraSession(recorder());
    {
        // The inner scope destroys the controller while the recorder is still waiting for media,
        // so its callback must do nothing once the controller is gone.
        TakeController takes(recorder(), engine.controls());
        takes.toggle(song, drumless);
    }  // the screen goes while the take waits
    fakes.capture->deliverMedia();
    EXPECT_EQ(engine.toggles, 0);
}

TEST_F(TakeControls, ADeclinedTakeLeavesPlaybackPaused)
{
    TakeController takes(recorder(), engine.controls());
    takes.toggle(song, drumless);  // not running
    // The pause comes before the recorder is asked, and a refusal does not resume playback.
    EXPECT_EQ(engine.pauses, 1);
    EXPECT_FALSE(recorder().recording());
    EXPECT_EQ(engine.toggles, 0);
}

TEST_F(TakeControls, RecTextsAndClock)
{
    const QDateTime start(QDate(2026, 12, 17), QTime(20, 0));
    struct Case {
        bool recording;
        std::optional<QDateTime> startedAt;
        qint64 elapsedMs;
        QString text;
    };
    // Seconds are rounded, not cut off: 59400 ms gives 0:59, while 59500 ms rounds to 60 and shows
    // 1:00. Minutes do not roll over into hours, so one hour reads 60:00.
    const Case cases[] = {
        {false, std::nullopt, 0, "REC"},
        {true, std::nullopt, 0, "STARTING\u2026"},
        {true, start, 0, "STOP \u00b7 0:00"},
        {true, start, 59400, "STOP \u00b7 0:59"},
        {true, start, 59500, "STOP \u00b7 1:00"},
        {true, start, 3600000, "STOP \u00b7 60:00"},
        {false, start, 1000, "STOP \u00b7 0:01"},  // finishing: the clock until the recorder clears it
    };
    for (const Case& c : cases)
        EXPECT_EQ(TakeController::recText(c.recording, c.startedAt, start.addMSecs(c.elapsedMs)), c.text);
}

TEST_F(TakeControls, RecButtonIsDisabledWithItsReasonUntilTheRecorderRuns)
{
    int clicks = 0;
    RecButton button(recorder(), [&] { ++clicks; });
    showAt(button, button.sizeHint());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), "Waiting for the camera / microphone\u2026");
    EXPECT_EQ(button.label(), "REC");
    click(&button, button.rect().center());
    EXPECT_EQ(clicks, 0);

    recorder().start("", "system", false);
    // The same button object must follow the recorder's start; nothing here refreshes it by hand.
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), "Record a demo take from here");
    click(&button, button.rect().center());
    EXPECT_EQ(clicks, 1);
    // Started on the recorder directly, because this button's click only counts.
    recorder().startTake(TakeController::context(song, drumless, false));
    // Matches 0:00 to 0:09, so a slow run does not fail on the exact second.
    EXPECT_TRUE(button.label().startsWith("STOP \u00b7 0:0"));
}

}  // namespace
