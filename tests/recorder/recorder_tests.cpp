// The recorder's state machine on its two seams: the capture session (starting, ready,
// computer-audio only, refused, failed, overtaken by stop) and every path of a take from start to
// saved, failed, cut short or cancelled. The fake capture "records" an FFmpeg fixture and the
// real mixdown mixes it, so a saved take is a real file.
#include "Audio/PathText.h"
#include "EventLoopWait.h"
#include "MediaFixtures.h"
#include "Recorder/DemoRecorder.h"
#include "Recorder/TakeMixdown.h"
#include "RecorderFakes.h"
#include "tests/audio/ScratchFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QVideoFrameFormat>

#include <fstream>
#include <mutex>
#include <optional>

namespace {

using std::filesystem::path;
using Permission = DemoRecorder::Permission;

// Qt allows one application object per process, so this makes one on the first call only if none
// exists yet. argc and argv are static because QCoreApplication keeps references to them for as
// long as it lives. The object is not deleted, so the event loop that timers and queued signals
// need is there for every test.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "recorder_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Made once for the whole program: a 2-s camera recording (pattern and a tone from 0.1 s), a
// drumless stem and a computer-audio file.
struct Fixtures {
    path folder;
    path camera;
    path drumless;
    path computer;
};
const Fixtures& fixtures()
{
    // The lambda runs once, on the first call, so the FFmpeg work is paid for by the first test
    // that asks and the later ones share the files. They are shared read-only: a test that needs a
    // file in its own folders gets a copy, as the tap's writeFile makes one.
    static const Fixtures made = [] {
        Fixtures f;
        char pattern[] = "/tmp/rs-recorder-fixtures-XXXXXX";
        f.folder = mkdtemp(pattern);
        f.camera = f.folder / "camera.mkv";
        f.drumless = f.folder / "drumless.wav";
        f.computer = f.folder / "computer.caf";
        MediaFixtures::cameraFile(f.camera, 2.0, {0.1});
        MediaFixtures::stemFile(f.drumless, 6.0, 0.0);
        MediaFixtures::computerAudioFile(f.computer, 2.0, 0.1);
        std::atexit([] { std::filesystem::remove_all(fixtures().folder); });
        return f;
    }();
    return made;
}

// What the mix was handed, and a way to make it fail.
struct MixLog {
    // Held by the mix callable while it adds its inputs and by mixCount() and lastMix() while they
    // read them, so a test may look at the log while a mix is under way.
    std::mutex lock;
    std::vector<TakeMixdown::Inputs> inputs;
    // When set, the mix callable throws this text as a TakeMixdown::Error instead of mixing. The
    // inputs are logged first, so a failed mix still counts in mixCount().
    std::optional<QString> failWith;
};

// The tests play the hardware by hand: answerStart(), deliverMedia(), fail() and reportStopped()
// on the fake capture stand for what a camera session would report, and the recorder's answer is
// read from its status, its signals and the mix log. Nothing moves on by itself except the
// timeouts and the mix, which need the event loop, hence waitForMix().
class Recorder : public ::testing::Test {
public:  // the case tables' steps drive the fixture
    void SetUp() override { fresh(); }
    // The recorder goes first because its destruction can still finish a take, which changes the
    // status and so writes to `statuses`. That list is declared after `recorder` and would already
    // be destroyed if this were left to the members' own destruction order.
    void TearDown() override { recorder.reset(); }

    // A new recorder on new fakes and empty folders: each row of a case table starts here.
    // `mediaTimeoutMs`: how long a take waits for its first media, when not the recorder's own.
    void fresh(std::optional<int> mediaTimeoutMs = std::nullopt)
    {
        app();
        // The old recorder must end before its folders are removed: destroying it may stop and mix
        // a take that still reads the scratch files. It also owns the old fakes, so `capture` and
        // `tap` dangle from here until they are set again below.
        recorder.reset();
        std::filesystem::remove_all(scratchFolder());
        std::filesystem::remove_all(takesFolder());
        std::filesystem::create_directories(scratchFolder());
        // A new log, not a cleared one: the mix callable holds its own share of the pointer, so a
        // mix belonging to the previous recorder could only write to the previous log.
        mixes = std::make_shared<MixLog>();
        statuses.clear();
        asked.clear();
        cameraAllowed = microphoneAllowed = true;
        startedCalls = 0;
        DemoRecorder::Parts parts;
        auto fakeCapture = std::make_unique<FakeCapture>();
        auto fakeTap = std::make_unique<FakeTap>();
        // The raw pointers are taken before the fakes are moved into the parts. The recorder owns
        // them from then on, so both pointers are good only until the recorder is reset.
        capture = fakeCapture.get();
        tap = fakeTap.get();
        capture->recordingFixture = fixtures().camera;
        tap->firstHost = 100.0;
        // copy_file() without options fails if the target exists, so this relies on each take
        // giving the tap a file name that is not in use.
        tap->writeFile = [](const path& file) { std::filesystem::copy_file(fixtures().computer, file); };
        parts.capture = std::move(fakeCapture);
        parts.computerAudio = std::move(fakeTap);
        // Notes each request in order before answering it, so a test can check both which
        // permissions were asked for and that none was asked for needlessly.
        parts.allowed = [this](Permission kind) {
            asked.push_back(kind);
            return kind == Permission::camera ? cameraAllowed : microphoneAllowed;
        };
        // Captures the log and the takes folder by value and not `this`, so the mix touches no
        // fixture member and does not depend on which thread runs it.
        parts.mix = [log = mixes, takes = takesFolder()](const TakeMixdown::Inputs& inputs) {
            std::optional<QString> failure;
            {
                // The lock covers only the log entry and the copy of failWith. The real mixdown
                // runs after it is released, so mixCount() does not wait for a whole mix.
                std::lock_guard guard(log->lock);
                log->inputs.push_back(inputs);
                failure = log->failWith;
            }
            if (failure)
                throw TakeMixdown::Error(*failure);
            return TakeMixdown::mixdown(inputs, takes, QDateTime::currentDateTime());
        };
        parts.scratchFolder = scratchFolder();
        // Short, because several tests let this timeout end the take by not sending a Stopped
        // report; each of them waits it out in real time.
        parts.stopTimeoutMs = 50;
        if (mediaTimeoutMs)
            parts.mediaTimeoutMs = *mediaTimeoutMs;
        recorder = std::make_unique<DemoRecorder>(std::move(parts));
        // Keeps the history of status texts, which status() alone would lose: a warning shown
        // during the mix is replaced by the saved text before the test gets to look. The
        // connection has no context object, so it lasts as long as the recorder.
        QObject::connect(recorder.get(), &DemoRecorder::statusChanged,
                         [this] { statuses << recorder->status(); });
        recorder->onRecordingStarted = [this] { ++startedCalls; };
    }

