#pragma once
// The recorder's seam to the camera and the microphone: device lists, one capture session with
// one recording output, and its live picture. The program uses QtCaptureBackend (Qt Multimedia
// over GStreamer); tests use a fake that "records" a prepared file, because a container has no
// camera and Qt 6.4 cannot record the test camera PipeWire offers.
//
// Main thread only. Every report comes on the main thread, after the call that caused it has
// returned, except where a comment says otherwise.
#include <QList>
#include <QObject>
#include <QString>
#include <QVideoFrame>

#include <filesystem>
#include <functional>
#include <optional>

struct CaptureDevice {
    QString id;    // the device's unique id, as the demo settings store it
    QString name;  // shown in the pickers
    bool operator==(const CaptureDevice&) const = default;
};

class CaptureBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CaptureBackend() override = default;

    virtual QList<CaptureDevice> cameras() const = 0;
    virtual QList<CaptureDevice> microphones() const = 0;

    // Which inputs the session has after configure().
    struct Inputs {
        bool camera = false;
        bool microphone = false;
        bool any() const { return camera || microphone; }
    };
    // Replaces the session's inputs. A camera or microphone id that no device has (the empty id
    // included) falls back to the default device of its kind; none wanted: no input of that kind.
    virtual Inputs configure(const std::optional<QString>& cameraId, const std::optional<QString>& microphoneId) = 0;

    // Starts the session; `done(true)` once it delivers, `done(false)` when it fails or does not
    // start in time. `done` runs exactly once, later, on the main thread.
    virtual void startSession(std::function<void(bool running)> done) = 0;
    // Stops the session without waiting; a recording still running is stopped first.
    virtual void stopSession() = 0;
    virtual bool sessionRunning() const = 0;

    // Starts recording the session into `file` (Matroska). Reports, in this order:
    // recordingEntered (may come inside record() itself), mediaStarted once media is written,
    // recordingStopped once the file is closed; recordingError whenever something fails.
    virtual void record(const std::filesystem::path& file) = 0;
    virtual void stopRecording() = 0;
    // Where the last recording's timestamp 0 lies on the host clock, once its media started; none
    // when the output cannot say (the fake), and the file's first timestamp then counts as the
    // moment recordingEntered reported.
    virtual std::optional<double> timestampZeroHost() const { return std::nullopt; }

signals:
    // The output says it records: the host-clock seconds of that moment (the take's zero). Said
    // again, before any media, when the output had to restart its camera or microphone: its media
    // begins there.
    void recordingEntered(double hostSeconds);
    // The first media reached the file.
    void mediaStarted();
    void recordingError(const QString& description);
    // The file is closed; `file` is where it really is (the output may have changed its suffix).
    void recordingStopped(const std::filesystem::path& file);
    // A picture of the running session, for the previews.
    void frameArrived(const QVideoFrame& frame);
};
