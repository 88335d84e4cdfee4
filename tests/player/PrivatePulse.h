#pragma once
// A private PulseAudio server for one test process: a 44.1 kHz null sink ("rs_null") whose
// monitor gives back exactly what was played, and a capture of that monitor. Needs no sound
// card; works as root too. The server is found through XDG_RUNTIME_DIR, which is set for this
// process before anything opens a stream, and stopped through its pid file.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

class PrivatePulse {
public:
    PrivatePulse()
    {
        char pattern[] = "/tmp/rimshade-pulse-XXXXXX";
        runtimeDir_ = mkdtemp(pattern);
        chmod(runtimeDir_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        const std::string command = "pulseaudio -D -n --exit-idle-time=-1"
                                    " --load='module-null-sink sink_name=rs_null rate=44100 channels=2'"
                                    " --load=module-native-protocol-unix 2>/dev/null";
        started_ = std::system(command.c_str()) == 0;
    }
    ~PrivatePulse()
    {
        capture_.kill();
        capture_.waitForFinished(2000);
        kill();
        std::filesystem::remove_all(runtimeDir_);
    }
    bool started() const { return started_; }

    // Ends the server as a crash would (SIGKILL).
    void kill()
    {
        std::ifstream pidFile(runtimeDir_ + "/pulse/pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0)
            ::kill(pid, SIGKILL);
    }

    // Starts recording the null sink's monitor as 16-bit stereo at 44.1 kHz.
    bool startCapture()
    {
        capture_.setProgram("parec");
        capture_.setArguments({"-d", "rs_null.monitor", "--raw", "--format=s16le", "--rate=44100",
                               "--channels=2", "--latency-msec=10"});
        QObject::connect(&capture_, &QProcess::readyReadStandardOutput,
                         [this] { captured_ += capture_.readAllStandardOutput(); });
        capture_.start();
        return capture_.waitForStarted(5000);
    }
    int64_t capturedFrames() const { return captured_.size() / 4; }
    // Captured samples, interleaved left, right.
    std::vector<int16_t> samples() const
    {
        std::vector<int16_t> out(capturedFrames() * 2);
        std::memcpy(out.data(), captured_.constData(), out.size() * sizeof(int16_t));
        return out;
    }
    // Runs the event loop until `frames` more frames have been captured (a guard of 20 s keeps a
    // broken server from hanging the test).
    bool waitForMoreFrames(int64_t frames) { return waitUntil([&, goal = capturedFrames() + frames] { return capturedFrames() >= goal; }); }

    static bool waitUntil(const std::function<bool()>& done, int guardMilliseconds = 20000)
    {
        QElapsedTimer guard;
        guard.start();
        while (!done()) {
            if (guard.elapsed() > guardMilliseconds)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

private:
    std::string runtimeDir_;
    bool started_ = false;
    QProcess capture_;
    QByteArray captured_;
};
