// The processing queue, its one-at-a-time worker and re-transcription of a ready track.
// Everything here runs on the main thread except the bodies handed to inBackground().
#include "Model/AppError.h"
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"

#include <cmath>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const QString kProcessingFailed = QStringLiteral("Processing failed");

// The files one run writes, removed again when their track was deleted meanwhile.
void removeRunOutputs(const QUuid& id)
{
    std::error_code ec;
    for (const fs::path& file : {LibraryPaths::drumsStem(id), LibraryPaths::drumlessStem(id),
                                 LibraryPaths::notesFile(id), LibraryPaths::beatsFile(id)})
        fs::remove(file, ec);
}

}  // namespace

struct AppModel::Run {
    QUuid id;
    fs::path song;
    std::function<void()> done;  // hands the worker back to the queue
};

template <typename Result>
void AppModel::inBackground(std::function<Result()> work, std::function<void(Result)> done,
                            std::function<void(std::string diagnostic, QString description)> failed)
{
    // The destructor waits for the pool, so `this` outlives every posted result.
    workers_.start([this, work = std::move(work), done = std::move(done), failed = std::move(failed)] {
        auto post = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
        try {
            Result result = work();
            post([done, result] { done(result); });
        } catch (const AppError& e) {
            post([failed, d = std::string(e.what()), text = e.description()] { failed(d, text); });
        } catch (const std::exception& e) {
            post([failed, d = std::string(e.what())] { failed(d, {}); });
        } catch (...) {
            post([failed] { failed("unknown", {}); });
        }
    });
}

int64_t AppModel::difficulty(size_t noteCount, std::optional<double> durationSeconds)
{
    const double rate = durationSeconds && *durationSeconds >= 1.0 ? noteCount / *durationSeconds
                                                                   : static_cast<double>(noteCount);
    return rate < 4 ? 1 : rate < 8 ? 2 : 3;
}

void AppModel::enqueueProcessing(const Track& given)
{
    const QUuid id = given.id;  // `given` may be the library's own record, which the edit changes
    auto current = track(id);
    if (!current || current->state != Track::State::unprocessed)
        return;
    mutate(id, [](Track& t) {
        t.state = Track::State::queued;
        t.processingProgress = 0;
        t.statusMessage = QStringLiteral("Queued…");
    });
    processingQueue_.push_back(id);
    emit processingQueueChanged();
    startWorker();
}

void AppModel::cancelQueued(QUuid id)
{
    if (std::find(processingQueue_.begin(), processingQueue_.end(), id) == processingQueue_.end())
        return;
    std::erase(processingQueue_, id);
    emit processingQueueChanged();
    mutate(id, [](Track& t) {
        t.state = Track::State::unprocessed;
        t.processingProgress = 0;
        t.statusMessage.clear();
    });
}

void AppModel::startWorker()
{
    if (workerRunning_)
        return;
    workerRunning_ = true;
    QMetaObject::invokeMethod(this, [this] { workerStep(); }, Qt::QueuedConnection);
}

void AppModel::workerStep()
{
    if (processingQueue_.empty()) {
        workerRunning_ = false;
        releaseMemoryWhenIdle();
        return;
    }
    const QUuid id = processingQueue_.front();
    processingQueue_.pop_front();
    emit processingQueueChanged();
    // The next step goes through the event loop: a run can end before runPipeline returns (a
    // missing song or weights file), and thousands of such runs would otherwise nest on the stack.
    runPipeline(id, [this] { QMetaObject::invokeMethod(this, [this] { workerStep(); }, Qt::QueuedConnection); });
}

void AppModel::releaseMemoryWhenIdle()
{
    // Between two songs the next run reuses what the last one freed; only an idle queue gives it
    // back. Off the main thread: handing back gigabytes takes a moment.
    if (workerRunning_ || !steps_.releaseMemory)
        return;
    workers_.start([release = steps_.releaseMemory] { release(); });
}

void AppModel::runPipeline(const QUuid& id, std::function<void()> done)
{
    mutate(id, [](Track& t) {
        t.state = Track::State::processing;
        t.processingProgress = 0;
    });
    auto current = track(id);
    if (!current)
        return done();
    auto song = LibraryPaths::storedFile(LibraryPaths::audioDir(), current->audioFileName);
    if (!song) {
        mutate(id, [](Track& t) {
            t.state = Track::State::unprocessed;
            t.processingProgress = 0;
            t.statusMessage = kProcessingFailed;
        });
        return done();
    }
    auto run = std::make_shared<Run>(Run{id, *song, std::move(done)});

    std::error_code ec;
    fs::create_directories(LibraryPaths::stemsDir(), ec);
    if (ec)
        return failRun(run, "fileError(create " + LibraryPaths::stemsDir().string() + ": " + ec.message() + ")", {});
    if (!fs::exists(LibraryPaths::weightsFile(), ec))
        mutate(id, [](Track& t) { t.statusMessage = QStringLiteral("First run: downloading the drum model (84 MB)…"); });
    mutate(id, [](Track& t) { t.stageIndex = 1; });

    downloader_.ensureModel([this, run](const ModelDownloader::Outcome& outcome) {
        if (outcome.error)
            return failRun(run, outcome.error->what(), outcome.error->description());
        runSeparation(run);
    });
}