    path takesFolder() const { return scratch.path() / "takes"; }
    path scratchFolder() const { return scratch.path() / "tmp"; }

    TakeContext context(bool computerAudio, bool video = false) const
    {
        TakeContext ctx;
        ctx.title = QStringLiteral("Song");
        ctx.drumlessURL = fixtures().drumless;
        ctx.includeBacking = true;
        ctx.video = video;
        // Only the tap's part of the take depends on this: with true the recorder starts the tap
        // beside whatever the session records, with false the kit sound is left to the session.
        ctx.systemAudio = computerAudio;
        return ctx;
    }

    // A ready session with a camera, or the computer-audio-only mode.
    void ready(bool session)
    {
        // With a session, running() turns true only after answerStart(true); without one, start()
        // reaches it at once. The camera must be listed before start(), or the recorder would fall
        // back to the computer's audio only and leave no session to answer.
        if (session) {
            capture->cameraList = {{"cam0", "Test camera"}};
            recorder->start("", QStringLiteral("system"), true);
            capture->answerStart(true);
        } else {
            recorder->start("", QStringLiteral("system"), false);
        }
        ASSERT_TRUE(recorder->running());
        // Drops the texts from starting up, so that in a test statuses[0] is the first text the
        // take itself caused.
        statuses.clear();
    }

    // Spins the event loop until the take's mix has ended (or until nothing is pending).
    void waitForMix()
    {
        // Two texts mean that a mix is still going: the plain mixing text and the missing-audio
        // warning that replaces it. Waiting only for the first to go would return too early in a
        // take without computer audio. The recording() check covers the time between stopTake()
        // and the end of the take, when the status does not say mixing yet.
        waitUntil([this] {
            return !recorder->recording() && recorder->status() != DemoRecorder::mixingText()
                   && recorder->status() != DemoRecorder::noComputerAudioText();
        });
        // Lets through what was queued together with the last status change, so the checks that
        // follow see the settled state.
        QCoreApplication::processEvents();
    }
    size_t mixCount()
    {
        std::lock_guard guard(mixes->lock);
        return mixes->inputs.size();
    }
    // Needs at least one mix, since back() on an empty vector is undefined. Returns a copy, so the
    // caller can read it after the lock is released.
    TakeMixdown::Inputs lastMix()
    {
        std::lock_guard guard(mixes->lock);
        return mixes->inputs.back();
    }

    // Names only, folders included. A folder that does not exist gives an empty list, because the
    // error_code form of directory_iterator then yields the end iterator instead of throwing.
    std::vector<path> filesIn(const path& folder) const
    {
        std::vector<path> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            found.push_back(entry.path().filename());
        return found;
    }

