#pragma once
// A PulseAudio daemon of the test's own: a fresh 0700 runtime folder, a scratch HOME, null sinks
// instead of a sound card. The process's environment points libpulse (and Qt's audio) at it, so
// nothing reaches the machine's own sound server. Stopped by its pid file when the object goes.
//
//   "rs_null"  the default output, whose monitor is the computer's audio (44.1 kHz, bit-exact)
//   "rs_kit"   with `microphone`: a second null sink, and "rs_mic", a source remapped from its
//              monitor, which plays the part of a microphone
#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

struct PrivatePulseOptions {
    bool outputSink = true;
    bool microphone = false;
    bool startDaemon = true;  // false: an empty runtime folder, as on a computer without one
};

class PrivatePulse {
public:
    using Options = PrivatePulseOptions;

    explicit PrivatePulse(Options options = {})
    {
        char pattern[] = "/tmp/rs-pulse-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        dir_ = made ? made : "/tmp";
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        unsetenv("PULSE_SERVER");
        if (!options.startDaemon)
            return;

        std::string command = "pulseaudio -D -n --exit-idle-time=-1 --log-target=stderr --log-level=error";
        if (options.outputSink)
            command += " -L 'module-null-sink sink_name=rs_null rate=44100 channels=2'";
        if (options.microphone)
            command += " -L 'module-null-sink sink_name=rs_kit rate=44100 channels=2'"
                       " -L 'module-remap-source source_name=rs_mic master=rs_kit.monitor'";
        command += " -L module-native-protocol-unix 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        if (options.outputSink)
            std::system("pactl set-default-sink rs_null >/dev/null 2>&1");
        if (options.microphone)
            std::system("pactl set-default-source rs_mic >/dev/null 2>&1");
        for (int tries = 0; tries < 100 && std::system("pactl info >/dev/null 2>&1") != 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    ~PrivatePulse()
    {
        std::ifstream pidFile(dir_ / "pulse" / "pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0) {
            kill(pid, SIGTERM);
            for (int tries = 0; tries < 100 && kill(pid, 0) == 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }

    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};
