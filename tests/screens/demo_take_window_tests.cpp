// Demo takes in the real window, under Xvfb, with the real recorder (Qt Multimedia and the
// computer-audio tap) on a private PulseAudio daemon, with no camera and no microphone: DEMO CAM
// on, REC, a couple of seconds of the song, STOP; the studio then lists the new take first under
// "Saved “…”", and the file in the takes folder decodes to what the player played. A microphone
// take with no microphone keeps REC disabled and says why. Every step is a click on the window.
//
// Run by CTest through xvfb-run (see CMakeLists.txt); plays in real time, so it runs alone.
#include "PlayerScreenSupport.h"
#include "PrivatePulse.h"

#include "App/Header.h"
#include "App/RimshadeApp.h"
#include "App/RootView.h"
#include "App/ScreenRouter.h"
#include "Audio/AudioIO.h"
#include "Design/PlainButton.h"
#include "Model/Settings.h"
#include "Player/RecButton.h"
#include "Player/TakeController.h"
#include "Recorder/DemoRecorder.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/DemoCamPanel.h"
#include "Screens/Player/PlayerHeader.h"
#include "Screens/Studio/TakesPanel.h"
#include "Screens/StudioView.h"

#include <cstdio>

namespace {

// One server for the whole program: the sound system connects to it once. Started before the
// application object, which looks for XDG_RUNTIME_DIR.
PrivatePulse& pulse()
{
    static PrivatePulse server;
    return server;
}

class DemoTakeWindow : public PlayerFixture {
protected:
    void SetUp() override
    {
        pulse();
        screenTestApp();
        PlayerFixture::SetUp();
        ASSERT_TRUE(pulse().started());
    }
    template <typename Screen>
    static Screen* current(MainWindow& window)
    {
        return dynamic_cast<Screen*>(window.rootView()->router().current());
    }
    static void press(QAbstractButton* button) { click(button, button->rect().center()); }
};

struct TakeCase {
    const char* name;
    bool video;           // "demoVideo"
    const char* sound;    // "demoSound"
    QString readyStatus;  // the recorder's status once DEMO CAM is on
    const char* suffix;   // of the saved take; none: REC stays disabled
};

TEST_F(DemoTakeWindow, DemoCamRecStopSavesATakeTheStudioListsFirst)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb";
    const TakeCase cases[] = {
        {"first run: video and computer audio, no camera", true, "system", DemoRecorder::noCameraText(), ".mov"},
        {"audio only, computer audio", false, "system", QString(), ".m4a"},
        {"audio only, the default microphone, none plugged in", false, "", DemoRecorder::noMicrophoneText(), nullptr},
    };
    PlayerTrackSpec spec;
    spec.title = QStringLiteral("Window Take");
    spec.stemSeconds = 8;
    spec.durationSeconds = 8;
    const QUuid song = addTrack(spec);
    // An older take, so "first" means something.
    const fs::path takes = LibraryPaths::takesDir();
    const fs::path older = takes / "Older Song \u2013 take 2026-01-01 100000.m4a";
    fs::create_directories(takes);
    writeText(older, "an older take");
    fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(24));

    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::shared().setValue("demoCamOn", false);
        Settings::shared().setValue("demoVideo", c.video);
        Settings::shared().setValue("demoSound", QString::fromUtf8(c.sound));
        MainWindow window;
        AppModel& app = window.rootView()->app();
        app.downloader().setConfig(noDownload());
        showAt(window, MainWindow::defaultSize);
        app.setRoute(Route::player(song));
        settle();
        auto* player = current<PlayerView>(window);
        ASSERT_TRUE(player);
        DemoRecorder& recorder = app.recorder();
        const size_t takesBefore = listTakes(takes).size();

        // DEMO CAM on: the panel shows, and the recorder gets ready or says why not.
        press(player->header()->cam());
        ASSERT_TRUE(player->camOn());
        ASSERT_TRUE(player->camPanel());
        auto* rec = player->recSlot()->findChild<RecButton*>();
        ASSERT_TRUE(rec);
        ASSERT_TRUE(waitUntil([&] { return !recorder.starting(); }));
        settle();
        EXPECT_EQ(recorder.status(), c.readyStatus);
        if (!c.suffix) {
            EXPECT_FALSE(rec->isEnabled());
            EXPECT_EQ(rec->toolTip(), TakeController::helpText(false));
            press(rec);
            EXPECT_FALSE(recorder.recording());
            EXPECT_FALSE(player->engine().playing());
            EXPECT_EQ(listTakes(takes).size(), takesBefore);
            continue;
        }
        ASSERT_TRUE(rec->isEnabled()) << "REC stays disabled: " << recorder.status().toStdString();
        EXPECT_EQ(rec->toolTip(), TakeController::helpText(true));

        // REC: the take begins and the song plays into it.
        press(rec);
        ASSERT_TRUE(waitUntil([&] { return recorder.recordStartedAt().has_value(); })) << recorder.status().toStdString();
        EXPECT_TRUE(rec->label().startsWith(QStringLiteral("STOP \u00b7 "))) << rec->label().toStdString();
        ASSERT_TRUE(waitUntil([&] { return player->engine().playing() && player->engine().elapsed() >= 1.5; }));

        // STOP: the take is mixed and saved into the takes folder.
        press(rec);
        EXPECT_FALSE(player->engine().playing());
        ASSERT_TRUE(waitUntil([&] { return recorder.lastTake().has_value(); }, std::chrono::minutes(1))) << recorder.status().toStdString();
        const fs::path saved = LibraryPaths::fromQString(recorder.lastTake()->toLocalFile());
        EXPECT_EQ(recorder.status(), DemoRecorder::savedText(saved));
        EXPECT_EQ(rec->label(), QStringLiteral("REC"));
        EXPECT_EQ(saved.parent_path(), takes);
        EXPECT_EQ(saved.extension(), c.suffix);

        // The studio, from the header: the new take first, under the recorder's status.
        NavPill* studioPill = window.rootView()->header()->pills()[size_t(Screen::studio)];
        press(studioPill);
        auto* studio = current<StudioView>(window);
        ASSERT_TRUE(studio);
        settle();
        ASSERT_EQ(studio->panel()->rows().size(), takesBefore + 1);
        EXPECT_EQ(studio->panel()->rows().front()->take().url, saved);
        EXPECT_EQ(studio->panel()->rows().back()->take().url, older);
        EXPECT_FALSE(studio->statusLine()->isHidden());
        EXPECT_EQ(studio->statusLine()->text(), DemoRecorder::savedText(saved));

        // The file decodes and holds the song as it sounded: the stem's 220-Hz tone at 3000 / 32768.
        const AudioIO::InterleavedAudio audio = AudioIO::decodeInterleaved(saved);
        float peak = 0;
        for (float sample : audio.samples)
            peak = std::max(peak, std::abs(sample));
        std::printf("%s: %.2f s, peak %.4f\n", saved.filename().c_str(), double(audio.frames) / 44100, double(peak));
        EXPECT_GT(audio.frames, 44100) << "more than a second of the song";
        EXPECT_NEAR(peak, 3000.0 / 32768, 0.01);
    }
}

}  // namespace
