// A full disk during a take, in its own program: the recorder runs in a child process, and
// libpulse serves a forked child only when the parent never connected.
#include "Audio/AudioIO.h"
#include "PrivatePulse.h"
#include "PulsePlayer.h"
#include "RealTapRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace {

// The disk fills during a take: the recorder runs in a child process whose files may not grow past
// a limit (SIGXFSZ ignored, so a write fails with EFBIG as on a full disk). The tap's file is cut,
// the take ends at once, and what was written is mixed and saved with a note.
TEST(TakeEndToEnd, AFullDiskEndsTheTakeAndKeepsWhatWasWritten)
{
    PrivatePulse pulse;
    const std::filesystem::path report = pulse.dir() / "report.txt";
    // Forked before this process talks to the sound server: libpulse refuses a connection that a
    // parent opened.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int argc = 1;
        char name[] = "take_disk_full";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        DemoRecorder recorder(realTapParts(pulse.dir(), ComputerAudioSource::systemTap()));
        recorder.start("", "system", false);
        recorder.startTake(computerAudioTake("Full disk"));
        // Limited once the sound server's shared memory is set up: 0.4 s of 44.1 kHz float
        // stereo, then no more.
        const rlimit limit{140000, 140000};
        std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        QElapsedTimer clock;
        clock.start();
        while (!recorder.lastTake() && !recorder.status().startsWith("Couldn't") && clock.elapsed() < 8000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::ofstream out(report);
        out << (recorder.recording() ? "recording" : "ended") << "\n" << recorder.status().toStdString() << "\n";
        if (recorder.lastTake())
            out << recorder.lastTake()->toLocalFile().toStdString() << "\n";
        out.close();
        _exit(0);
    }
    PulsePlayer player("rs_null");
    ASSERT_TRUE(player.ok());
    player.play(sineTone(440, 5.0, 0.25));  // keeps the monitor busy while the child records
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream in(report);
    std::string state, text, saved;
    std::getline(in, state);
    std::getline(in, text);
    std::getline(in, saved);
    EXPECT_EQ(state, "ended") << "the take ended by itself";
    EXPECT_TRUE(QString::fromStdString(text).startsWith("Saved \u201cFull disk \u2013 take ")) << text;
    EXPECT_TRUE(QString::fromStdString(text).endsWith(" \u2014 the recording stopped early: File too large")) << text;
    ASSERT_FALSE(saved.empty());
    const AudioIO::InterleavedAudio kept = AudioIO::decodeInterleaved(saved);
    EXPECT_GT(kept.frames, AudioIO::sampleRateHz / 10) << "what was written is in the take";
    EXPECT_LT(kept.frames, AudioIO::sampleRateHz) << "and no more";
}

}  // namespace
