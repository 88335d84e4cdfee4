/*
 * Turns the REC control into recorder and engine calls. toggle() either stops the running take or
 * builds a TakeContext from the stored settings and starts a new one, leaving a callback in the
 * recorder that starts playback once recording has begun. That callback shares one flag with the
 * controller, which detach() clears for good.
 */
#include "Player/TakeController.h"

#include "Model/LibraryPaths.h"
#include "Model/Settings.h"
#include "Player/TimeText.h"
#include "Recorder/DemoRecorder.h"

TakeController::TakeController(DemoRecorder& recorder, Engine engine) : recorder_(recorder), engine_(std::move(engine))
{
}

TakeController::~TakeController() { detach(); }

// Callbacks already stored hold the same flag, so they see the change too.
void TakeController::detach() { *attached_ = false; }

TakeContext TakeController::context(const Track& track, const std::filesystem::path& drumless, bool drumsOn)
{
    const Settings& settings = Settings::shared();
    TakeContext ctx;
    ctx.title = track.title;
    ctx.drumlessURL = drumless;
    ctx.drumsURL = LibraryPaths::storedFile(LibraryPaths::stemsDir(), track.drumsFileName);
    ctx.includeBacking = settings.boolValue(QStringLiteral("demoBacking"));
    // The drums the drummer hears when REC goes down are in the take.
    ctx.includeOriginalDrums = settings.boolValue(QStringLiteral("demoOrigDrums")) || drumsOn;
    ctx.video = settings.boolValue(QStringLiteral("demoVideo"));
    ctx.systemAudio = settings.stringValue(QStringLiteral("demoSound")) == QLatin1String("system");
    ctx.syncOffsetSeconds = settings.doubleValue(QStringLiteral("demoSyncMs")) / 1000.0;
    return ctx;
}

void TakeController::toggle(const std::optional<Track>& track, const std::optional<std::filesystem::path>& drumless)
{
    // Checked before the arguments, so a take can be stopped even with no track or drumless file.
    if (recorder_.recording()) {
        engine_.pause();
        recorder_.stopTake();
        return;
    }
    if (!track || !drumless)
        return;
    engine_.pause();
    // Holds the engine's controls and the screen's flag, not the screen.
    recorder_.onRecordingStarted = [engine = engine_, attached = attached_] {
        // Toggling an engine that already plays would stop the song.
        if (!*attached || engine.playing())
            return;
        engine.togglePlayback();
    };
    // The callback must be set by now: a take of computer audio only begins recording straight
    // away.
    recorder_.startTake(context(*track, *drumless, engine_.drumsOn()));
}

QString TakeController::recText(bool recording, const std::optional<QDateTime>& startedAt, const QDateTime& now)
{
    // A start time wins over the flag; 59600 ms becomes 59.6 s and reads 1:00.
    if (startedAt)
        return QStringLiteral("STOP \u00b7 ") + TimeText::mmss(startedAt->msecsTo(now) / 1000.0);
    return recording ? QStringLiteral("STARTING\u2026") : QStringLiteral("REC");
}

QString TakeController::helpText(bool running)
{
    return running ? QStringLiteral("Record a demo take from here")
                   : QStringLiteral("Waiting for the camera / microphone\u2026");
}