void AppModel::runSeparation(std::shared_ptr<Run> run)
{
    if (!track(run->id)) {
        // Deleted while the weights were fetched: nothing to separate for.
        removeRunOutputs(run->id);
        return run->done();
    }
    mutate(run->id, [](Track& t) { t.statusMessage = QStringLiteral("Splitting the stems…"); });
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    separatingId_ = run->id;
    separationCancel_ = cancel;
    const SeparationJob job{run->song, LibraryPaths::weightsFile().string(), LibraryPaths::drumsStem(run->id),
                            LibraryPaths::drumlessStem(run->id), cancel};
    const QUuid id = run->id;
    // Each posted report is queued before the run's result, so all of them are applied, in order,
    // before the run moves on. The engine reports about 45 times a segment; its step texts go to
    // the log, while the track keeps showing its stage text.
    const ProcessingSteps::Progress progress = [this, id](double fraction, const std::string& message) {
        if (!message.empty())
            printConsoleLine("Rimshade: separating — " + message);
        QMetaObject::invokeMethod(this, [this, id, fraction] { paceProgress(id, fraction); }, Qt::QueuedConnection);
    };
    progressThrottle_ = ProgressThrottle();
    const auto finished = [this, cancel, id] {
        if (separationCancel_ != cancel)
            return;
        progressTimer_.stop();
        if (const std::optional<double> last = progressThrottle_.takeHeld())
            setProgress(id, *last);
        separatingId_.reset();
        separationCancel_.reset();
    };
    inBackground<bool>(
        [separate = steps_.separate, job, progress] {
            separate(job, progress);
            return true;
        },
        [this, run, finished](bool) {
            finished();
            runTranscription(run);
        },
        [this, run, finished](std::string diagnostic, QString description) {
            finished();
            failRun(run, diagnostic, description);
        });
}

void AppModel::paceProgress(QUuid id, double fraction)
{
    // A screen shows at most about 30 changes a second; the fraction held back meanwhile is shown
    // when that time is over, so the bar never stops short of where the run is.
    if (separatingId_ != id)
        return;
    if (progressThrottle_.admit(fraction))
        return setProgress(id, fraction);
    if (!progressTimer_.isActive())
        progressTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(progressThrottle_.untilNextPass()));
}

void AppModel::showHeldProgress()
{
    if (!separatingId_)
        return;
    if (const std::optional<double> held = progressThrottle_.takeHeld())
        setProgress(*separatingId_, *held);
}

void AppModel::cancelSeparationOf(const QUuid& id)
{
    if (separationCancel_ && separatingId_ == id)
        *separationCancel_ = true;
}

void AppModel::runTranscription(std::shared_ptr<Run> run)
{
    if (!track(run->id)) {
        removeRunOutputs(run->id);
        return run->done();
    }
    mutate(run->id, [](Track& t) {
        t.stageIndex = 2;
        t.statusMessage = QStringLiteral("Finding every hit…");
    });
    inBackground<TranscriptionResult>(
        [transcribe = steps_.transcribe, job = TranscriptionJob{run->song, closing_}] { return transcribe(job); },
        [this, run](TranscriptionResult result) { finishRun(run, result); },
        [this, run](std::string diagnostic, QString description) { failRun(run, diagnostic, description); });
}

void AppModel::finishRun(std::shared_ptr<Run> run, const TranscriptionResult& result)
{
    const QUuid id = run->id;
    mutate(id, [](Track& t) {
        t.stageIndex = 3;
        t.statusMessage = QStringLiteral("Writing the tab…");
    });
    try {
        writeNotesAndBeats(id, result.notes, result.beatTimesSeconds);
    } catch (const std::exception& e) {
        const auto* appError = dynamic_cast<const AppError*>(&e);
        return failRun(run, e.what(), appError ? appError->description() : QString());
    }
    if (auto current = track(id)) {
        const int64_t level = difficulty(result.notes.size(), current->durationSeconds);
        mutate(id, [&](Track& t) {
            t.state = Track::State::ready;
            t.processingProgress = 1;
            t.stageIndex = 4;
            t.drumsFileName = LibraryPaths::toQString(LibraryPaths::drumsStem(id).filename());
            t.drumlessFileName = LibraryPaths::toQString(LibraryPaths::drumlessStem(id).filename());
            t.notesFileName = LibraryPaths::toQString(LibraryPaths::notesFile(id).filename());
            t.bpm = result.bpm;
            t.difficulty = level;
            t.statusMessage.clear();
        });
        save();
    } else {
        removeRunOutputs(id);
    }
    run->done();
}

