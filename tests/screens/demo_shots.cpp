// Screenshots of the studio, the demo-cam panel and its settings, state by state, for a person to
// look at: runs only when RIMSHADE_SHOTS_DIR names a folder (skipped otherwise), best under Xvfb
// (QT_QPA_PLATFORM=xcb). DemoShots runs the recorder on fake capture parts (the panel's "camera"
// is a painted test pattern); DemoCameraShots runs the program's own recorder on a private
// PulseAudio daemon, once with no camera and once with PipeWire's test camera (tests/support/
// PrivatePipeWire.h). Qt Multimedia looks for cameras once per process: run each DemoCameraShots
// test in a process of its own (CTest does; by hand, one --gtest_filter each).
#include "DemoScreenSupport.h"
#include "PrivatePipeWire.h"
#include "PrivatePulse.h"
#include "ScreenTestSupport.h"
#include "Design/Theme.h"
#include "Model/Settings.h"
#include "Player/RecButton.h"
#include "Screens/DemoCam/DemoSettings.h"
#include "Screens/DemoCamPanel.h"
#include "Screens/StudioView.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <QVideoFrame>

#include <cstring>
#include <functional>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class Shots : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        dir = qEnvironmentVariable("RIMSHADE_SHOTS_DIR");
        if (dir.isEmpty())
            GTEST_SKIP() << "set RIMSHADE_SHOTS_DIR to take screenshots";
        QDir().mkpath(dir);
    }
    void save(QWidget& widget, const char* name)
    {
        QTest::qWait(200);
        widget.repaint();
        // Over the stage, as the window shows it.
        QImage image(widget.size(), QImage::Format_ARGB32);
        QPainter painter(&image);
        Theme::paintStage(painter, QRectF(image.rect()));
        widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        ASSERT_TRUE(image.save(dir + "/" + name + ".png"));
    }
    static QVideoFrame testPattern()
    {
        QImage image(640, 360, QImage::Format_RGBA8888);
        QPainter painter(&image);
        const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        for (int i = 0; i < 7; ++i)
            painter.fillRect(QRect(i * 640 / 7, 0, 640 / 7 + 1, 360), bars[i]);
        painter.end();
        QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_RGBA8888));
        frame.map(QVideoFrame::WriteOnly);
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
        frame.unmap();
        return frame;
    }
    void makeTake(const char* name, int bytes, int minutesAgo)
    {
        fs::create_directories(LibraryPaths::takesDir());
        const fs::path file = LibraryPaths::takesDir() / name;
        std::ofstream(file) << std::string(size_t(bytes), 'x');
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
    }

    // The demo-cam panel in a host with the player's margins, so its shadow shows.
    struct PanelHost {
        PanelHost(AppModel& app, std::function<void()> onSettingsChanged)
        {
            auto* layout = new QVBoxLayout(&host);
            layout->setContentsMargins(24, 22, 24, 22);
            panel = new DemoCamPanel(app, std::move(onSettingsChanged));
            layout->addWidget(panel);
            layout->addStretch(1);
            showAt(host, {428, 340});
        }
        QWidget host;
        DemoCamPanel* panel;
    };

    QString dir;
    CountingWorkspace workspace;
};

class DemoShots : public Shots {
protected:
    void SetUp() override
    {
        Shots::SetUp();
        if (!IsSkipped())
            fakes = installFakeRecorder(model());
    }
    FakeRecorderParts fakes;
};

TEST_F(DemoShots, Studio)
{
    {
        StudioView empty(model());
        showAt(empty, {1200, 640});
        save(empty, "studio-1-empty");
    }
    makeTake("Concrete Bloom \u2013 take 2026-12-17 201502.mov", 48200000, 40);
    makeTake("Concrete Bloom \u2013 take 2026-12-17 203110.m4a", 5100000, 20);
    makeTake("A Very Long Song Title That Goes On And On Past The Buttons \u2013 take 2026-12-17 204501.mov",
             120000000, 5);
    DemoRecorder& recorder = model().recorder();
    recorder.start("", "system", false);
    recorder.startTake(TakeContext{"Concrete Bloom", {}, {}, true, false, false, true, 0});
    recorder.stopTake();  // no computer audio captured: the mix fails and says so
    waitUntil([&] { return recorder.status().startsWith("Couldn't"); });
    StudioView view(model());
    showAt(view, {1200, 640});
    save(view, "studio-2-takes-and-status");

    // A desktop without an application for the take.
    workspace.opens = false;
    view.play(view.takes().front());
    settle();
    save(view, "studio-3-nothing-opens-the-take");
}

