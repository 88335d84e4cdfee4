// Takes: start, stop, the output's reports, and the end of a take with its mix.
#include "Recorder/DemoRecorder.h"

#include "Audio/PathText.h"
#include "Recorder/HostClock.h"

#include <QCoreApplication>
#include <QThread>
#include <QUuid>

namespace {

using std::filesystem::path;

QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void removeQuietly(const std::optional<path>& file)
{
    if (!file)
        return;
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
}

}  // namespace

void DemoRecorder::startTake(const TakeContext& context)
{
    if (!running_ || recording_)
        return;
    std::error_code folderError;
    std::filesystem::create_directories(parts_.scratchFolder, folderError);
    if (folderError) {
        setStatus(QStringLiteral("Recording failed: couldn't create the folder \"%1\": %2")
                      .arg(PathText::toQString(parts_.scratchFolder),
                           QString::fromLocal8Bit(folderError.message().c_str())));
        return;
    }
    context_ = context;
    songStart_.reset();
    recordHostStart_.reset();
    rawFile_.reset();
    computerFile_.reset();
    stopRequested_ = false;
    failure_.reset();
    endedEarly_.reset();
    setStatus(QString());

    if (context.systemAudio) {
        const path file = parts_.scratchFolder / PathText::fromQString("rimshade-mac-" + newUuidText() + ".caf");
        if (const std::optional<QString> error = parts_.computerAudio->start(file)) {
            parts_.computerAudio->stop();
            removeQuietly(file);
            setStatus(*error);
            return;
        }
        computerFile_ = file;
    }
    setRecording(true);
    if (parts_.capture->sessionRunning()) {
        phase_ = TakePhase::waiting;
        rawFile_ = parts_.scratchFolder / PathText::fromQString("rimshade-take-" + newUuidText() + ".mkv");
        parts_.capture->record(*rawFile_);
        mediaTimer_.start();
        return;
    }
    // No session (the computer's audio only): the take is under way now.
    phase_ = TakePhase::recording;
    beginRecording(HostClock::nowSeconds());
}

void DemoRecorder::beginRecording(double hostSeconds)
{
    if (!recordHostStart_)
        recordHostStart_ = hostSeconds;
    setRecordStartedAt(QDateTime::currentDateTime());
    if (onRecordingStarted)
        onRecordingStarted();
}

void DemoRecorder::noteSongStart(double host, double position)
{
    if (recording_ && !songStart_)
        songStart_ = SongStart{host, position};
}

// ---- the output's reports ---------------------------------------------------------------------

void DemoRecorder::onRecordingEntered(double hostSeconds)
{
    // The output says it records before any media (Qt reports it inside record()): the take's
    // zero. Where the file's sound lies from there, its own timestamps say (timestampZeroHost()),
    // so a first sample that came late is a gap, not a shift. An output that had to restart its
    // microphone says so again before any media: the take then starts at the restart.
    if (phase_ == TakePhase::waiting)
        recordHostStart_ = hostSeconds;
}

void DemoRecorder::onMediaStarted()
{
    mediaTimer_.stop();
    if (phase_ != TakePhase::waiting)
        return;
    if (stopRequested_) {
        // Stopped before it began: end the output now that it can be stopped; no playback.
        askOutputToStop();
        return;
    }
    phase_ = TakePhase::recording;
    beginRecording(HostClock::nowSeconds());
}

void DemoRecorder::onRecordingError(const QString& description)
{
    mediaTimer_.stop();
    switch (phase_) {
    case TakePhase::none:
        return;
    case TakePhase::waiting:
        if (!failure_)
            failure_ = description;
        askOutputToStop();
        return;
    case TakePhase::recording:
        endEarly(description);
        return;
    case TakePhase::stopping:
        if (!endedEarly_ && !stopRequested_)
            endedEarly_ = description;
        return;
    }
}

void DemoRecorder::onComputerAudioFailed()
{
    if (phase_ == TakePhase::recording || phase_ == TakePhase::waiting)
        endEarly(parts_.computerAudio->failure().value_or(QString()));
}

// A recording failed (the disk is full, the sound server went): what was written stays, and the
// take ends as a stop ends it.
void DemoRecorder::endEarly(const QString& reason)
{
    if (!endedEarly_)
        endedEarly_ = reason;
    stopTake();
}

void DemoRecorder::onRecordingStopped(const path& file)
{
    // An earlier take's report, late (its stop timed out and this take has begun since), must not
    // end this one.
    if (phase_ == TakePhase::none || !isThisTakesRecording(file))
        return;
    finishTake(file);
}

// The output may report another suffix than it was asked for, or no file at all (which cannot be
// told apart); the name itself is the take's own.
bool DemoRecorder::isThisTakesRecording(const path& file) const
{
    return rawFile_ && (file.empty() || file.stem() == rawFile_->stem());
}

void DemoRecorder::askOutputToStop()
{
    phase_ = TakePhase::stopping;
    parts_.capture->stopRecording();
    stopTimer_.start();
}

// ---- stopping and finishing -------------------------------------------------------------------