    ScratchFolder scratch;
    FakeCapture* capture = nullptr;
    FakeTap* tap = nullptr;
    std::shared_ptr<MixLog> mixes = std::make_shared<MixLog>();
    std::unique_ptr<DemoRecorder> recorder;
    QStringList statuses;
    std::vector<Permission> asked;
    bool cameraAllowed = true;
    bool microphoneAllowed = true;
    int startedCalls = 0;
};

// ---- the capture side ---------------------------------------------------------------------------

struct StartCase {
    const char* name;
    bool video;
    QString sound;
    bool haveCamera;
    bool haveMicrophone;
    bool cameraAllowed;
    bool microphoneAllowed;
    std::optional<bool> sessionAnswer;  // none: no session should start
    // Compared as a whole, so the order counts: the camera is asked for before the microphone.
    std::vector<Permission> asked;
    bool running;
    QString status;
};

// Each row sets up devices and permissions, calls start() once and, if a session was expected,
// answers it. The sound is "system" for the computer's audio, an empty string for the default
// microphone, or else a device id.
TEST_F(Recorder, StartsTheSessionOrTheComputerAudioOnlyModeOrSaysWhyNot)
{
    const QString mic = QStringLiteral("mic0");
    // A missing device and a refused permission end differently. With no camera, a "system" start
    // still runs, on the computer's audio alone; with one refusal nothing runs, even if the other
    // device was allowed. permissionText() gets true when the microphone was among the permissions
    // asked for, so "camera refused" expects false with "system" and true with mic0.
    const StartCase cases[] = {
        {"computer audio, no video: nothing to ask or start", false, "system", true, true, true, true, std::nullopt,
         {}, true, ""},
        {"camera and computer audio", true, "system", true, true, true, true, true, {Permission::camera}, true, ""},
        {"microphone only", false, mic, true, true, true, true, true, {Permission::microphone}, true, ""},
        {"camera and default microphone", true, "", true, true, true, true, true,
         {Permission::camera, Permission::microphone}, true, ""},
        {"the session does not start", true, "system", true, true, true, true, false, {Permission::camera}, false,
         DemoRecorder::startFailedText()},
        {"no camera: computer audio only, and says so", true, "system", false, true, true, true, std::nullopt,
         {Permission::camera}, true, DemoRecorder::noCameraText()},
        {"no microphone beside a camera", true, mic, true, false, true, true, true,
         {Permission::camera, Permission::microphone}, true, DemoRecorder::noMicrophoneText()},
        {"a microphone take with no microphone and no camera: nothing to record", false, mic, false, false, true,
         true, std::nullopt, {Permission::microphone}, false, DemoRecorder::noMicrophoneText()},
        {"no camera and no microphone: both said", true, "", false, false, true, true, std::nullopt,
         {Permission::camera, Permission::microphone}, false,
         DemoRecorder::noCameraText() + u' ' + DemoRecorder::noMicrophoneText()},
        {"camera refused", true, "system", true, true, false, true, std::nullopt, {Permission::camera}, false,
         DemoRecorder::permissionText(false)},
        {"microphone refused: the camera text names both", false, mic, true, true, true, false, std::nullopt,
         {Permission::microphone}, false, DemoRecorder::permissionText(true)},
        {"camera refused, microphone still asked", true, mic, true, true, false, true, std::nullopt,
         {Permission::camera, Permission::microphone}, false, DemoRecorder::permissionText(true)},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        capture->cameraList = c.haveCamera ? QList<CaptureDevice>{{"cam0", "Cam"}} : QList<CaptureDevice>{};
        capture->micList = c.haveMicrophone ? QList<CaptureDevice>{{"mic0", "Mic"}} : QList<CaptureDevice>{};
        cameraAllowed = c.cameraAllowed;
        microphoneAllowed = c.microphoneAllowed;
        recorder->start("", c.sound, c.video);
        EXPECT_EQ(asked, c.asked);
        // Both must agree with the row before any answer is given: a session is pending exactly
        // when the row has an answer for it. A row without one has to be settled inside start()
        // itself.
        EXPECT_EQ(capture->startPending(), c.sessionAnswer.has_value());
        EXPECT_EQ(recorder->starting(), c.sessionAnswer.has_value());
        if (c.sessionAnswer) {
            EXPECT_FALSE(recorder->running()) << "running waits for the session";
            capture->answerStart(*c.sessionAnswer);
        }
        EXPECT_FALSE(recorder->starting());
        EXPECT_EQ(recorder->running(), c.running);
        // The warning has to outlive the session's success: in the row with a camera but no
        // microphone the session answers true and the status still says that there is no
        // microphone.
        EXPECT_EQ(recorder->status(), c.status);
        const bool refused = !c.cameraAllowed || !c.microphoneAllowed;
        // One refusal empties the list even if it was for the other device: in the "microphone
        // refused" row a camera is present and cameras() is still empty. Without a refusal the
        // cameras are listed even when no video was wanted, as in the first row.
        EXPECT_EQ(recorder->cameras().isEmpty(), refused || !c.haveCamera) << "devices listed unless refused";
    }
}

// In each pair, camera then microphone, no value means the device is not wanted and an empty
// string means the default one. An id that is not in the lists, such as "mic9", is handed on
// unchanged: the recorder does not swap it for the default, so the fallback is the capture's work.
TEST_F(Recorder, ConfiguresTheWantedDevicesWithFallbackToTheDefault)
{
    capture->cameraList = {{"cam0", "Cam"}};
    capture->micList = {{"mic0", "Mic"}};
    recorder->start("unplugged", QStringLiteral("mic9"), true);
    recorder->start("", QStringLiteral("system"), true);
    recorder->start("cam0", QStringLiteral(""), false);
    using Ids = std::pair<std::optional<QString>, std::optional<QString>>;
    const std::vector<Ids> expected{{QString("unplugged"), QString("mic9")},
                                    {QString(""), std::nullopt},
                                    {std::nullopt, QString("")}};
    EXPECT_EQ(capture->configured, expected);
}

// running() is true before and after the last start, so only the number of signals shows that it
// went down in between: 1 from idle, still 1 when the session replaces the computer-audio mode,
// then 3 when the session is stopped and the mode entered again.
TEST_F(Recorder, ComputerAudioOnlyRestartNotifiesFalseThenTrue)
{
    capture->cameraList = {{"cam0", "Cam"}};
    QSignalSpy running(recorder.get(), &DemoRecorder::runningChanged);
    recorder->start("", QStringLiteral("system"), false);
    EXPECT_EQ(running.count(), 1) << "from idle only the change to true";
    recorder->start("", QStringLiteral("system"), true);
    capture->answerStart(true);
    EXPECT_EQ(running.count(), 1) << "ready stays ready";
    recorder->start("", QStringLiteral("system"), false);
    EXPECT_EQ(running.count(), 3) << "stop() inside the start: false, then true";
    EXPECT_TRUE(recorder->running());
    EXPECT_FALSE(capture->sessionUp);
}

// The first refresh changes both lists from empty to one device, so each signal fires once; the
// second finds the same devices and fires neither. Adding mic1 then moves only the microphone
// count, from 1 to 2, as the two lists are compared separately.
TEST_F(Recorder, ARefreshWithTheSameDevicesNotifiesNobody)
{
    capture->cameraList = {{"cam0", "Cam"}};
    capture->micList = {{"mic0", "Mic"}};
    QSignalSpy cameras(recorder.get(), &DemoRecorder::camerasChanged);
    QSignalSpy mics(recorder.get(), &DemoRecorder::micsChanged);
    recorder->refreshDevices();
    recorder->refreshDevices();
    EXPECT_EQ(cameras.count(), 1);
    EXPECT_EQ(mics.count(), 1);
    capture->micList.append(CaptureDevice{"mic1", "USB mic"});
    recorder->refreshDevices();
    EXPECT_EQ(cameras.count(), 1);
    EXPECT_EQ(mics.count(), 2);
}

TEST_F(Recorder, ASessionThatStartsAfterStopIsStoppedAgain)
{
    capture->cameraList = {{"cam0", "Cam"}};
    recorder->start("", QStringLiteral("system"), true);
    recorder->stop();
    // Counted after stop(), which may stop the session itself; what matters is the one further
    // stop caused by the late answer.
    const int stops = capture->sessionStops;
    capture->answerStart(true);  // the camera comes up late
    EXPECT_FALSE(recorder->running());
    EXPECT_EQ(capture->sessionStops, stops + 1) << "nothing is left running";
    EXPECT_TRUE(recorder->status().isEmpty());
}

// Finding no camera leaves the recorder running on the computer's audio, with the warning as its
// status. The second start() is made from that running state, so the text must be cleared by the
// start and not by a stop() in between.
TEST_F(Recorder, TheNextStartThatFindsTheCameraClearsItsWarning)
{
    recorder->start("", QStringLiteral("system"), true);
    EXPECT_EQ(recorder->status(), DemoRecorder::noCameraText());
    capture->cameraList = {{"cam0", "Cam"}};
    recorder->start("", QStringLiteral("system"), true);
    capture->answerStart(true);
    EXPECT_TRUE(recorder->status().isEmpty());
}

TEST_F(Recorder, PreviewsGetTheSessionsFramesUntilStop)
{
    ready(true);
    QObject owner;
    QVideoSink* first = recorder->makePreview(&owner);
    QVideoSink* second = recorder->makePreview(&owner);
    const QVideoFrame frame(QVideoFrameFormat(QSize(16, 9), QVideoFrameFormat::Format_RGBA8888));
    capture->showFrame(frame);
    EXPECT_EQ(first->videoFrame(), frame);
    EXPECT_EQ(second->videoFrame(), frame);
    {
        QObject gone;
        // The sink belongs to its parent and dies with it at the end of this block. The next thing
        // to reach the previews is stop(), which blanks them, so that too must pass over a sink
        // that is gone.
        recorder->makePreview(&gone);  // freed before the next frame: no harm
    }
    recorder->stop();
    EXPECT_FALSE(first->videoFrame().isValid()) << "a stopped session shows black";
    capture->showFrame(frame);
    EXPECT_FALSE(second->videoFrame().isValid()) << "previews made before a stop stay black";
    // A stop cuts the old previews off for good, but the recorder can still make new ones, and
    // these get the frames shown after it.
    QVideoSink* fresh = recorder->makePreview(&owner);
    capture->showFrame(frame);
    EXPECT_EQ(fresh->videoFrame(), frame);
}

// ---- takes ----------------------------------------------------------------------------------------

enum class Outcome { saved, savedEarly, recordingFailed, cancelled, mixFailed };

// One path of a take. `drive` gets the fixture so that it can act as the user, through the
// recorder, and as the devices, through the fakes. startedCalls is 0 for a take that ended before
// its first media, since playback must not begin for it.
struct TakeCase {
    const char* name;
    bool session;         // a camera session runs (else the computer's audio only)
    bool computerAudio;   // the kit sound is the computer's audio
    std::function<void(Recorder&)> drive;  // what happens after startTake()
    int startedCalls;     // times onRecordingStarted ran
    Outcome outcome;
};

// The rows differ in when the end comes. Before the first media a stop cancels the take and an
// error fails it, and nothing is mixed. After it, both a stop and an error lead to a mix of what
// was written, and the error is added to the saved text. A take without a session has no media to
// wait for, so it counts as recording at once.
TEST_F(Recorder, EveryPathOfATakeEndsInItsOutcome)
{
    const TakeCase cases[] = {
        {"computer audio only: recording at once, stop, saved", false, true,
         [](Recorder& t) { t.recorder->stopTake(); }, 1, Outcome::saved},
        {"session: first media, stop, Stopped, saved", true, false,
         [](Recorder& t) {
             t.capture->deliverMedia();
             t.recorder->stopTake();
             t.capture->reportStopped();
         },
         1, Outcome::saved},
        {"session with computer audio", true, true,
         [](Recorder& t) {
             t.capture->deliverMedia();
             t.recorder->stopTake();
             t.capture->reportStopped();
         },
         1, Outcome::saved},
        {"stop while starting: remembered, the output stopped at its first media", true, true,
         [](Recorder& t) {
             // The stop comes before the media, so the recorder can only remember it. When
             // deliverMedia() arrives it stops the output instead of starting playback, and the
             // Stopped report then ends the take as cancelled, with an empty status.
             t.recorder->stopTake();
             t.capture->deliverMedia();
             t.capture->reportStopped();
         },
         0, Outcome::cancelled},
        {"stop while starting, then an error", true, false,
         [](Recorder& t) {
             // The stop was asked for first, so it decides the outcome: the error that follows
             // does not turn a cancelled take into a failed one.
             t.recorder->stopTake();
             t.capture->fail("Camera unplugged");
             t.capture->reportStopped();
         },
         0, Outcome::cancelled},
        {"an error while starting", true, false,
         [](Recorder& t) {
             t.capture->fail("Camera unplugged");
             t.capture->reportStopped();
         },
         0, Outcome::recordingFailed},
        {"the take file's write fails while recording", true, false,
         [](Recorder& t) {
             t.capture->deliverMedia();
             t.capture->fail("Could not write to resource.");
             t.capture->reportStopped();
         },
         1, Outcome::savedEarly},
        {"the computer-audio file's write fails", false, true, [](Recorder& t) { t.tap->failWrite("Could not write to resource."); },
         1, Outcome::savedEarly},
        {"no Stopped report: the timeout ends the take with what was written", true, false,
         [](Recorder& t) {
             t.capture->deliverMedia();
             t.recorder->stopTake();
         },
         1, Outcome::saved},
        {"the mix fails: the recordings stay", true, false,
         [](Recorder& t) {
             // Set before the media arrives, and so before the mix that reads it can begin.
             t.mixes->failWith = QStringLiteral("No space left on device");
             t.capture->deliverMedia();
             t.recorder->stopTake();
             t.capture->reportStopped();
         },
         1, Outcome::mixFailed},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ready(c.session);
        // Made after ready() and before startTake(), so it counts this take's changes only.
        QSignalSpy recording(recorder.get(), &DemoRecorder::recordingChanged);
        recorder->startTake(context(c.computerAudio));
        EXPECT_TRUE(recorder->recording());
        EXPECT_EQ(recorder->recordStartedAt().has_value(), !c.session) << "waiting for media with a session";
        EXPECT_EQ(startedCalls, c.session ? 0 : 1);
        c.drive(*this);
        waitForMix();

        EXPECT_EQ(startedCalls, c.startedCalls);
        EXPECT_FALSE(recorder->recording());
        EXPECT_FALSE(recorder->recordStartedAt());
        // One change to true and one to false on every path, cancelled and failed takes included.
        // Anything that follows recordingChanged can rely on the pair.
        EXPECT_EQ(recording.count(), 2);
        EXPECT_EQ(tap->runningNow, false) << "the tap always ends with the take";
        const bool saved = c.outcome == Outcome::saved || c.outcome == Outcome::savedEarly;
        EXPECT_EQ(recorder->lastTake().has_value(), saved);
        const auto temporary = filesIn(scratchFolder());
        switch (c.outcome) {
        case Outcome::saved:
            ASSERT_TRUE(recorder->lastTake());
            EXPECT_EQ(recorder->status(),
                      DemoRecorder::savedText(PathText::fromQString(recorder->lastTake()->toLocalFile())));
            EXPECT_TRUE(std::filesystem::exists(PathText::fromQString(recorder->lastTake()->toLocalFile())));
            EXPECT_EQ(statuses.first(), DemoRecorder::mixingText()) << "then the saved text";
            break;
        case Outcome::savedEarly:
            ASSERT_TRUE(recorder->lastTake());
            EXPECT_EQ(recorder->status(),
                      DemoRecorder::savedText(PathText::fromQString(recorder->lastTake()->toLocalFile()))
                          + QStringLiteral(" \u2014 the recording stopped early: Could not write to resource."));
            break;
        case Outcome::recordingFailed:
            EXPECT_EQ(recorder->status(), QStringLiteral("Recording failed: Camera unplugged"));
            EXPECT_EQ(mixCount(), 0u);
            break;
        case Outcome::cancelled:
            EXPECT_EQ(recorder->status(), QString());
            EXPECT_EQ(mixCount(), 0u);
            EXPECT_GE(capture->stopRecordings, 1) << "the output is stopped once it can be";
            break;
        case Outcome::mixFailed:
            EXPECT_EQ(recorder->status(), QStringLiteral("Couldn't save the take: No space left on device \u2014 the "
                                                         "recording is kept in ")
                                              + PathText::toQString(scratchFolder()));
            // These rows' takes without computer audio write one file, the camera's, so one file
            // is all that can remain after a failed mix.
            EXPECT_EQ(temporary.size(), 1u) << "the take file stays";
            break;
        }
        if (c.outcome != Outcome::mixFailed)
            EXPECT_TRUE(temporary.empty()) << "temporary files go: " << (temporary.empty() ? "" : temporary[0]);
    }
}

TEST_F(Recorder, ATakeWhoseMediaNeverStartsFailsAndSaysSo)
{
    // Replaces the recorder from SetUp() with one that gives up on the first media after 50 ms.
    // The stop that follows is not answered either, so the 50-ms stop timeout has to end the take.
    fresh(50);
    ready(true);
    recorder->startTake(context(true, true));
    ASSERT_TRUE(recorder->recording());
    // No media, no error: the output is told to stop, and never says it stopped either.
    ASSERT_TRUE(waitUntil([this] { return !recorder->recording(); }));
    EXPECT_EQ(capture->stopRecordings, 1);
    EXPECT_EQ(recorder->status(), QStringLiteral("Recording failed: ") + DemoRecorder::noMediaText());
    EXPECT_FALSE(recorder->recordStartedAt());
    EXPECT_EQ(startedCalls, 0) << "no playback";
    EXPECT_EQ(mixCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(scratchFolder())) << "the take's files are gone";
    EXPECT_TRUE(recorder->running()) << "the session stays for the next take";
}

// The four refusals share one recorder, so each count carries on from the step before. The tap's
// starts and stops show whether a refused call got as far as touching the sound.
TEST_F(Recorder, DeclinedTakesChangeNothing)
{
    // Not running.
    recorder->startTake(context(true));
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(tap->starts, 0);

    // Already recording: the second is refused, the status stays.
    ready(false);
    recorder->startTake(context(true));
    // Gives the first take some state of its own before the second call, which asks for no
    // computer audio. If that call replaced the context, the systemAudio check on the mix below
    // would fail.
    recorder->noteSongStart(5, 1);
    recorder->startTake(context(false));
    EXPECT_EQ(tap->starts, 1);
    EXPECT_EQ(startedCalls, 1);
    recorder->stopTake();
    waitForMix();
    EXPECT_TRUE(lastMix().context.systemAudio) << "the first take's context was kept";

    // The tap cannot start: its text, no take, no callback.
    tap->startError = QStringLiteral("Couldn't record the computer's audio (sound server, 6).");
    const int stopsBefore = tap->stops;
    recorder->startTake(context(true));
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(recorder->status(), *tap->startError);
    EXPECT_EQ(tap->stops, stopsBefore + 1) << "what it built is torn down";
    // Still 1 from the first take. A take without a session calls back at once when it starts, so
    // the count would be 2 if the failed one had got that far.
    EXPECT_EQ(startedCalls, 1);

    // stopTake() without a take touches nothing, not even the tap.
    recorder->stopTake();
    EXPECT_EQ(tap->stops, stopsBefore + 1);
}

// Times are host-clock seconds and the take's zero is when the output entered its recording state.
// The song lands at 100.5 - 100.0 + 0.12 = 0.62 and the computer's audio at 99.9 - 100.0 + 0.12 =
// 0.02, so the sync offset moves both alike.
TEST_F(Recorder, PlacesTheSongAndTheComputerAudioOnTheTakesTimeline)
{
    ready(true);
    TakeContext ctx = context(true);
    ctx.syncOffsetSeconds = 0.12;
    tap->firstHost = 99.9;
    capture->enteredHost = 100.0;  // RecordingState: the take's zero
    recorder->noteSongStart(1, 1);  // before the take: ignored
    recorder->startTake(ctx);
    capture->deliverMedia();
    recorder->noteSongStart(100.5, 30.0);
    // If this one counted, the song would land at 1.12 and begin at position 31.
    recorder->noteSongStart(101.0, 31.0);  // a second start in the same take: ignored
    recorder->stopTake();
    capture->reportStopped();
    waitForMix();
    const TakeMixdown::Inputs inputs = lastMix();
    ASSERT_TRUE(inputs.backingOffsetSeconds);
    EXPECT_NEAR(*inputs.backingOffsetSeconds, 0.62, 1e-9);
    EXPECT_EQ(inputs.songPositionSeconds, 30.0);
    ASSERT_TRUE(inputs.computerAudio);
    EXPECT_NEAR(inputs.computerAudio->offsetSeconds, 0.02, 1e-9);
    EXPECT_TRUE(inputs.cameraFile);

    // A take whose song never started: no backing, from position 0.
    recorder->startTake(ctx);
    capture->deliverMedia();
    recorder->stopTake();
    capture->reportStopped();
    waitForMix();
    EXPECT_FALSE(lastMix().backingOffsetSeconds);
    // The 30.0 noted in the take before must not carry over into this one.
    EXPECT_EQ(lastMix().songPositionSeconds, 0.0);

    // The output restarted its microphone before any media: its file begins at the restart. A
    // report after media changes nothing.
    recorder->startTake(ctx);
    capture->reenter(100.3);
    capture->deliverMedia();
    // The zero is fixed once media has arrived. With 100.3 as zero the song lands at 100.5 - 100.3
    // + 0.12 = 0.32; taking this later report would give 0.22.
    capture->reenter(100.4);
    recorder->noteSongStart(100.5, 30.0);
    recorder->stopTake();
    capture->reportStopped();
    waitForMix();
    ASSERT_TRUE(lastMix().backingOffsetSeconds);
    EXPECT_NEAR(*lastMix().backingOffsetSeconds, 0.32, 1e-9);
}

TEST_F(Recorder, AComputerAudioTakeWithoutAudioWarnsWhileMixing)
{
    ready(true);
    // No first-sample time stands for a tap that ran but got no sound. The camera recording is
    // still worth keeping, so the take is saved with a warning and the mix is handed no computer
    // audio.
    tap->firstHost.reset();
    recorder->startTake(context(true));
    capture->deliverMedia();
    recorder->stopTake();
    capture->reportStopped();
    waitForMix();
    ASSERT_GE(statuses.size(), 3);
    EXPECT_EQ(statuses[0], DemoRecorder::mixingText());
    EXPECT_EQ(statuses[1], DemoRecorder::noComputerAudioText());
    EXPECT_TRUE(recorder->status().startsWith(QStringLiteral("Saved \u201cSong \u2013 take ")));
    EXPECT_FALSE(lastMix().computerAudio);
    EXPECT_TRUE(filesIn(scratchFolder()).empty()) << "the empty computer-audio file goes too";
}

// With no camera and no computer audio there is nothing to keep: the status must not point at a
// folder holding only an empty file.
TEST_F(Recorder, AComputerAudioOnlyTakeWithoutAudioFailsAndLeavesNothingBehind)
{
    ready(false);
    tap->firstHost.reset();
    recorder->startTake(context(true));
    recorder->stopTake();
    waitForMix();
    EXPECT_FALSE(recorder->lastTake());
    EXPECT_TRUE(recorder->status().startsWith(QStringLiteral("Couldn't save the take: nothing was recorded")))
        << recorder->status().toStdString();
    // Unlike the text of an ordinary mix failure, which ends by naming the folder where the
    // recording is kept.
    EXPECT_FALSE(recorder->status().contains(QStringLiteral("kept"))) << recorder->status().toStdString();
    EXPECT_TRUE(filesIn(scratchFolder()).empty());
}

TEST_F(Recorder, StopEndsATakeFirstAndANewTakeMayStartWhileTheLastMixes)
{
    ready(false);
    recorder->startTake(context(true));
    recorder->stop();
    EXPECT_FALSE(recorder->running());
    waitForMix();
    EXPECT_TRUE(recorder->lastTake());
    EXPECT_TRUE(recorder->status().startsWith(QStringLiteral("Saved")));

    // stop() left the recorder idle, so it has to be started again. This also clears `statuses`,
    // so the count of saved texts below covers only the two takes that follow.
    ready(false);
    recorder->startTake(context(true));
    recorder->stopTake();
    QCoreApplication::processEvents();  // the finish step: now mixing
    recorder->startTake(context(true));
    EXPECT_TRUE(recorder->recording()) << "a new take during the mix";
    recorder->stopTake();
    // The second take's "Saved" can end waitForMix() while the third still mixes: wait for both.
    const auto savedCount = [this] { return statuses.filter(QRegularExpression(QStringLiteral("^Saved"))).size(); };
    waitUntil([&] { return savedCount() >= 2; });
    EXPECT_EQ(savedCount(), 2);
    // One mix from the take that stop() ended and two from the overlapping takes: none is dropped
    // because another was still running.
    EXPECT_EQ(mixCount(), 3u);
}


// ---- a take under way as the program ends, late reports, stop() while starting, the scratch folder

// The window closes during a take: the take is stopped and saved before the program goes on,
// whether the application quits (its event loop has ended) or the recorder is simply destroyed.
struct ExitCase {
    const char* name;
    bool session;
    bool stopReported;  // the output reports Stopped when asked; else only the stop timeout ends it
    bool quitApplication;  // through QCoreApplication::quit(), else by destroying the recorder
};

TEST_F(Recorder, ATakeUnderWayAsTheProgramEndsIsSaved)
{
    const ExitCase cases[] = {
        {"computer audio only, recorder destroyed", false, false, false},
        {"session, Stopped reported, recorder destroyed", true, true, false},
        {"session, no Stopped report, recorder destroyed", true, false, false},
        {"computer audio only, application quits", false, false, true},
        {"session, Stopped reported, application quits", true, true, true},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ready(c.session);
        // With true the fake reports Stopped when the recorder asks it to stop, with no help from
        // the test, which cannot step in while the recorder is being destroyed or the program
        // quits.
        capture->stopsWhenAsked = c.stopReported;
        recorder->startTake(context(true));
        if (c.session)
            capture->deliverMedia();
        // Makes sure that the take is really recording; one still waiting for its media would be
        // cancelled and leave nothing to save.
        ASSERT_TRUE(recorder->recordStartedAt());
        if (c.quitApplication) {
            // Queued and not called directly, because quit() has no effect before exec() is
            // running.
            QTimer::singleShot(0, &app(), &QCoreApplication::quit);
            QCoreApplication::exec();
            EXPECT_FALSE(recorder->recording());
            ASSERT_TRUE(recorder->lastTake()) << recorder->status().toStdString();
            EXPECT_TRUE(recorder->status().startsWith(QStringLiteral("Saved"))) << recorder->status().toStdString();
        }
        // In the destroy rows this is the step under test: it must return only when the take is
        // saved. Afterwards `capture`, `tap` and the status are gone, so the checks use the
        // folders and the mix log, which the fixture keeps alive.
        recorder.reset();
        EXPECT_EQ(filesIn(takesFolder()).size(), 2u) << "the take, beside the mix's scratch folder";
        EXPECT_TRUE(filesIn(scratchFolder()).empty()) << "the recordings are gone";
        EXPECT_EQ(mixCount(), 1u);
    }
}

// Take 1's stop timed out and take 1 was saved without its report; take 2 has begun when the late
// report comes. It is not take 2's: take 2 goes on and ends with its own recording.
TEST_F(Recorder, ALateStopReportOfAnEarlierTakeIsIgnored)
{
    ready(true);
    recorder->startTake(context(false));
    capture->deliverMedia();
    recorder->stopTake();
    waitForMix();
    ASSERT_TRUE(recorder->lastTake()) << "take 1, ended by the stop timeout";
    // A copy, because the fake's recordingTo moves on to the new file when take 2 starts.
    const path firstRecording = *capture->recordingTo;

    recorder->startTake(context(false));
    capture->deliverMedia();
    // The file is what tells the two takes' reports apart, so each take must record to a name of
    // its own.
    ASSERT_NE(*capture->recordingTo, firstRecording);
    capture->reportStopped(firstRecording);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->recording()) << "take 2 goes on";
    EXPECT_EQ(mixCount(), 1u);

