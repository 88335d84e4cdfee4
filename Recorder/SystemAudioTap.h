#pragma once
// Records what the computer plays (the monitor of the sound server's default output) into a CAF
// file during a take whose kit sound is the computer's audio, and notes on the host clock when
// its first sample was heard, so the mixdown can place the file on the take's timeline. The file
// covers the whole recording: while the output sleeps (suspended, or idle with nothing to play)
// its monitor delivers nothing, and that time is written as silence, so a take of a quiet
// computer still holds its sound from when it starts to play.
//
// start() and stop() are called on the main thread by DemoRecorder. The sound server's data
// arrives on the tap's own PulseAudio thread (a threaded main loop), which does every file write;
// stop() reads what the server still holds, stops that thread and closes the file, so nothing
// writes after it returns. firstHostTime() and failure() are for the main thread after stop()
// (failure() also while recording: it is set once, before the failure callback runs).
//
// A recording fails when a write fails (the disk is full) or when the sound server drops the
// stream (the server restarted or died): the file then ends where the sound ended, and the
// failure callback runs once on the tap's thread, so the take can end with a note instead of
// going on with silence.
#include "Recorder/CafWriter.h"

#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class SystemAudioTap {
public:
    // A step of start() that failed: the step word and the sound server's error code (-1 when the
    // step succeeded but gave nothing usable).
    struct TapError : std::runtime_error {
        TapError(QString step, int status);
        QString step;
        int status;
        QString description() const;  // "Couldn't record the computer's audio (monitor, 3)."
    };
    // The file could not be created; description() is the system's reason.
    struct FileError : std::runtime_error {
        explicit FileError(QString reason);
        QString reason;
        QString description() const { return reason; }
    };

    // The longest start() keeps the main thread waiting for a server that does not answer (libpulse
    // itself gives up on a reply only after 30 s).
    static constexpr int startTimeoutMs = 5000;

    SystemAudioTap();
    ~SystemAudioTap();  // stops a recording still running
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Starts recording into `file` (created or replaced). Throws TapError or FileError (a server
    // that does not answer within startTimeoutMs: TapError with PA_ERR_TIMEOUT); whatever it built
    // before the failure stays until stop().
    void start(const std::filesystem::path& file);
    // Ends the recording: writes what the server still holds, closes the file. Never fails; safe
    // when idle. url() and firstHostTime() keep their values.
    void stop();

    const std::optional<std::filesystem::path>& url() const { return url_; }
    std::optional<double> firstHostTime() const;
    // Why the current or last recording failed, once it did: the system's write error, or what
    // the sound server said when it dropped the stream.
    std::optional<QString> failure() const;
    // Runs once per recording on the tap's thread when it fails. Set only while no recording runs:
    // the tap's thread reads it without a lock.
    void setOnFailure(std::function<void()> callback);

private:
    struct Server;

    // On the tap's thread, or in stop(), with the main loop locked.
    void readAvailable();
    bool fillSilenceUntil(double hostSeconds, double slack);
    void noteWriteError();
    void noteServerState();
    void noteFailure(QString reason);

    std::unique_ptr<Server> server_;
    CafWriter file_;
    std::optional<std::filesystem::path> url_;
    std::atomic<double> firstHostTime_{-1};  // -1 until the first sample is written
    double startHostTime_ = 0;               // when the stream was asked for
    std::atomic<bool> failed_{false};  // set once per recording, after failure_
    QString failure_;
    std::function<void()> onFailure_;
};
