#pragma once
// A PipeWire server of the test's own with a test camera: PipeWire's built-in test-pattern source
// (SMPTE bars, 320 × 240 at 25 fps) published as the node "rs-testcam", media class Video/Source,
// described as "Rimshade test camera". Qt Multimedia (its GStreamer backend, through
// gstreamer1.0-pipewire) lists it as a camera, previews it and records it; a container has no
// webcam, and v4l2loopback would need a kernel module.
//
// It joins the runtime folder in XDG_RUNTIME_DIR (make the PrivatePulse first: both servers then
// live in that one fresh folder) and must exist before anything of Qt Multimedia is made, which
// looks for cameras once. WirePlumber links the camera to its readers and wants a session bus: a
// private dbus-daemon serves it. Its device monitors (ALSA, V4L2, libcamera, Bluetooth) are off,
// so nothing of the machine's own hardware is touched. Everything it started is stopped, by pid,
// when the object goes, or by a watcher (CrashCleanup) when the test process dies first. Their logs: $XDG_RUNTIME_DIR/pipewire-config/{pipewire,wireplumber}.log.
//
// Why not gst-launch's `pipewiresink mode=provide`: Qt 6.4 previews that source but drops its
// untimestamped frames when recording (media never starts; stopping then hangs), and a second
// reader gets no frames at all.
#include "CrashCleanup.h"
#include "PrivateSessionBus.h"

#include <QProcess>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

class PrivatePipeWire {
public:
    static constexpr const char* cameraName = "Rimshade test camera";

    PrivatePipeWire()
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime)
            return;
        config_ = std::filesystem::path(runtime) / "pipewire-config";
        writeConfig();

        if (bus_.address().isEmpty())
            return;

        start(pipewire_, "pipewire");
        if (!waitFor({"ls", "Core"}, "pipewire-0"))
            return;
        start(wireplumber_, "wireplumber");
        ready_ = waitFor({"ls", "Node"}, "rs-testcam") && waitFor({"ls", "Client"}, "WirePlumber");
    }

    ~PrivatePipeWire()
    {
        for (QProcess* server : {&wireplumber_, &pipewire_}) {
            server->terminate();
            if (!server->waitForFinished(3000))
                server->kill();
            server->waitForFinished(1000);
        }
    }

    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // The server, WirePlumber and the test camera are up.
    bool ready() const { return ready_; }

private:
    void writeConfig()
    {
        std::filesystem::create_directories(config_ / "pipewire" / "pipewire.conf.d");
        std::ofstream(config_ / "pipewire" / "pipewire.conf.d" / "rimshade-test-camera.conf")
            << "context.spa-libs = { videotestsrc = videotestsrc/libspa-videotestsrc }\n"
               "context.objects = [\n"
               "  { factory = spa-node-factory\n"
               "    args = { factory.name = videotestsrc node.name = rs-testcam\n"
               "             node.description = \""
            << cameraName
            << "\"\n"
               "             media.class = Video/Source node.driver = true } }\n"
               "]\n";
        for (const char* part : {"main.lua.d", "bluetooth.lua.d"})
            std::filesystem::create_directories(config_ / "wireplumber" / part);
        std::ofstream(config_ / "wireplumber" / "main.lua.d" / "90-rimshade-tests.lua")
            << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
        std::ofstream(config_ / "wireplumber" / "bluetooth.lua.d" / "90-rimshade-tests.lua")
            << "bluez_monitor.enabled = false\n";
    }

    void start(QProcess& server, const QString& program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config_.string()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        server.setProcessEnvironment(env);
        // Their chatter goes to a log beside the configuration, for a failing test to look at.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setStandardOutputFile(QString::fromStdString((config_ / (program.toStdString() + ".log")).string()));
        server.start(program, {});
        if (server.waitForStarted(5000))
            cleanup_.watch(pid_t(server.processId()));
    }

    // Asks pw-cli until its answer names `wanted` (the server's objects appear one by one).
    static bool waitFor(const QStringList& question, const QString& wanted)
    {
        for (int tries = 0; tries < 100; ++tries) {
            QProcess cli;
            cli.start("pw-cli", question);
            cli.waitForFinished(3000);
            if (QString::fromUtf8(cli.readAllStandardOutput()).contains(wanted))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    CrashCleanup cleanup_;  // goes last, after the servers have been stopped
    std::filesystem::path config_;
    PrivateSessionBus bus_;  // for WirePlumber only
    QProcess pipewire_;
    QProcess wireplumber_;
    bool ready_ = false;
};