    recorder->stopTake();
    capture->reportStopped();
    waitForMix();
    ASSERT_EQ(mixCount(), 2u);
    EXPECT_EQ(lastMix().cameraFile, capture->recordingTo) << "take 2 is mixed from its own recording";
}

// stop() while a take waits for its first media (the REC button says "STARTING…"): the output
// must not be stopped then, and stopping the session stops it. The session goes once the take
// has ended, as a stopTake() at that moment would end it.
TEST_F(Recorder, StopWhileATakeIsStartingStopsTheSessionOnlyAfterTheTake)
{
    ready(true);
    recorder->startTake(context(false));
    // A baseline, so that the checks below count only the stops that come after the take began.
    const int sessionStops = capture->sessionStops;
    recorder->stop();
    // running() turns false at once although the session is still up: the user's stop shows
    // immediately while the real one waits for the take.
    EXPECT_FALSE(recorder->running());
    EXPECT_EQ(capture->sessionStops, sessionStops) << "the session, and its output, stay until the media starts";
    EXPECT_EQ(capture->stopRecordings, 0);

    capture->deliverMedia();
    EXPECT_EQ(capture->stopRecordings, 1) << "the output is stopped once it can be";
    EXPECT_EQ(capture->sessionStops, sessionStops);
    capture->reportStopped();
    waitForMix();
    EXPECT_EQ(capture->sessionStops, sessionStops + 1) << "then the session";
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(recorder->running());
    EXPECT_EQ(mixCount(), 0u) << "nothing was played";
}