void AppModel::failRun(std::shared_ptr<Run> run, const std::string& diagnostic, const QString& description)
{
    printFailureLine("processing", diagnostic);
    if (track(run->id))
        mutate(run->id, [&](Track& t) {
            t.state = Track::State::unprocessed;
            t.processingProgress = 0;
            t.statusMessage = description.isEmpty() ? kProcessingFailed : description;
        });
    else
        removeRunOutputs(run->id);  // the stems of a deleted track would never be cleaned up
    run->done();
}

void AppModel::setProgress(QUuid id, double fraction)
{
    const double clamped = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
    mutate(id, [&](Track& t) { t.processingProgress = clamped; });
}

void AppModel::writeNotesAndBeats(const QUuid& id, const std::vector<NoteEvent>& notes,
                                  const std::vector<double>& beatTimesSeconds)
{
    // Encode both before touching the disk, and put the old notes back if the beats fail, so the
    // chart never pairs new notes with old beats.
    const QByteArray notesBytes = LibraryJson::encodeNotes(notes);
    const QByteArray beatsBytes = LibraryJson::encodeBeats(beatTimesSeconds);
    const fs::path notesFile = LibraryPaths::notesFile(id);
    const std::optional<QByteArray> oldNotes = LibraryJson::readFile(notesFile);
    LibraryJson::writeAtomically(notesFile, notesBytes);
    try {
        LibraryJson::writeAtomically(LibraryPaths::beatsFile(id), beatsBytes);
    } catch (...) {
        std::error_code ec;
        if (oldNotes) {
            try {
                LibraryJson::writeAtomically(notesFile, *oldNotes);
            } catch (...) {
            }
        } else {
            fs::remove(notesFile, ec);
        }
        throw;
    }
}

void AppModel::reprocessTranscription(const Track& requested)
{
    const Track given = requested;  // may be the library's own record, which the edits below change
    const QUuid id = given.id;
    // A queued or running track is already on its way to a new chart; starting another run would
    // reset it and could queue its id twice.
    if (auto current = track(id);
        current && (current->state == Track::State::queued || current->state == Track::State::processing))
        return;
    const auto song = LibraryPaths::storedFile(LibraryPaths::audioDir(), given.audioFileName);
    std::error_code ec;
    if (!song || !given.drumsFileName || !fs::exists(*song, ec)) {
        // Nothing to transcribe from: run the whole pipeline again.
        mutate(id, [](Track& t) {
            t.state = Track::State::unprocessed;
            t.processingProgress = 0;
        });
        enqueueProcessing(given);
        setRoute(Route::processing(id));
        return;
    }
    mutate(id, [](Track& t) {
        t.state = Track::State::processing;
        t.stageIndex = 2;
        t.statusMessage = QStringLiteral("Re-writing the tab…");
    });
    auto backToReady = [this, id](const std::string& diagnostic) {
        printFailureLine("reprocess", diagnostic);
        mutate(id, [](Track& t) {
            t.state = Track::State::ready;
            t.statusMessage.clear();
        });
    };
    auto finish = [this, id, backToReady](const TranscriptionResult& result) {
        try {
            writeNotesAndBeats(id, result.notes, result.beatTimesSeconds);
        } catch (const std::exception& e) {
            return backToReady(e.what());
        }
        auto current = track(id);
        if (!current) {
            removeRunOutputs(id);  // deleted meanwhile; only notes and beats were written
            return;
        }
        const int64_t level = difficulty(result.notes.size(), current->durationSeconds);
        mutate(id, [&](Track& t) {
            t.state = Track::State::ready;
            t.stageIndex = 4;
            t.notesFileName = LibraryPaths::toQString(LibraryPaths::notesFile(id).filename());
            t.bpm = result.bpm;
            t.difficulty = level;
            t.statusMessage.clear();
        });
        save();
    };
    inBackground<TranscriptionResult>(
        [transcribe = steps_.transcribe, job = TranscriptionJob{*song, closing_}] { return transcribe(job); },
        [this, finish](TranscriptionResult result) {
            finish(result);
            releaseMemoryWhenIdle();
        },
        [this, backToReady](std::string diagnostic, QString) {
            backToReady(diagnostic);
            releaseMemoryWhenIdle();
        });
}