TEST_F(DemoShots, Panel)
{
    PanelHost host(model(), [] {});
    QWidget& panel = host.host;
    save(panel, "panel-1-no-camera-black");

    DemoRecorder& recorder = model().recorder();
    recorder.start("", "system", true);
    settle();
    save(panel, "panel-2-no-camera-status");

    fakes.startCameraSession(recorder, {"pw-test", "Test camera (PipeWire)"});
    // The no-camera start stopped the session and blanked the picture; a new one, as the player
    // makes when DEMO CAM comes on.
    Settings::shared().setValue("demoVideo", false);
    Settings::shared().setValue("demoVideo", true);
    fakes.capture->showFrame(testPattern());
    settle();
    save(panel, "panel-3-camera");

    recorder.startTake(TakeContext{"Concrete Bloom", {}, {}, true, false, true, true, 0});
    fakes.capture->deliverMedia();
    settle();
    save(panel, "panel-4-recording");

    Settings::shared().setValue("demoVideo", false);
    settle();
    save(panel, "panel-5-audio-only");
}

// The transport's REC in its states, each over the stage and twice its size on screen so the
// outline and glow can be judged: disabled (with its help text, a screen grab for the tooltip),
// idle, STARTING… while the camera's recording has not begun, and recording.
TEST_F(DemoShots, RecButton)
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* button = new RecButton(model().recorder(), [] {});
    layout->addWidget(button, 0, Qt::AlignCenter);
    showAt(host, host.sizeHint());
    const auto shoot = [&](const char* name) {
        save(host, name);
        const QImage shot(dir + "/" + name + ".png");
        ASSERT_TRUE(shot.scaled(shot.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .save(dir + "/" + name + "-2x.png"));
    };
    shoot("rec-1-disabled");
    QToolTip::showText(button->mapToGlobal(button->rect().center()), button->toolTip(), button);
    QTest::qWait(300);
    const QPoint corner = host.mapToGlobal(QPoint(0, 0));
    ASSERT_TRUE(QGuiApplication::primaryScreen()
                    ->grabWindow(0, corner.x(), corner.y(), host.width() + 200, host.height() + 60)
                    .save(dir + "/rec-1b-disabled-help-text.png"));
    QToolTip::hideText();

    DemoRecorder& recorder = model().recorder();
    fakes.startCameraSession(recorder, {"pw-test", "Test camera (PipeWire)"});
    settle();
    shoot("rec-2-idle");

    recorder.startTake(TakeContext{"Concrete Bloom", {}, {}, true, false, true, true, 0});
    settle();
    shoot("rec-3-starting");

    fakes.capture->deliverMedia();
    settle();
    shoot("rec-4-recording");
}

TEST_F(DemoShots, Settings)
{
    {
        DemoSettings form(model(), [] {});
        showAt(form, {360, 420});
        form.adjustSize();
        save(form, "settings-1-first-run");
    }
    fakes.capture->cameraList = {{"c1", "Integrated Camera"}};
    fakes.capture->micList = {{"m1", "Scarlett 2i2 USB"}};
    Settings::shared().setValue("demoSound", "m1");
    Settings::shared().setValue("demoSyncMs", -15.0);
    DemoSettings form(model(), [] {});
    showAt(form, {360, 460});
    form.adjustSize();
    save(form, "settings-2-microphone");

    // The popover as the panel opens it, on a desktop where nothing opens the folder.
    workspace.opens = false;
    DemoCamPanel panel(model(), [] {});
    showAt(panel, {380, 300});
    panel.setShowSettings(true);
    settle();
    QWidget* popover = panel.settingsForm()->window();
    const int before = popover->height();
    panel.settingsForm()->openFolderButton()->click();
    settle();
    EXPECT_GT(popover->height(), before) << "the popover grows to show the note";
    save(*popover, "settings-3-nothing-opens-the-folder");
}