// The scratch folder (the takes folder's hidden one, in the program) need not exist: a take makes
// it. One that can't be made says so, and no take starts.
TEST_F(Recorder, ATakeMakesItsScratchFolderOrSaysWhyItCannot)
{
    const struct {
        const char* name;
        bool blocked;  // a file stands where the folder should be
    } cases[] = {{"missing", false}, {"blocked by a file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ready(true);
        // fresh() has just made this folder, so it must go first, both to test a take without it
        // and to make room for the file.
        std::filesystem::remove_all(scratchFolder());
        if (c.blocked)
            std::ofstream(scratchFolder()) << "x";
        recorder->startTake(context(true));
        if (c.blocked) {
            EXPECT_FALSE(recorder->recording());
            EXPECT_TRUE(recorder->status().startsWith(QStringLiteral("Recording failed: couldn't create the folder \"")
                                                      + PathText::toQString(scratchFolder())))
                << recorder->status().toStdString();
            // The folder comes before the devices: when it cannot be made, neither the tap nor the
            // output has been started, so there is nothing to undo.
            EXPECT_EQ(tap->starts, 0);
            EXPECT_FALSE(capture->recordingTo);
            continue;
        }
        ASSERT_TRUE(recorder->recording());
        capture->deliverMedia();
        recorder->stopTake();
        capture->reportStopped();
        waitForMix();
        EXPECT_TRUE(recorder->lastTake()) << recorder->status().toStdString();
        EXPECT_TRUE(filesIn(scratchFolder()).empty());
    }
}

}  // namespace
