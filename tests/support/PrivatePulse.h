#pragma once
// A PulseAudio daemon of the test's own: a fresh 0700 runtime folder, a scratch HOME, null sinks
// instead of a sound card. The process's environment points libpulse (and Qt's audio) at it, so
// nothing reaches the machine's own sound server and no sound card is needed; works as root too.
// Make it before anything opens a stream or the application object looks for XDG_RUNTIME_DIR.
// Stopped by its pid file when the object goes, and by a watcher (CrashCleanup) with its runtime
// folder when the test process dies first.
//
//   "rs_null"  the default output, whose monitor gives back exactly what was played (44.1 kHz)
//   "rs_kit"   with `microphone`: a second null sink, and "rs_mic", the default source, remapped
//              from its monitor, which plays the part of a microphone
//
// The capture records "rs_null"'s monitor, for a test that checks what was heard.
#include "CrashCleanup.h"
#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

struct PrivatePulseOptions {
    bool outputSink = true;
    bool microphone = false;
    bool startDaemon = true;  // false: an address nothing answers, as on a computer without a server
};

class PrivatePulse {
public:
    using Options = PrivatePulseOptions;

    explicit PrivatePulse(Options options = {})
    {
        char pattern[] = "/tmp/rs-pulse-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        if (!made)
            return;
        dir_ = made;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // Named outright: with no address, libpulse would go on to the machine's system-wide server
        // or start one of its own when this folder has none.
        setenv("PULSE_SERVER", ("unix:" + (dir_ / "pulse" / "native").string()).c_str(), 1);
        cleanup_ = std::make_unique<CrashCleanup>(dir_);
        if (!options.startDaemon)
            return;

        options_ = options;
        startDaemon();
    }

    ~PrivatePulse()
    {
        if (capture_)
            capture_->disconnect();
        capture_.reset();
        if (const pid_t pid = daemonPid(); pid > 0) {
            ::kill(pid, SIGCONT);  // a frozen server would not end
            ::kill(pid, SIGTERM);
            for (int tries = 0; tries < 100 && ::kill(pid, 0) == 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code error;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, error);
    }

    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool started() const { return started_; }
    // The runtime folder, also a scratch folder the test may write into.
    const std::filesystem::path& dir() const { return dir_; }

    // Ends the server as a crash would (SIGKILL).
    void kill()
    {
        if (const pid_t pid = daemonPid(); pid > 0)
            ::kill(pid, SIGKILL);
    }

    // Starts the server again in the same runtime folder, as a desktop's sound server comes back
    // after it died; a capture must be started again.
    bool restart()
    {
        kill();
        for (int tries = 0; tries < 100 && daemonAlive(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (capture_)
            capture_->disconnect();
        capture_.reset();
        std::error_code error;
        std::filesystem::remove(dir_ / "pulse" / "pid", error);
        startDaemon();
        return started_;
    }

    // Stops the server without ending it (SIGSTOP), as a server that hangs; thaw() lets it go on.
    void freeze()
    {
        if (const pid_t pid = daemonPid(); pid > 0)
            ::kill(pid, SIGSTOP);
    }
    void thaw()
    {
        if (const pid_t pid = daemonPid(); pid > 0)
            ::kill(pid, SIGCONT);
    }

    // Starts recording the output sink's monitor as 16-bit stereo at 44.1 kHz (needs the
    // application object: the capture arrives through the event loop). What an earlier capture
    // recorded is dropped.
    bool startCapture()
    {
        if (capture_)
            capture_->disconnect();
        captured_.clear();
        capture_ = std::make_unique<QProcess>();
        capture_->setProgram("parec");
        capture_->setArguments({"-d", "rs_null.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                "--latency-msec=10"});
        QObject::connect(capture_.get(), &QProcess::readyReadStandardOutput,
                         [this, process = capture_.get()] { captured_ += process->readAllStandardOutput(); });
        capture_->start();
        return capture_->waitForStarted(5000);
    }
    int64_t capturedFrames() const { return captured_.size() / 4; }
    // Captured samples, interleaved left, right.
    std::vector<int16_t> samples() const
    {
        std::vector<int16_t> out(capturedFrames() * 2);
        if (out.empty())
            return out;
        std::memcpy(out.data(), captured_.constData(), out.size() * sizeof(int16_t));
        return out;
    }
    // Turns the event loop until `frames` more frames have been captured.
    bool waitForMoreFrames(int64_t frames)
    {
        return waitUntil([&, goal = capturedFrames() + frames] { return capturedFrames() >= goal; });
    }

private:
    void startDaemon()
    {
        std::string command = "pulseaudio -D -n --exit-idle-time=-1 --log-target=stderr --log-level=error";
        if (options_.outputSink)
            command += " -L 'module-null-sink sink_name=rs_null rate=44100 channels=2'";
        if (options_.microphone)
            command += " -L 'module-null-sink sink_name=rs_kit rate=44100 channels=2'"
                       " -L 'module-remap-source source_name=rs_mic master=rs_kit.monitor'";
        command += " -L module-native-protocol-unix 2>/dev/null";
        started_ = std::system(command.c_str()) == 0;
        EXPECT_TRUE(started_) << command;
        cleanup_->watch(daemonPid());
        if (options_.outputSink)
            std::system("pactl set-default-sink rs_null >/dev/null 2>&1");
        if (options_.microphone)
            std::system("pactl set-default-source rs_mic >/dev/null 2>&1");
        for (int tries = 0; tries < 100 && std::system("pactl info >/dev/null 2>&1") != 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    bool daemonAlive() const
    {
        const pid_t pid = daemonPid();
        return pid > 0 && ::kill(pid, 0) == 0;
    }

    pid_t daemonPid() const
    {
        if (dir_.empty())
            return 0;
        std::ifstream pidFile(dir_ / "pulse" / "pid");
        pid_t pid = 0;
        return pidFile >> pid ? pid : 0;
    }

    std::filesystem::path dir_;
    Options options_;
    std::unique_ptr<CrashCleanup> cleanup_;  // goes after the daemon has been stopped
    bool started_ = false;
    std::unique_ptr<QProcess> capture_;
    QByteArray captured_;
};
