#pragma once
// Fakes for the recorder's two seams. FakeCapture plays Qt's capture session as the test drives
// it: configure() finds the devices the test lists, startSession() waits for answerStart(), and
// record() "records" by copying a prepared file (an FFmpeg test pattern with a tone) to where it
// was asked to, then reports RecordingState at once, as Qt 6.4 does inside record(). FakeTap is
// the computer-audio tap with a first-sample time the test chooses.
#include "Recorder/CaptureBackend.h"
#include "Recorder/ComputerAudioSource.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class FakeCapture final : public CaptureBackend {
public:
    QList<CaptureDevice> cameraList;
    QList<CaptureDevice> micList;
    std::filesystem::path recordingFixture;  // copied to each take's file
    double enteredHost = 100.0;              // the host time RecordingState is reported at
    bool stopsWhenAsked = false;             // stopRecording() reports Stopped through the event loop

    // What the recorder asked.
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> configured;
    int sessionStarts = 0;
    int sessionStops = 0;
    int stopRecordings = 0;
    std::optional<std::filesystem::path> recordingTo;
    bool sessionUp = false;

    QList<CaptureDevice> cameras() const override { return cameraList; }
    QList<CaptureDevice> microphones() const override { return micList; }

    Inputs configure(const std::optional<QString>& cameraId, const std::optional<QString>& micId) override
    {
        configured.emplace_back(cameraId, micId);
        return {cameraId && !cameraList.isEmpty(), micId && !micList.isEmpty()};
    }
    void startSession(std::function<void(bool)> done) override
    {
        ++sessionStarts;
        pending_ = std::move(done);
    }
    bool startPending() const { return bool(pending_); }
    // The session's answer to the last startSession().
    void answerStart(bool running)
    {
        sessionUp = running;
        if (auto done = std::exchange(pending_, nullptr))
            done(running);
    }
    void stopSession() override
    {
        ++sessionStops;
        sessionUp = false;
    }
    bool sessionRunning() const override { return sessionUp; }

    void record(const std::filesystem::path& file) override
    {
        recordingTo = file;
        if (!recordingFixture.empty())
            std::filesystem::copy_file(recordingFixture, file, std::filesystem::copy_options::overwrite_existing);
        emit recordingEntered(enteredHost);
    }
    void stopRecording() override
    {
        ++stopRecordings;
        if (stopsWhenAsked)
            QMetaObject::invokeMethod(this, [this] { reportStopped(); }, Qt::QueuedConnection);
    }

    void deliverMedia() { emit mediaStarted(); }
    // The output says again that it records, as after restarting a stalled microphone.
    void reenter(double host) { emit recordingEntered(host); }
    void fail(const QString& text) { emit recordingError(text); }
    void reportStopped() { emit recordingStopped(*recordingTo); }
    // A report of the recording into `file`, however late.
    void reportStopped(const std::filesystem::path& file) { emit recordingStopped(file); }
    void showFrame(const QVideoFrame& frame) { emit frameArrived(frame); }

private:
    std::function<void(bool)> pending_;
};

class FakeTap final : public ComputerAudioSource {
public:
    std::optional<QString> startError;     // start() fails with this
    std::optional<double> firstHost;       // what firstHostTime() says after a start
    std::function<void(const std::filesystem::path&)> writeFile;  // makes the recording
    int starts = 0;
    int stops = 0;
    bool runningNow = false;

    std::optional<QString> start(const std::filesystem::path& file) override
    {
        ++starts;
        if (startError)
            return startError;
        url_ = file;
        first_ = firstHost;
        failure_.reset();
        runningNow = true;
        if (writeFile)
            writeFile(file);
        return std::nullopt;
    }
    void stop() override
    {
        ++stops;
        runningNow = false;
    }
    std::optional<std::filesystem::path> url() const override { return url_; }
    std::optional<double> firstHostTime() const override { return first_; }
    std::optional<QString> failure() const override { return failure_; }
    void setOnFailure(std::function<void()> callback) override { onFailure_ = std::move(callback); }

    // A write fails, as on a full disk; the callback runs as on the tap's thread.
    void failWrite(const QString& reason)
    {
        failure_ = reason;
        if (onFailure_)
            onFailure_();
    }

private:
    std::optional<std::filesystem::path> url_;
    std::optional<double> first_;
    std::optional<QString> failure_;
    std::function<void()> onFailure_;
};
