// Screenshots of the studio, the demo-cam panel and its settings, state by state, for a person to
// look at: runs only when RIMSHADE_SHOTS_DIR names a folder (skipped otherwise), best under Xvfb
// (QT_QPA_PLATFORM=xcb). The recorder runs on fake capture parts; the panel's "camera" is a
// test pattern frame.
#include "DemoScreenSupport.h"
#include "ScreenTestSupport.h"
#include "Design/Theme.h"
#include "Model/Settings.h"
#include "Screens/DemoCam/DemoSettings.h"
#include "Screens/DemoCamPanel.h"
#include "Screens/StudioView.h"

#include <QDir>
#include <QVBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVideoFrame>

#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class DemoShots : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        dir = qEnvironmentVariable("RIMSHADE_SHOTS_DIR");
        if (dir.isEmpty())
            GTEST_SKIP() << "set RIMSHADE_SHOTS_DIR to take screenshots";
        QDir().mkpath(dir);
        fakes = installFakeRecorder(model());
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

    QString dir;
    FakeRecorderParts fakes;
    CountingWorkspace workspace;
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
}

TEST_F(DemoShots, Panel)
{
    // In a host with the player's margins, so its shadow shows.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(24, 22, 24, 22);
    auto* inner = new DemoCamPanel(model(), [] {});
    layout->addWidget(inner);
    layout->addStretch(1);
    QWidget& panel = host;
    showAt(panel, {428, 340});
    save(panel, "panel-1-no-camera-black");

    DemoRecorder& recorder = model().recorder();
    recorder.start("", "system", true);
    settle();
    save(panel, "panel-2-no-camera-status");

    fakes.capture->cameraList = {{"pw-test", "Test camera (PipeWire)"}};
    recorder.start("", "system", true);
    fakes.capture->answerStart(true);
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
}

}  // namespace