// The program's own recorder (Qt Multimedia, the computer-audio tap, the mixdown) on a private
// PulseAudio daemon with a microphone, and with PipeWire's test camera when `camera`.
class DemoCameraShots : public Shots {
protected:
    void start(bool camera)
    {
        if (qEnvironmentVariableIsEmpty("RIMSHADE_SHOTS_DIR"))
            GTEST_SKIP() << "set RIMSHADE_SHOTS_DIR to take screenshots";
        pulse = std::make_unique<PrivatePulse>(PrivatePulseOptions{.microphone = true});
        if (camera) {
            pipewire = std::make_unique<PrivatePipeWire>();
            ASSERT_TRUE(pipewire->ready());
        }
        Shots::SetUp();
    }
    void SetUp() override {}
    void TearDown() override
    {
        if (pulse)
            Shots::TearDown();
        pipewire.reset();
        pulse.reset();
    }
    // As the player starts the capture: with the stored demo settings.
    void startCapture()
    {
        Settings& settings = Settings::shared();
        model().recorder().start(settings.stringValue("demoCamera"), settings.stringValue("demoSound"),
                                 settings.boolValue("demoVideo"));
        waitUntil([&] { return !model().recorder().starting(); });
    }
    // A take of a few seconds, saved into the takes folder; `during` runs while it records.
    void recordTake(const char* title, int milliseconds, const std::function<void()>& during = {})
    {
        DemoRecorder& recorder = model().recorder();
        Settings& settings = Settings::shared();
        TakeContext take{title, {}, {}, true, false, settings.boolValue("demoVideo"),
                         settings.stringValue("demoSound") == "system", 0};
        const auto before = recorder.lastTake();
        recorder.startTake(take);
        ASSERT_TRUE(waitUntil([&] { return recorder.recordStartedAt().has_value(); }));
        QTest::qWait(milliseconds);
        if (during)
            during();
        recorder.stopTake();
        ASSERT_TRUE(waitUntil([&] { return recorder.lastTake() != before; }, std::chrono::minutes(1))) << recorder.status().toStdString();
    }
    std::unique_ptr<PrivatePulse> pulse;
    std::unique_ptr<PrivatePipeWire> pipewire;
};

TEST_F(DemoCameraShots, NoCamera)
{
    start(false);
    if (IsSkipped())
        return;
    {
        StudioView empty(model());
        showAt(empty, {1200, 640});
        save(empty, "real-studio-1-empty");
    }
    {
        DemoSettings form(model(), [] {});
        showAt(form, {360, 420});
        form.adjustSize();
        save(form, "real-settings-1-first-run");
    }
    PanelHost host(model(), [this] { startCapture(); });
    startCapture();
    save(host.host, "real-panel-1-no-camera");
}

TEST_F(DemoCameraShots, PipeWireCamera)
{
    start(true);
    if (IsSkipped())
        return;
    DemoRecorder& recorder = model().recorder();
    PanelHost host(model(), [this] { startCapture(); });
    startCapture();
    ASSERT_TRUE(recorder.running()) << recorder.status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return host.panel->preview() && host.panel->preview()->showsPicture(); }));
    save(host.host, "real-panel-2-pipewire-camera");

    // The stored settings as on a first run: the camera's picture and the computer's audio.
    recordTake("Concrete Bloom", 1500, [&] { save(host.host, "real-panel-3-recording"); });
    if (HasFatalFailure())
        return;

    Settings& settings = Settings::shared();
    settings.setValue("demoVideo", false);
    startCapture();
    save(host.host, "real-panel-4-audio-only");
    // The band, played to the computer's output while the audio-only take records it.
    const fs::path band = fs::path(pulse->dir()) / "band.wav";
    writeWav(band, 3);
    QProcess player;
    player.start("paplay", {QString::fromStdString(band.string())});
    recordTake("Concrete Bloom", 1500);
    player.waitForFinished(5000);
    if (HasFatalFailure())
        return;

    // The form with the camera and a microphone chosen.
    settings.setValue("demoVideo", true);
    QString mic;
    for (const CaptureDevice& device : recorder.mics())
        mic = device.id;
    ASSERT_FALSE(mic.isEmpty()) << "the private daemon's microphone is listed";
    settings.setValue("demoSound", mic);
    settings.setValue("demoSyncMs", -15.0);
    {
        DemoSettings form(model(), [] {});
        showAt(form, {360, 460});
        form.adjustSize();
        save(form, "real-settings-2-camera-and-microphone");
    }

    StudioView studio(model());
    showAt(studio, {1200, 640});
    save(studio, "real-studio-2-takes-and-status");
}

}  // namespace
