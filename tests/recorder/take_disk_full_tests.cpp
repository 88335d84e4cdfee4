// A full disk during a take, in its own program: the recorder runs in a child process, and
// libpulse serves a forked child only when the parent never connected (so the parent plays
// through the pacat command).
#include "Audio/AudioIO.h"
#include "PrivatePulse.h"
#include "PulsePlayer.h"
#include "RealTapRecorder.h"
#include "Recorder/QtCaptureBackend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace {

// Which recording meets the full disk.
struct FullDisk {
    const char* name;
    bool microphone;       // the capture session's recording (QMediaRecorder), else the tap's file
    const char* sink;      // where the parent plays what the child records
    long limitBytes;       // how large a file may grow once the take is under way
    const char* error;     // what the recording reports
    double longestSeconds;  // the kept part is shorter than this
};

const FullDisk fullDisks[] = {
    // 0.4 s of 44.1 kHz float stereo, then no more.
    {"ComputerAudio", false, "rs_null", 140000, "File too large", 1.0},
    // About a second of FLAC in Matroska; GStreamer reports the failed write in its own words.
    {"Microphone", true, "rs_kit", 150000, "Could not write to resource.", 3.0},
};

void PrintTo(const FullDisk& disk, std::ostream* out) { *out << disk.name; }

class TakeDiskFull : public testing::TestWithParam<FullDisk> {};

// The child: records a take and, once it is under way, lets no file grow past the limit
// (SIGXFSZ ignored, so a write fails with EFBIG as on a full disk). Writes what it saw to `report`.
[[noreturn]] void recordOntoAFullDisk(const FullDisk& disk, const std::filesystem::path& folder,
                                      const std::filesystem::path& report)
{
    int argc = 1;
    char name[] = "take_disk_full";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::unique_ptr<CaptureBackend> capture;
    if (disk.microphone)
        capture = std::make_unique<QtCaptureBackend>();
    else
        capture = std::make_unique<FakeCapture>();
    DemoRecorder recorder(realMixParts(folder, std::move(capture), ComputerAudioSource::systemTap()));
    // Limited only once the take is under way: the sound server's shared memory is set up by then.
    recorder.onRecordingStarted = [&] {
        const rlimit limit{rlim_t(disk.limitBytes), rlim_t(disk.limitBytes)};
        std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    recorder.start("", disk.microphone ? "rs_mic" : "system", false);
    waitUntil([&] { return !recorder.starting(); }, std::chrono::seconds(5));
    recorder.startTake(disk.microphone ? microphoneTake("Full disk", {}) : computerAudioTake("Full disk"));
    waitUntil([&] { return recorder.lastTake() || recorder.status().startsWith("Couldn't"); }, std::chrono::seconds(25));
    std::ofstream out(report);
    out << (recorder.recording() ? "recording" : "ended") << "\n" << recorder.status().toStdString() << "\n";
    if (recorder.lastTake())
        out << recorder.lastTake()->toLocalFile().toStdString() << "\n";
    out.close();
    _exit(0);
}

// The disk fills during a take: the recording is cut, the take ends at once, and what was written
// is mixed and saved with a note.
TEST_P(TakeDiskFull, EndsTheTakeAndKeepsWhatWasWritten)
{
    const FullDisk& disk = GetParam();
    PrivatePulse pulse({.microphone = disk.microphone});
    const std::filesystem::path report = pulse.dir() / "report.txt";
    // Forked before this process talks to the sound server: libpulse refuses a connection that a
    // parent opened.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        recordOntoAFullDisk(disk, pulse.dir(), report);
    // What the child records, played by a program of its own so that this process never connects
    // either, and the next case may fork again.
    const std::filesystem::path sound = pulse.dir() / "noise.raw";
    {
        const std::vector<float> samples = noise(30.0, 0.25);  // no encoder makes it small
        std::ofstream(sound, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    const pid_t player = fork();
    ASSERT_GE(player, 0);
    if (player == 0) {
        execlp("pacat", "pacat", "-d", disk.sink, "--raw", "--format=float32le", "--rate=44100", "--channels=2",
               sound.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream in(report);
    std::string state, text, saved;
    std::getline(in, state);
    std::getline(in, text);
    std::getline(in, saved);
    EXPECT_EQ(state, "ended") << "the take ended by itself";
    EXPECT_TRUE(QString::fromStdString(text).startsWith("Saved \u201cFull disk \u2013 take ")) << text;
    EXPECT_TRUE(QString::fromStdString(text).endsWith(QString(" \u2014 the recording stopped early: ") + disk.error))
        << text;
    ASSERT_FALSE(saved.empty());
    const AudioIO::InterleavedAudio kept = AudioIO::decodeInterleaved(saved);
    std::printf("%s: %.2f s kept\n", disk.name, double(kept.frames) / AudioIO::sampleRateHz);
    EXPECT_GT(kept.frames, AudioIO::sampleRateHz / 10) << "what was written is in the take";
    EXPECT_LT(kept.frames, disk.longestSeconds * AudioIO::sampleRateHz) << "and no more";
    for (const auto& entry : std::filesystem::directory_iterator(pulse.dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("rimshade-")) << "the cut recording is gone";
}

INSTANTIATE_TEST_SUITE_P(Recordings, TakeDiskFull, testing::ValuesIn(fullDisks),
                         [](const testing::TestParamInfo<FullDisk>& info) { return std::string(info.param.name); });

}  // namespace
