#pragma once
// The capture session of the program: Qt Multimedia (its GStreamer backend on Linux) with one
// QMediaCaptureSession, a QCamera and a QAudioInput as inputs, one QMediaRecorder writing Matroska
// (H.264 picture, FLAC sound: Qt offers no AAC in Matroska, and a cut Matroska file stays
// readable) and one QVideoSink whose frames go to the recorder's previews.
//
// Main thread only. Nothing of Qt Multimedia is made before the first configure(): creating the
// recorder touches no device and loads no media backend. Qt 6.4 reports RecordingState inside
// record(), before any media, and the first media 0.1 s (a live camera) to 1.4 s (a microphone on
// a busy machine) after it. A duration above zero is Qt's sign that media reached the file; the
// encoders' inputs show it a little sooner.
#include "Recorder/CaptureBackend.h"

#include <QAudioInput>
#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaRecorder>
#include <QTimer>
#include <QVideoSink>

#include <memory>

class QtCaptureBackend final : public CaptureBackend {
    Q_OBJECT
public:
    explicit QtCaptureBackend(QObject* parent = nullptr);
    ~QtCaptureBackend() override;

    // A camera that has not delivered by then counts as failed to start.
    static constexpr int startTimeoutMs = 8000;
    // A recording whose encoders have received nothing by then has lost its input (see
    // restartStalledInput()): a microphone alone, or a camera, which takes longer to start.
    static constexpr int stalledMicrophoneMs = 1500;
    static constexpr int stalledCameraMs = 2000;

    QList<CaptureDevice> cameras() const override;
    QList<CaptureDevice> microphones() const override;
    Inputs configure(const std::optional<QString>& cameraId, const std::optional<QString>& microphoneId) override;
    void startSession(std::function<void(bool running)> done) override;
    void stopSession() override;
    bool sessionRunning() const override;
    void record(const std::filesystem::path& file) override;
    void stopRecording() override;
    std::optional<double> timestampZeroHost() const override { return timestampZeroHost_; }

private:
    struct Session;
    Session& session();
    void reportStart(bool running);
    void onRecorderState(QMediaRecorder::RecorderState state);
    void restartStalledInput();

    std::unique_ptr<Session> session_;
    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<QAudioInput> microphone_;
    bool microphoneStarted_ = false;  // a session with a microphone and no camera runs from its start
    std::function<void(bool)> pendingStart_;
    QTimer startTimeout_;
    bool mediaReported_ = false;
    std::optional<double> timestampZeroHost_;
    QTimer mediaWatch_;
    // From record() until media flows (or the output fails or stops), no picture goes to the
    // previews: the output joining the session rebuilds the camera's stream, and frames queued
    // before that may point at memory the source has taken back. PipeWire's source does (its
    // test camera, Debian 12's gstreamer1.0-pipewire): reading such a frame crashed the program
    // in two runs of three. The previews hold the last picture for that moment.
    bool holdFrames_ = false;
};
