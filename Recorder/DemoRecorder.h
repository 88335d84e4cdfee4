#pragma once
// The window's demo-take recorder, created and owned by AppModel: lists the cameras and
// microphones, runs one capture session (CaptureBackend) with one recording output, owns the
// computer-audio tap, records takes and has them mixed into the takes folder.
//
// Main thread only. The observable fields notify only on a real change. The capture backend and
// the tap report to the main thread; a finished take is mixed on the recorder's own worker
// thread, which also removes the take's temporary files, and only the outcome (status, lastTake)
// comes back. A take under way when the application quits (or the recorder goes) is stopped and
// mixed before the program goes on: the recorder turns the event loop itself for the output's
// stop report, at most for the stop timeout, and waits for the mix. Nothing calls back once the
// recorder is gone.
//
// A take goes: none → waiting (the output was asked to record, no media yet) → recording (media
// flows; `onRecordingStarted` runs) → stopping (the output was asked to stop) → finishing (the
// mix, while `recording` is already false and another take may start). A take without a running
// session (the computer's audio only) goes straight to recording and stops without an output.
#include "Recorder/CaptureBackend.h"
#include "Recorder/ComputerAudioSource.h"
#include "Recorder/TakeContext.h"
#include "Recorder/TakeMixdown.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class DemoRecorder : public QObject {
    Q_OBJECT
public:
    using Device = CaptureDevice;

    enum class Permission { camera, microphone };
    // Everything the recorder reaches outside itself; tests hand in fakes.
    struct Parts {
        std::unique_ptr<CaptureBackend> capture;
        std::unique_ptr<ComputerAudioSource> computerAudio;
        // Asked before a start needs a device; Linux has no per-app permission, so the program's
        // answer is always yes.
        std::function<bool(Permission)> allowed;
        // Mixes a finished take and returns the saved file; throws TakeMixdown::Error. Runs on
        // the recorder's worker thread.
        std::function<std::filesystem::path(const TakeMixdown::Inputs&)> mix;
        // Where the take's recordings are written before the mix, and kept when it fails; made
        // when a take starts.
        std::filesystem::path scratchFolder;
        // A stop that gets no Stopped report within this long ends the take with what was written.
        int stopTimeoutMs = 10000;
        // A take whose output has reported no media this long after it was asked to record has
        // failed (Qt 6.4 has been seen never to start on a camera it previews).
        int mediaTimeoutMs = 10000;

        // Qt Multimedia, the PulseAudio tap, the real mixdown into `takesFolder`; the owner chooses
        // both folders.
        static Parts standard(const std::filesystem::path& takesFolder, const std::filesystem::path& scratchFolder);
    };

    explicit DemoRecorder(Parts parts, QObject* parent = nullptr);
    ~DemoRecorder() override;

    // ---- observable
    const QList<Device>& cameras() const { return cameras_; }
    const QList<Device>& mics() const { return mics_; }
    bool running() const { return running_; }
    bool recording() const { return recording_; }
    std::optional<QDateTime> recordStartedAt() const { return recordStartedAt_; }
    const QString& status() const { return status_; }
    std::optional<QUrl> lastTake() const { return lastTake_; }

    // Run on the main thread each time a take's media really starts flowing; never cleared.
    std::function<void()> onRecordingStarted;

    // ---- the capture side
    // Lists the cameras and microphones; asks for nothing.
    void refreshDevices();
    // Prepares for takes with the stored "demoCamera", "demoSound" and "demoVideo". Returns at
    // once; the outcome shows in `running` and `status` when the session has started.
    void start(const QString& cameraID, const QString& sound, bool video);
    // Ends a take in progress, blanks the previews, stops the session, `running` false.
    void stop();
    // True from start() until its session has reported (tests and the panel's wait).
    bool starting() const { return pendingStart_ != 0; }

    // A new preview of the session: the sink receives the session's frames until stop() (which
    // sends it an empty frame) or until `owner`, its parent, is destroyed.
    QVideoSink* makePreview(QObject* owner);

    // ---- takes
    void startTake(const TakeContext& context);
    void stopTake();
    // When and where the song started sounding during the take: host-clock seconds
    // (HostClock, the player's clock too) and the song position in seconds.
    struct SongStart {
        double host = 0;
        double position = 0;
        bool operator==(const SongStart&) const = default;
    };
    const std::optional<SongStart>& songStart() const { return songStart_; }
    // Kept only during a take, and only the first one of the take.
    void noteSongStart(double host, double position);
    // Clears the status while it is the last take's "Saved …" message: the screens call it once
    // the drummer has moved on from that take (another song, the file gone). Any other message
    // stays, since it still holds.
    void dismissSavedMessage();

    // ---- the texts it shows
    static QString permissionText(bool microphone);
    static QString startFailedText();
    static QString noCameraText();
    static QString noMicrophoneText();
    static QString mixingText();
    static QString noComputerAudioText();
    static QString noMediaText();
    static QString savedText(const std::filesystem::path& take);

signals:
    void camerasChanged();
    void micsChanged();
    void runningChanged();
    void recordingChanged();
    void recordStartedAtChanged();
    void statusChanged();
    void lastTakeChanged();

private:
    enum class TakePhase { none, waiting, recording, stopping };

    void sessionReported(int token, bool active);
    void clearPreviews();

    void onRecordingEntered(double hostSeconds);
    void onMediaStarted();
    void onRecordingError(const QString& description);
    void onRecordingStopped(const std::filesystem::path& file);
    void onComputerAudioFailed();
    bool isThisTakesRecording(const std::filesystem::path& file) const;
    void beginRecording(double hostSeconds);
    void endEarly(const QString& reason);
    void askOutputToStop();
    void finishTake(const std::optional<std::filesystem::path>& raw);
    void finishTakeBeforeExit();
    void mixInBackground(TakeMixdown::Inputs inputs, std::optional<std::filesystem::path> raw,
                         std::optional<std::filesystem::path> computerFile, QString endedEarly);

    void setRunning(bool running);
    void setRecording(bool recording);
    void setRecordStartedAt(std::optional<QDateTime> when);
    void setStatus(const QString& status);
    void setLastTake(const std::optional<QUrl>& take);

    Parts parts_;
    QList<Device> cameras_;
    QList<Device> mics_;
    bool running_ = false;
    bool recording_ = false;
    std::optional<QDateTime> recordStartedAt_;
    QString status_;
    std::optional<QUrl> lastTake_;

    // the session
    int startToken_ = 0;   // the start whose report counts
    int pendingStart_ = 0;  // that start's token while it waits, else 0
    QString deviceWarning_;  // the no-camera / no-microphone text of the last start
    bool stopSessionAfterTake_ = false;  // stop() came while the take's output had no media yet
    QList<QPointer<QVideoSink>> previews_;

    // the take
    TakePhase phase_ = TakePhase::none;
    std::optional<TakeContext> context_;
    std::optional<double> recordHostStart_;
    std::optional<SongStart> songStart_;
    std::optional<std::filesystem::path> rawFile_;       // where the output was asked to record
    std::optional<std::filesystem::path> computerFile_;  // where the tap was asked to record
    bool stopRequested_ = false;       // a stop came while waiting for media
    std::optional<QString> failure_;   // the output failed before media: the take is lost
    std::optional<QString> endedEarly_;  // a write failed while recording: the take is cut
    QTimer stopTimer_;
    QTimer mediaTimer_;

    QThreadPool mixer_;
};
