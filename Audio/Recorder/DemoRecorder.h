#pragma once
// The window's demo-take recorder, created and owned by AppModel.
//
// Main thread only. This version carries the recorder's observable state and device lists but
// opens no device and asks for no permission: start() only marks the recorder ready and says
// that capture is not available in this build. Each setter notifies only on a real change.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class DemoRecorder : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString id;    // the capture device's unique id, as the demo settings store it
        QString name;  // shown in the pickers
        bool operator==(const Device&) const = default;
    };

    explicit DemoRecorder(QObject* parent = nullptr);

    const QList<Device>& cameras() const { return cameras_; }
    const QList<Device>& mics() const { return mics_; }
    bool running() const { return running_; }
    bool recording() const { return recording_; }
    std::optional<QDateTime> recordStartedAt() const { return recordStartedAt_; }
    const QString& status() const { return status_; }
    std::optional<QUrl> lastTake() const { return lastTake_; }

    // When and where the song started sounding during the take: host-clock seconds
    // (steady_clock, the player's clock) and the song position in seconds.
    struct SongStart {
        double host = 0;
        double position = 0;
        bool operator==(const SongStart&) const = default;
    };
    const std::optional<SongStart>& songStart() const { return songStart_; }
    // Kept only during a take, and only the first one of the take.
    void noteSongStart(double host, double position);
    // Ends the take being recorded; nothing while none is.
    void stopTake();

    // Lists the cameras and microphones the system reports; asks for no permission.
    void refreshDevices();
    // cameraID and sound are the stored "demoCamera" and "demoSound", video "demoVideo".
    void start(const QString& cameraID, const QString& sound, bool video);
    void stop();

signals:
    void camerasChanged();
    void micsChanged();
    void runningChanged();
    void recordingChanged();
    void recordStartedAtChanged();
    void statusChanged();
    void lastTakeChanged();

private:
    void setRunning(bool running);
    void setStatus(const QString& status);

    QList<Device> cameras_;
    QList<Device> mics_;
    bool running_ = false;
    bool recording_ = false;
    std::optional<QDateTime> recordStartedAt_;
    QString status_;
    std::optional<QUrl> lastTake_;
    std::optional<SongStart> songStart_;
};
