// The real capture session on a camera: PipeWire's test camera on a private PipeWire server, the
// computer's audio on a private PulseAudio daemon, and the recorder with Qt Multimedia, the real
// tap and the real mixdown. The camera is listed, its picture reaches a preview (again after the
// session is stopped and started, as DEMO CAM off and on does, and on through a take), and a take
// records it into a movie whose picture and sound decode. See docs/demo-camera.md.
#include "Audio/PathText.h"
#include "EventLoopWait.h"
#include "MediaFixtures.h"
#include "PrivatePipeWire.h"
#include "PrivatePulse.h"
#include "Recorder/DemoRecorder.h"
#include "Recorder/FrameImage.h"
#include "Recorder/QtCaptureBackend.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QVideoSink>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's recorder, saving into `folder`/takes and keeping its recordings in `folder`.
DemoRecorder::Parts programParts(const fs::path& folder)
{
    return DemoRecorder::Parts::standard(folder / "takes", folder);
}

// Counts the pictures a preview receives, each converted to an image as the demo-cam panel does
// (which reads the frame's memory: a frame the source has taken back would crash here).
struct Preview {
    explicit Preview(DemoRecorder& recorder) : sink(recorder.makePreview(&owner))
    {
        QObject::connect(sink, &QVideoSink::videoFrameChanged, &owner, [this](const QVideoFrame& frame) {
            if (!FrameImage::fromFrame(frame).isNull())
                ++pictures;
        });
    }
    QObject owner;
    QVideoSink* sink;
    int pictures = 0;
};

TEST(CameraTake, ThePipeWireTestCameraIsListedPreviewedAndRecordedIntoAMovie)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "camera_take_tests";
    char* argv[] = {name, nullptr};
    PrivatePulse pulse;  // first: the application looks for its runtime folder
    QGuiApplication app(argc, argv);
    PrivatePipeWire pipewire;
    if (!pipewire.ready())
        GTEST_SKIP() << "PipeWire and its test camera couldn't start (needs pipewire, wireplumber, "
                        "gstreamer1.0-pipewire and dbus: scripts/install-deps.sh)";

    DemoRecorder recorder(programParts(pulse.dir()));
    recorder.refreshDevices();
    QString cameraId;
    for (const CaptureDevice& camera : recorder.cameras())
        if (camera.name == PrivatePipeWire::cameraName)
            cameraId = camera.id;
    ASSERT_FALSE(cameraId.isNull()) << "the test camera is listed";

    // DEMO CAM on, off and on again: each session's preview gets pictures.
    std::unique_ptr<Preview> preview;
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        recorder.start(cameraId, "system", true);
        ASSERT_TRUE(waitUntil([&] { return !recorder.starting(); }, 20s));
        ASSERT_TRUE(recorder.running()) << recorder.status().toStdString();
        EXPECT_EQ(recorder.status(), "");
        preview = std::make_unique<Preview>(recorder);
        EXPECT_TRUE(waitUntil([&] { return preview->pictures >= 10; }, 20s)) << preview->pictures << " pictures";
        if (session == 1) {
            recorder.stop();
            EXPECT_FALSE(preview->sink->videoFrame().isValid()) << "stop() blanks the picture";
        }
    }

    // A take: the recording begins once the camera's pictures reach the file, and ends in a movie.
    TakeContext take;
    take.title = QStringLiteral("Camera take");
    take.video = true;
    take.systemAudio = true;
    int started = 0;
    recorder.onRecordingStarted = [&] { ++started; };
    QElapsedTimer sinceRec;
    sinceRec.start();
    recorder.startTake(take);
    ASSERT_TRUE(recorder.recording()) << recorder.status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return recorder.recordStartedAt().has_value(); }, 10s))
        << "no media reached the file; status: " << recorder.status().toStdString();
    std::printf("media reached the file %lld ms after REC\n", static_cast<long long>(sinceRec.elapsed()));
    EXPECT_EQ(started, 1);
    const int picturesBefore = preview->pictures;
    spin(2s);
    EXPECT_GE(preview->pictures - picturesBefore, 10) << "the preview goes on during the take";
    recorder.stopTake();
    ASSERT_TRUE(waitUntil([&] { return recorder.lastTake().has_value(); }, 60s)) << recorder.status().toStdString();
    const fs::path saved = PathText::fromQString(recorder.lastTake()->toLocalFile());
    EXPECT_EQ(recorder.status(), DemoRecorder::savedText(saved));
    EXPECT_EQ(saved.extension(), ".mov");

    EXPECT_EQ(MediaFixtures::probe(saved, "stream=codec_name,width,height"), "h264,320,240\naac");
    // Every picture decodes; about 25 a second were recorded for about two seconds.
    const std::string pictures = MediaFixtures::probe(saved, "stream=nb_read_frames -count_frames -select_streams v");
    std::printf("%s: %s pictures, %s s\n", saved.filename().c_str(), pictures.c_str(),
                MediaFixtures::probe(saved, "format=duration").c_str());
    EXPECT_GE(std::atoi(pictures.c_str()), 10);
    for (const auto& entry : fs::directory_iterator(pulse.dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("rimshade-")) << entry.path() << " is left";
    recorder.stop();
}

}  // namespace