void DemoRecorder::stopTake()
{
    if (!recording_ || phase_ == TakePhase::stopping)
        return;
    parts_.computerAudio->stop();
    if (phase_ == TakePhase::waiting) {
        // The output cannot be stopped before its media starts (a stop then may hang); remember
        // the stop and end the output as soon as it reports media or an error.
        stopRequested_ = true;
        stopTimer_.start();
        return;
    }
    if (rawFile_) {
        askOutputToStop();
        return;
    }
    phase_ = TakePhase::stopping;
    QMetaObject::invokeMethod(this, [this] { finishTake(std::nullopt); }, Qt::QueuedConnection);
}

void DemoRecorder::finishTake(const std::optional<path>& reportedRaw)
{
    if (phase_ == TakePhase::none)
        return;
    stopTimer_.stop();
    mediaTimer_.stop();
    phase_ = TakePhase::none;
    if (std::exchange(stopSessionAfterTake_, false))
        parts_.capture->stopSession();
    // A tap stopped by stopTake() stays stopped; one still running (an output error) stops here.
    parts_.computerAudio->stop();
    const std::optional<path> raw = reportedRaw ? reportedRaw : rawFile_;
    // A cut recording may have a different name than asked for, or none at all.
    const std::optional<path> rawOnDisk =
        raw && std::filesystem::exists(*raw) ? raw : std::optional<path>();
    setRecording(false);
    setRecordStartedAt(std::nullopt);

    if (stopRequested_ && !endedEarly_) {
        // Stopped before it began: nothing was played, nothing is kept.
        removeQuietly(raw);
        removeQuietly(computerFile_);
        setStatus(QString());
        return;
    }
    if (failure_ || !context_) {
        removeQuietly(raw);
        removeQuietly(computerFile_);
        setStatus(QStringLiteral("Recording failed: ") + failure_.value_or(QStringLiteral("unknown error")));
        return;
    }

    const TakeContext& ctx = *context_;
    setStatus(mixingText());
    TakeMixdown::Inputs inputs;
    inputs.cameraFile = rawOnDisk;
    inputs.context = ctx;
    if (songStart_ && recordHostStart_)
        inputs.backingOffsetSeconds = songStart_->host - *recordHostStart_ + ctx.syncOffsetSeconds;
    if (const std::optional<double> fileZero = parts_.capture->timestampZeroHost(); fileZero && recordHostStart_)
        inputs.cameraTimestampZeroSeconds = *fileZero - *recordHostStart_;
    inputs.songPositionSeconds = songStart_ ? songStart_->position : 0.0;
    const std::optional<double> firstHost = parts_.computerAudio->firstHostTime();
    if (ctx.systemAudio && computerFile_ && firstHost && parts_.computerAudio->url() == computerFile_) {
        const double zero = recordHostStart_.value_or(*firstHost);
        inputs.computerAudio = TakeMixdown::ComputerAudio{*computerFile_, *firstHost - zero + ctx.syncOffsetSeconds};
    }
    if (ctx.systemAudio && !inputs.computerAudio)
        setStatus(noComputerAudioText());
    mixInBackground(std::move(inputs), rawOnDisk, computerFile_, endedEarly_.value_or(QString()));
}

// Ends a take still under way and has it saved before the program goes on. Nobody turns the
// event loop any more, and the output's stop report and the stop timeout come through it: the
// recorder turns it itself until the take has ended (the stop timer bounds that), then waits for
// the mix and takes in its outcome.
void DemoRecorder::finishTakeBeforeExit()
{
    if (phase_ != TakePhase::none) {
        stopTake();
        if (QCoreApplication::instance() && thread() == QThread::currentThread()) {
            while (phase_ != TakePhase::none)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        } else {
            finishTake(rawFile_);  // a cut recording stays readable
        }
    }
    mixer_.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void DemoRecorder::mixInBackground(TakeMixdown::Inputs inputs, std::optional<path> raw,
                                   std::optional<path> computerFile, QString endedEarly)
{
    mixer_.start([this, inputs = std::move(inputs), raw, computerFile, endedEarly, mix = parts_.mix,
                  scratch = parts_.scratchFolder] {
        std::optional<path> saved;
        QString error;
        try {
            saved = mix(inputs);
        } catch (const TakeMixdown::Error& e) {
            error = e.description;
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        // The recordings go once the take is saved; after a failed mix they are all there is, unless
        // none of them reached the mix (no picture, no computer audio): then they hold nothing.
        const bool nothingRecorded = !inputs.cameraFile && !inputs.computerAudio;
        if (saved || nothingRecorded) {
            removeQuietly(raw);
            removeQuietly(computerFile);
        }
        const auto onDisk = [](const std::optional<path>& file) {
            std::error_code ignored;
            return file && std::filesystem::exists(*file, ignored);
        };
        const bool kept = !saved && (onDisk(raw) || onDisk(computerFile));
        QString status;
        if (saved) {
            status = savedText(*saved);
            if (!endedEarly.isEmpty())
                status += QStringLiteral(" \u2014 the recording stopped early: ") + endedEarly;
        } else {
            status = QStringLiteral("Couldn't save the take: ") + error;
            if (kept)
                status += QStringLiteral(" \u2014 the recording is kept in ") + PathText::toQString(scratch);
        }
        // Posted to the recorder: dropped by Qt if the recorder is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, saved, status] {
                if (saved)
                    setLastTake(QUrl::fromLocalFile(PathText::toQString(*saved)));
                setStatus(status);
            },
            Qt::QueuedConnection);
    });
}
