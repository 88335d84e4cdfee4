// The recorder's state, devices, capture session and previews. Takes: DemoRecorderTakes.cpp.
#include "Recorder/DemoRecorder.h"

#include "Audio/PathText.h"
#include "Recorder/QtCaptureBackend.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

const QString systemSound = QStringLiteral("system");

}  // namespace

DemoRecorder::Parts DemoRecorder::Parts::standard(const std::filesystem::path& takesFolder,
                                                  const std::filesystem::path& scratchFolder)
{
    Parts parts;
    parts.capture = std::make_unique<QtCaptureBackend>();
    parts.computerAudio = ComputerAudioSource::systemTap();
    parts.allowed = [](Permission) { return true; };
    parts.mix = [takesFolder](const TakeMixdown::Inputs& inputs) {
        return TakeMixdown::mixdown(inputs, takesFolder, QDateTime::currentDateTime());
    };
    parts.scratchFolder = scratchFolder;
    return parts;
}

DemoRecorder::DemoRecorder(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts))
{
    // The capture backend lives inside the recorder; the recorder owns it through parts_.
    CaptureBackend* capture = parts_.capture.get();
    connect(capture, &CaptureBackend::recordingEntered, this, &DemoRecorder::onRecordingEntered);
    connect(capture, &CaptureBackend::mediaStarted, this, &DemoRecorder::onMediaStarted);
    connect(capture, &CaptureBackend::recordingError, this, &DemoRecorder::onRecordingError);
    connect(capture, &CaptureBackend::recordingStopped, this, &DemoRecorder::onRecordingStopped);
    connect(capture, &CaptureBackend::frameArrived, this, [this](const QVideoFrame& frame) {
        for (const QPointer<QVideoSink>& sink : std::as_const(previews_))
            if (sink)
                sink->setVideoFrame(frame);
    });
    // The tap reports a failure from its own thread; the take ends on the main thread. Set once,
    // before any recording, and never cleared while the tap's thread may call it.
    parts_.computerAudio->setOnFailure([this] {
        QMetaObject::invokeMethod(this, &DemoRecorder::onComputerAudioFailed, Qt::QueuedConnection);
    });
    stopTimer_.setSingleShot(true);
    stopTimer_.setInterval(parts_.stopTimeoutMs);
    connect(&stopTimer_, &QTimer::timeout, this, [this] { finishTake(rawFile_); });
    mediaTimer_.setSingleShot(true);
    mediaTimer_.setInterval(parts_.mediaTimeoutMs);
    connect(&mediaTimer_, &QTimer::timeout, this, [this] { onRecordingError(noMediaText()); });
    mixer_.setMaxThreadCount(1);
    // As the application quits, the window and whoever watches the recorder still stand and the
    // event loop can still turn: the place to end a take still under way.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DemoRecorder::finishTakeBeforeExit);
}

DemoRecorder::~DemoRecorder()
{
    // Those who watched the recorder may be half gone by now (its owner's later members go first).
    blockSignals(true);
    finishTakeBeforeExit();
    parts_.capture->disconnect(this);
    parts_.capture->stopSession();
    // Once stopped, the tap's thread is gone, and with it every call of the failure callback.
    parts_.computerAudio->stop();
    mixer_.waitForDone();
}

// ---- devices and the session ------------------------------------------------------------------

void DemoRecorder::refreshDevices()
{
    const QList<Device> cameras = parts_.capture->cameras();
    const QList<Device> mics = parts_.capture->microphones();
    if (cameras != cameras_) {
        cameras_ = cameras;
        emit camerasChanged();
    }
    if (mics != mics_) {
        mics_ = mics;
        emit micsChanged();
    }
}

void DemoRecorder::start(const QString& cameraID, const QString& sound, bool video)
{
    const bool microphone = sound != systemSound;
    // The camera is always asked first, and the microphone even after a refused camera.
    const bool cameraAllowed = !video || parts_.allowed(Permission::camera);
    const bool microphoneAllowed = !microphone || parts_.allowed(Permission::microphone);
    if (!cameraAllowed || !microphoneAllowed) {
        setStatus(permissionText(microphone));
        return;
    }
    refreshDevices();
    if (recording_) {
        // A take in progress keeps its session as it is, also one that stop() was to end after it.
        if (std::exchange(stopSessionAfterTake_, false))
            setRunning(true);
        return;
    }

    const CaptureBackend::Inputs inputs =
        parts_.capture->configure(video ? std::optional(cameraID) : std::nullopt,
                                  microphone ? std::optional(sound) : std::nullopt);
    // The platform skips a missing device silently; the drummer would only find out from a take
    // without picture or kit sound.
    QStringList warnings;
    if (video && !inputs.camera)
        warnings << noCameraText();
    if (microphone && !inputs.microphone)
        warnings << noMicrophoneText();
    const QString warning = warnings.join(u' ');
    if (warning != deviceWarning_) {
        if (!warning.isEmpty() || status_ == deviceWarning_)
            setStatus(warning);
        deviceWarning_ = warning;
    }

    if (!inputs.any()) {
        stop();
        // Computer audio only: nothing to run, the recorder is ready as it is. A microphone take
        // with neither camera nor microphone would record nothing, and the drummer would learn it
        // only after playing the take through: not ready, and the warning above says why.
        if (!microphone)
            setRunning(true);
        return;
    }
    const int token = ++startToken_;
    pendingStart_ = token;
    parts_.capture->startSession([this, token](bool active) { sessionReported(token, active); });
}

void DemoRecorder::sessionReported(int token, bool active)
{
    if (token != startToken_) {
        // A start that stop() (or a newer start) overtook: make sure nothing is left running.
        if (!pendingStart_ && !running_)
            parts_.capture->stopSession();
        return;
    }
    pendingStart_ = 0;
    setRunning(active);
    if (!active)
        setStatus(startFailedText());
}

void DemoRecorder::stop()
{
    if (recording_)
        stopTake();
    clearPreviews();
    ++startToken_;
    pendingStart_ = 0;
    // Stopping the session stops its output, which must not be stopped before its media starts
    // (see stopTake()): a take still waiting for media ends first, and the session with it.
    if (phase_ == TakePhase::waiting)
        stopSessionAfterTake_ = true;
    else
        parts_.capture->stopSession();
    setRunning(false);
}

QVideoSink* DemoRecorder::makePreview(QObject* owner)
{
    auto* sink = new QVideoSink(owner);
    previews_.append(QPointer<QVideoSink>(sink));
    return sink;
}

void DemoRecorder::clearPreviews()
{
    for (const QPointer<QVideoSink>& sink : std::as_const(previews_))
        if (sink)
            sink->setVideoFrame(QVideoFrame());
    previews_.clear();
}

// ---- texts ------------------------------------------------------------------------------------

QString DemoRecorder::permissionText(bool microphone)
{
    return QStringLiteral("Rimshade needs camera") + (microphone ? QStringLiteral(" and microphone") : QString())
           + QStringLiteral(" access \u2014 turn it on in your desktop's privacy settings.");
}

QString DemoRecorder::startFailedText() { return QStringLiteral("Couldn't start the camera or microphone."); }
QString DemoRecorder::noCameraText() { return QStringLiteral("No camera found \u2014 takes have no picture."); }
QString DemoRecorder::noMicrophoneText()
{
    return QStringLiteral("No microphone found \u2014 takes have no kit sound.");
}
QString DemoRecorder::mixingText() { return QStringLiteral("Mixing your take\u2026"); }
QString DemoRecorder::noComputerAudioText()
{
    return QStringLiteral("No computer audio was recorded \u2014 check that PulseAudio or PipeWire is running and "
                          "plays to the default output.");
}
QString DemoRecorder::noMediaText()
{
    return QStringLiteral("no picture or sound reached the recording.");
}
QString DemoRecorder::savedText(const std::filesystem::path& take)
{
    return QStringLiteral("Saved \u201c") + PathText::toQString(take.filename()) + QStringLiteral("\u201d");
}

void DemoRecorder::dismissSavedMessage()
{
    if (lastTake_ && status_.startsWith(savedText(PathText::fromQString(lastTake_->toLocalFile()))))
        setStatus(QString());
}

// ---- observable setters -----------------------------------------------------------------------

void DemoRecorder::setRunning(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    emit runningChanged();
}

void DemoRecorder::setRecording(bool recording)
{
    if (recording == recording_)
        return;
    recording_ = recording;
    emit recordingChanged();
}

void DemoRecorder::setRecordStartedAt(std::optional<QDateTime> when)
{
    if (when == recordStartedAt_)
        return;
    recordStartedAt_ = std::move(when);
    emit recordStartedAtChanged();
}

void DemoRecorder::setStatus(const QString& status)
{
    if (status == status_)
        return;
    status_ = status;
    emit statusChanged();
}

void DemoRecorder::setLastTake(const std::optional<QUrl>& take)
{
    if (take == lastTake_)
        return;
    lastTake_ = take;
    emit lastTakeChanged();
}
