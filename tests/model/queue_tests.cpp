// The processing queue and its worker, with fake separation and transcription; re-transcription.
#include "ModelTestSupport.h"

#include "Design/Resources.h"
#include "Model/AppError.h"
#include "Model/ProgressThrottle.h"
#include "Model/UuidText.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <mutex>

namespace {

// Fixture for the queue tests. Each test starts with one 0.2-second song to import, weights in
// place, a model without a download address, and fake steps. Tests swap single steps for ones that
// wait, count, throw or watch for a cancel request, and then poll with waitUntil until the model
// reaches the expected state.
class Queue : public LibraryFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the song written next goes under its sources
        // folder.
        LibraryFixture::SetUp();
        writeWav(sources() / "song.wav", 0.2);
        placeWeights();
        model = std::make_unique<AppModel>();
        model->downloader().setConfig(noDownload());
        model->setProcessingSteps(fakeSteps());
    }
    void TearDown() override
    {
        // The model goes before the base fixture: its destructor waits for background steps, which
        // could otherwise still be writing into the library while that is being cleaned up.
        model.reset();
        LibraryFixture::TearDown();
    }
    // Steps whose separation waits until `release` is set, to act while a run is under way.
    static ProcessingSteps heldSeparation(std::atomic<bool>& release)
    {
        // The flag is held by reference, so a test that sets these steps has to let the run finish
        // before its own atomic goes out of scope.
        ProcessingSteps steps = fakeSteps();
        // The init-capture copies the fake step before the assignment replaces it, so inner calls
        // the fake and not this lambda itself.
        steps.separate = [&release, inner = steps.separate](const SeparationJob& job, const ProcessingSteps::Progress& p) {
            while (!release)
                QThread::msleep(1);
            inner(job, p);
        };
        return steps;
    }
    // A separation that stops between its segments when asked, as the engine does; without a request
    // it would run for a minute (far longer than any test waits).
    static ProcessingSteps segmentedSeparation(std::atomic<bool>& started, std::atomic<bool>& sawCancel)
    {
        ProcessingSteps steps = fakeSteps();
        steps.separate = [&started, &sawCancel](const SeparationJob& job, const ProcessingSteps::Progress&) {
            started = true;
            for (int segment = 0; segment < 60000; ++segment) {
                // The request is an optional pointer: it is tested for null first, then read anew
                // in each segment, so a cancel is noticed within about a millisecond.
                if (job.cancel && *job.cancel) {
                    // Set before the throw, so that a test can tell a run stopped by request from
                    // one that ended some other way.
                    sawCancel = true;
                    throw AppError("cancelled", "Separation cancelled.");
                }
                QThread::msleep(1);
            }
            writeText(job.drumsStem, "drums");
            writeText(job.drumlessStem, "drumless");
        };
        return steps;
    }
    // Imports the same source file each time and still yields a new id, so calling it three times
    // gives three separate tracks.
    QUuid add() { return *importNow(*model, sources() / "song.wav"); }
    // Returns a copy, a snapshot that later model changes do not touch. The id must still exist,
    // since the result of the lookup is dereferenced unchecked; after a delete, tests ask the
    // worker or the files instead.
    Track get(const QUuid& id) { return *model->track(id); }
    // Settled means that the worker is idle and also that no track is left queued or processing. A
    // failed or cancelled track counts as settled, so callers check the resulting state
    // themselves.
    bool allSettled()
    {
        return !model->workerRunning()
            && std::none_of(model->realTracks().begin(), model->realTracks().end(), [](const Track& t) {
                   return t.state == Track::State::queued || t.state == Track::State::processing;
               });
    }

    std::unique_ptr<AppModel> model;
};

}  // namespace

TEST_F(Queue, RunsTracksOneAtATimeInQueueOrder)
{
    const QUuid a = add(), b = add(), c = add();
    std::vector<std::string> order;
    std::mutex lock;
    // The counter rises on entry to a separation and falls on exit. If a second one began before
    // the first had ended, the counter would read 2 and overlap would no longer be 0.
    std::atomic<int> running{0}, overlap{0};
    ProcessingSteps steps = fakeSteps();
    steps.separate = [&, inner = steps.separate](const SeparationJob& job, const ProcessingSteps::Progress& p) {
        if (++running > 1)
            ++overlap;
        {
            // The vector is not thread-safe, and if runs did overlap, two separations could append
            // at once; the lock keeps the record usable in just the case the test looks for.
            std::lock_guard<std::mutex> g(lock);
            // A stem is named after its track, as in "<uuid>-drums.wav", and a UUID without braces
            // is 32 hex digits and 4 hyphens, so the first 36 characters are the id.
            order.push_back(job.drumsStem.filename().string().substr(0, 36));
        }
        inner(job, p);
        --running;
    };
    model->setProcessingSteps(steps);

    for (const QUuid& id : {a, b, c})
        model->enqueueProcessing(get(id));
    // No event has been processed since the calls, so even the first track is still waiting:
    // enqueueing only records the track, and the run starts later.
    EXPECT_EQ(model->processingQueue(), (std::deque<QUuid>{a, b, c}));
    for (const QUuid& id : {a, b, c}) {
        EXPECT_EQ(get(id).state, Track::State::queued);
        EXPECT_EQ(get(id).statusMessage, "Queued…");
    }
    // The track is already waiting, so a second request must leave the queue at three entries and
    // not append another run.
    model->enqueueProcessing(get(a));
    EXPECT_EQ(model->processingQueue().size(), 3u) << "never queued twice";

    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(order, (std::vector<std::string>{uuidText(a).toStdString(), uuidText(b).toStdString(),
                                               uuidText(c).toStdString()}));
    const Track done = get(b);
    EXPECT_EQ(done.state, Track::State::ready);
    // Stage 1 is the separation, 2 the transcription, 3 the writing of the tab, and 4 marks a
    // finished track, whose status text is then empty.
    EXPECT_EQ(done.stageIndex, 4);
    EXPECT_EQ(done.processingProgress, 1);
    EXPECT_EQ(done.statusMessage, "");
    EXPECT_EQ(done.bpm, 120);
    EXPECT_EQ(done.drumsFileName, uuidText(b) + "-drums.wav");
    EXPECT_EQ(done.notesFileName, uuidText(b) + "-notes.json");
    EXPECT_EQ(model->notes(done).size(), 8u);
    EXPECT_EQ(readText(AppModel::beatsURL(b)), "[0,0.5,1]");
    // Decoding the file from disk shows that the finished state was saved, and not merely set in
    // the model's memory.
    auto stored = LibraryJson::decodeTracks(QByteArray::fromStdString(readText(library() / "library.json")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at(1).state, Track::State::ready);
}

TEST_F(Queue, StagesTextsAndProgressAlongOneRun)
{
    const QUuid id = add();
    std::vector<std::tuple<int64_t, QString, double>> seen;
    // Takes a snapshot of stage, text and progress at each change signal. Equal neighbours are
    // dropped, so the list holds the visible steps and does not depend on how often the signal
    // fires.
    QObject::connect(model.get(), &AppModel::realTracksChanged, [&] {
        if (auto t = model->track(id)) {
            auto now = std::make_tuple(t->stageIndex, t->statusMessage, t->processingProgress);
            if (seen.empty() || seen.back() != now)
                seen.push_back(now);
        }
    });
    ProcessingSteps steps = fakeSteps();
    steps.separate = [](const SeparationJob& job, const ProcessingSteps::Progress& p) {
        // Besides a normal 0.5, the step reports values outside 0 to 1 and a NaN. NaN compares
        // false with everything, so a plain minimum and maximum would not reliably catch it; the
        // track is expected to end this stage at 1.
        for (double f : {0.5, 1.7, -0.2, std::nan("")})
            p(f, f == 0.5 ? "buffers.z: 2, 2049, 336" : "");
        writeText(job.drumsStem, "d");
        writeText(job.drumlessStem, "d");
    };
    model->setProcessingSteps(steps);
    // The capture begins before the track is queued and ends once it has settled, so what the run
    // prints in between lands in the log.
    testing::internal::CaptureStdout();
    model->enqueueProcessing(get(id));
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    const std::string log = testing::internal::GetCapturedStdout();

    // The engine's step text goes to the log, never to the track, which shows its stage texts.
    EXPECT_NE(log.find("Rimshade: separating — buffers.z: 2, 2049, 336\n"), std::string::npos) << log;
    const std::vector<QString> stageTexts = {"Queued…", "Splitting the stems…", "Finding every hit…",
                                             "Writing the tab…", ""};
    for (const auto& [stage, text, fraction] : seen)
        EXPECT_NE(std::find(stageTexts.begin(), stageTexts.end(), text), stageTexts.end()) << text.toStdString();
    // The first report passes at once, a burst is thinned, and its last value (NaN: done) arrives.
    ASSERT_GE(seen.size(), 6u);
    // Queueing already sets stage 1 with progress 0; when the run starts only the text changes,
    // which is why the first two entries differ in nothing else.
    EXPECT_EQ(seen[0], std::make_tuple(int64_t(1), QString("Queued…"), 0.0));
    EXPECT_EQ(seen[1], std::make_tuple(int64_t(1), QString("Splitting the stems…"), 0.0));
    EXPECT_EQ(seen[2], std::make_tuple(int64_t(1), QString("Splitting the stems…"), 0.5));
    // Progress belongs to the separation: it reaches 1 at the end of stage 1 and stays there
    // through the later stages instead of starting again from 0.
    const std::vector<std::tuple<int64_t, QString, double>> end{
        {1, "Splitting the stems…", 1},
        {2, "Finding every hit…", 1},
        {3, "Writing the tab…", 1},
        {4, "", 1},
    };
    // This form of std::equal reads as many entries as the expected list has, here the last four,
    // so the size check above must come first.
    EXPECT_TRUE(std::equal(end.begin(), end.end(), seen.end() - 4));
}

TEST(ProgressThrottle, PassesAtMostOneReportPerIntervalAndKeepsTheLast)
{
    using namespace std::chrono_literals;
    ProgressThrottle::Clock::time_point now{};
    // The throttle reads its time from this lambda, so the test moves the clock by assigning to
    // now and needs no sleeping.
    ProgressThrottle throttle(33ms, [&] { return now; });
    struct Step {
        std::chrono::milliseconds at;
        const char* what;  // "admit f" or "take"
        double fraction;
        std::optional<double> passed;  // what reaches the screen
        // The wait counts from the last pass and not from the last report: after a pass at 0 ms, a
        // report held at 10 ms leaves 33 - 10 = 23 ms.
        std::chrono::milliseconds wait;  // untilNextPass() afterwards
    };
    // The rows share one throttle, so their order matters. The take at 33 ms passes 0.2 and moves
    // the next pass to 66 ms, hence waits of 32 at 34 ms and 26 at 40 ms. At 66 ms the new 0.4
    // passes directly and the held 0.3 is discarded, so the take at 70 ms finds nothing and 66 +
    // 33 - 70 = 29 ms remain.
    const Step steps[] = {
        {0ms, "admit", 0.0, 0.0, 33ms},            // the first report always passes
        {10ms, "admit", 0.1, std::nullopt, 23ms},  // within the interval: held
        {20ms, "admit", 0.2, std::nullopt, 13ms},  // replaces the held one
        {33ms, "take", 0, 0.2, 33ms},              // the held one, when the interval is over
        {34ms, "take", 0, std::nullopt, 32ms},     // nothing held: nothing
        {40ms, "admit", 0.3, std::nullopt, 26ms},  // the take counted as a pass
        {66ms, "admit", 0.4, 0.4, 33ms},           // a full interval after it: passes, the held one dropped
        {70ms, "take", 0, std::nullopt, 29ms},
        {500ms, "admit", 0.5, 0.5, 33ms},          // a pause lets the next one through at once
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at.count());
        now = ProgressThrottle::Clock::time_point(s.at);
        // A refused report and a take with nothing held both leave this empty, so one comparison
        // serves both kinds of step.
        std::optional<double> passed;
        if (std::string(s.what) == "take")
            passed = throttle.takeHeld();
        else if (throttle.admit(s.fraction))
            passed = s.fraction;
        EXPECT_EQ(passed, s.passed);
        EXPECT_EQ(throttle.untilNextPass(), s.wait);
    }
}

TEST_F(Queue, FirstRunTextWhileTheWeightsAreMissing)
{
    // The fixture placed the weights; without them the run has to turn to the downloader, which
    // has no address here and so fails at once.
    fs::remove(LibraryPaths::weightsFile());
    const QUuid id = add();
    std::vector<QString> texts;
    QObject::connect(model.get(), &AppModel::realTracksChanged, [&] {
        // Records a text only when it differs from the last one, so the positions checked below
        // follow the sequence of texts and not the number of signals.
        if (auto t = model->track(id); t && (texts.empty() || texts.back() != t->statusMessage))
            texts.push_back(t->statusMessage);
    });
    testing::internal::CaptureStdout();
    model->enqueueProcessing(get(id));
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(texts.size(), 2u);
    // Index 0 is the text the track got on being queued, so index 1 is the first one the run
    // itself shows.
    EXPECT_EQ(texts[1], "First run: downloading the drum model (84 MB)…");
    EXPECT_EQ(out, "Rimshade: processing failed — notConfigured\n") << "no address: a clear error, no traffic";
    EXPECT_EQ(get(id).state, Track::State::unprocessed);
    // A cancelled track is unprocessed too, but its label reads CLICK TO PROCESS; the label is
    // what tells a failure from a track that was not run.
    EXPECT_EQ(get(id).statusLabel(), "FAILED · RETRY");
    EXPECT_TRUE(get(id).statusMessage.contains("Models folder"));
}

TEST_F(Queue, FailuresLeaveTheTrackUnprocessedWithItsText)
{
    // One failure has two outlets. The printed line carries the technical text; the track shows
    // the user-facing text if the error has one, and a general one otherwise, so "disk on fire"
    // appears only in the log.
    struct Case {
        const char* meaning;
        std::function<void()> separate;
        std::string printed;
        QString message;
    };
    const Case cases[] = {
        {"an error with a user-facing text", [] { throw AppError("native(3)", "The model file could not be loaded."); },
         "Rimshade: processing failed — native(3)\n", "The model file could not be loaded."},
        {"a plain error", [] { throw std::runtime_error("disk on fire"); },
         "Rimshade: processing failed — disk on fire\n", "Processing failed"},
    };
    for (const Case& c : cases) {
        const QUuid id = add();
        ProcessingSteps steps = fakeSteps();
        // Replaces the whole step instead of wrapping the fake, so no stems are written before the
        // error is thrown.
        steps.separate = [&c](const SeparationJob&, const ProcessingSteps::Progress&) { c.separate(); };
        model->setProcessingSteps(steps);
        testing::internal::CaptureStdout();
        model->enqueueProcessing(get(id));
        ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.meaning;
        EXPECT_EQ(get(id).state, Track::State::unprocessed) << c.meaning;
        EXPECT_EQ(get(id).processingProgress, 0);
        EXPECT_EQ(get(id).statusMessage, c.message) << c.meaning;
    }
    // A hand-edited track without a song: unprocessed at once, nothing printed.
    const QUuid id = add();
    Track t = get(id);
    // The copy in t survives this. The delete has to come before the file is written by hand,
    // because deleting saves the library and would overwrite the edited version.
    model->deleteTrack(id);
    t.audioFileName.reset();
    writeText(library() / "library.json", LibraryJson::encodeTracks({t}).toStdString());
    // A new model is needed because the edited library is read on construction; the fake steps
    // belong to the old model and must be set again.
    model = std::make_unique<AppModel>();
    model->setProcessingSteps(fakeSteps());
    testing::internal::CaptureStdout();
    model->enqueueProcessing(t);
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(get(id).statusMessage, "Processing failed");
}

TEST_F(Queue, CancelTakesOnlyWaitingTracks)
{
    const QUuid a = add(), b = add(), c = add();
    std::atomic<bool> release{false};
    // With the first separation held, b and c are sure to be still waiting while the queue is
    // cleared.
    model->setProcessingSteps(heldSeparation(release));
    for (const QUuid& id : {a, b, c})
        model->enqueueProcessing(get(id));
    ASSERT_TRUE(waitUntil([&] { return get(a).state == Track::State::processing; }));

    // "CLEAR QUEUE": every waiting track, not the running one.
    QSignalSpy queue(model.get(), &AppModel::processingQueueChanged);
    // The running track is no longer in the queue, so cancelling it must change nothing, not even
    // emit the queue signal.
    model->cancelQueued(a);
    EXPECT_EQ(queue.count(), 0);
    // This is a copy on purpose: each cancel removes an entry from the model's own queue, which
    // would disturb a loop running over that queue directly.
    const auto waiting = model->processingQueue();
    for (const QUuid& id : waiting)
        model->cancelQueued(id);
    EXPECT_TRUE(model->processingQueue().empty());
    for (const QUuid& id : {b, c}) {
        EXPECT_EQ(get(id).state, Track::State::unprocessed);
        EXPECT_EQ(get(id).statusLabel(), "CLICK TO PROCESS");
    }
    release = true;
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    EXPECT_EQ(get(a).state, Track::State::ready);

    Track demo = Track::demos()[0];
    model->enqueueProcessing(demo);
    model->enqueueProcessing(get(a));
    EXPECT_TRUE(model->processingQueue().empty()) << "demo and ready tracks are not queued";
}

TEST_F(Queue, ATrackDeletedDuringItsRunLeavesNoFiles)
{
    // Runs once with a transcription that succeeds and once with one that throws, since both ways
    // out of a run must clean up after a deleted track.
    for (bool failing : {false, true}) {
        const QUuid id = add();
        std::atomic<bool> release{false};
        ProcessingSteps steps = fakeSteps();
        // Holding the transcription and not the separation lets the stems reach the disk first, so
        // there is something to clean up when the track is deleted.
        steps.transcribe = [&, inner = steps.transcribe](const TranscriptionJob& job) {
            while (!release)
                QThread::msleep(1);
            if (failing)
                throw std::runtime_error("transcription failed");
            return inner(job);
        };
        model->setProcessingSteps(steps);
        model->enqueueProcessing(get(id));
        ASSERT_TRUE(waitUntil([&] { return get(id).stageIndex == 2; }));
        ASSERT_TRUE(fs::exists(LibraryPaths::drumsStem(id)));
        // Two readings are kept. The first must differ from the one after the delete, which shows
        // the delete was saved; the second must equal the file at the end, which shows the
        // finishing run did not write the track back.
        const std::string storedBefore = readText(library() / "library.json");
        model->deleteTrack(id);
        const std::string storedAfterDelete = readText(library() / "library.json");
        testing::internal::CaptureStdout();
        release = true;
        // The track is gone, so its state can no longer be polled; the worker going idle is what
        // tells that the run has ended.
        ASSERT_TRUE(waitUntil([&] { return !model->workerRunning(); }));
        testing::internal::GetCapturedStdout();
        for (const fs::path& f : {LibraryPaths::drumsStem(id), LibraryPaths::drumlessStem(id),
                                  LibraryPaths::notesFile(id), LibraryPaths::beatsFile(id)})
            EXPECT_FALSE(fs::exists(f)) << f << (failing ? " after a failure" : " after success");
        EXPECT_EQ(readText(library() / "library.json"), storedAfterDelete) << "nothing saved";
        EXPECT_NE(storedBefore, storedAfterDelete);
    }
}

TEST_F(Queue, DeletingTheTrackBeingSeparatedStopsItsRunAndTheQueueGoesOn)
{
    const QUuid running = add(), next = add();
    std::atomic<bool> started{false}, sawCancel{false};
    model->setProcessingSteps(segmentedSeparation(started, sawCancel));
    model->enqueueProcessing(get(running));
    model->enqueueProcessing(get(next));
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));

    testing::internal::CaptureStdout();
    model->deleteTrack(running);
    // Waits for both effects of the delete: the running separation saw the request, and the worker
    // went on to the next track by itself.
    ASSERT_TRUE(waitUntil([&] { return sawCancel && model->track(next)->state == Track::State::processing; }));
    for (const fs::path& f : {LibraryPaths::drumsStem(running), LibraryPaths::drumlessStem(running)})
        EXPECT_FALSE(fs::exists(f)) << f;

    // Deleting a track that is only waiting leaves the running separation alone.
    sawCancel = false;
    const QUuid third = add();
    model->enqueueProcessing(get(third));
    model->deleteTrack(third);
    // Proving that nothing happens needs some time to pass: 50 ms gives the separation, which
    // looks about once a millisecond, many chances to see a wrong request. The pending events are
    // then handled before the check.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sawCancel);
    EXPECT_EQ(get(next).state, Track::State::processing);
    // The one remaining track is the running one, so after this delete the worker has nothing to
    // go on to and becomes idle.
    model->deleteTrack(next);
    ASSERT_TRUE(waitUntil([&] { return !model->workerRunning(); }));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sawCancel);
}

TEST_F(Queue, ClosingTheModelStopsTheRunningSeparation)
{
    const QUuid id = add();
    std::atomic<bool> started{false}, sawCancel{false};
    model->setProcessingSteps(segmentedSeparation(started, sawCancel));
    model->enqueueProcessing(get(id));
    // The separation must have begun before the model is closed, or there would be no step to see
    // the request and the flag would stay false.
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    model.reset();  // waits for its background steps
    EXPECT_TRUE(sawCancel);
    for (const fs::path& f : {LibraryPaths::drumsStem(id), LibraryPaths::drumlessStem(id)})
        EXPECT_FALSE(fs::exists(f)) << f;
}

// A quitting program holds its library until its model is gone; a transcription under way must
// not keep it for the rest of the song.
TEST_F(Queue, ClosingTheModelStopsRunningTranscriptions)
{
    struct Case { const char* meaning; bool reprocess; };
    for (const Case c : {Case{"the queue's run", false}, Case{"a re-transcription", true}}) {
        const QUuid id = add();
        // A re-transcription needs the stems of an earlier run, so the track first goes through a
        // full one with the fake steps; without them the request would become a full run.
        if (c.reprocess) {
            model->enqueueProcessing(get(id));
            ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
        }
        std::atomic<bool> started{false}, sawCancel{false};
        ProcessingSteps steps = fakeSteps();
        // Steps of a millisecond each; without a request it would run for a minute.
        steps.transcribe = [&, inner = steps.transcribe](const TranscriptionJob& job) {
            started = true;
            for (int step = 0; step < 60000; ++step) {
                if (job.cancel && *job.cancel) {
                    sawCancel = true;
                    // A plain error and not an AppError: closing must work whatever kind of
                    // exception the step uses to stop.
                    throw std::runtime_error("cancelled");
                }
                QThread::msleep(1);
            }
            return inner(job);
        };
        model->setProcessingSteps(steps);
        if (c.reprocess)
            model->reprocessTranscription(get(id));
        else
            model->enqueueProcessing(get(id));
        ASSERT_TRUE(waitUntil([&] { return started.load(); })) << c.meaning;
        model.reset();  // waits for its background steps
        EXPECT_TRUE(sawCancel) << c.meaning;

        // The next round needs a model again, set up as the fixture does it; the song and the
        // weights are still on disk.
        model = std::make_unique<AppModel>();
        model->downloader().setConfig(noDownload());
        model->setProcessingSteps(fakeSteps());
    }
}

TEST_F(Queue, AnEmptyQueueHandsBackTheMemoryOfItsRuns)
{
    const QUuid first = add(), second = add();
    std::atomic<int> releases{0}, releasesBeforeARun{0};
    ProcessingSteps steps = fakeSteps();
    steps.releaseMemory = [&] { ++releases; };
    steps.separate = [&, inner = steps.separate](const SeparationJob& job, const ProcessingSteps::Progress& p) {
        // Adds the number of releases so far at the start of each separation. A sum of 0 after two
        // songs means that memory was not handed back before the first nor between them.
        releasesBeforeARun += releases;
        inner(job, p);
    };
    model->setProcessingSteps(steps);
    model->enqueueProcessing(get(first));
    model->enqueueProcessing(get(second));
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    // Waited for separately, because the hand-back may come after the tracks have already settled.
    ASSERT_TRUE(waitUntil([&] { return releases == 1; })) << "once, when the queue ran empty";
    EXPECT_EQ(releasesBeforeARun, 0) << "the second song reuses what the first freed";
    EXPECT_EQ(get(second).state, Track::State::ready);

    // A re-transcription is a run of its own: it hands back too.
    model->reprocessTranscription(get(first));
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    EXPECT_TRUE(waitUntil([&] { return releases == 2; }));
}

TEST_F(Queue, DifficultyTable)
{
    struct Case { size_t notes; std::optional<double> seconds; int64_t level; };
    // The level follows notes per second: below 4 is level 1, from 4 level 2, from 8 level 3, so
    // 240 notes in 60 s give 4 and level 2, and 239 give level 1. Songs shorter than a second
    // count as one second, so 7 notes in 0.5 s rate 7 and not 14. With no length the count itself
    // is the rate.
    const Case cases[] = {
        {240, 60, 2}, {239, 60, 1}, {480, 60, 3}, {0, 60, 1},
        {3, std::nullopt, 1}, {4, std::nullopt, 2}, {7, 0.5, 2}, {8, 0.5, 3},
        {100, 30, 1}, {200, 30, 2}, {300, 30, 3}, {5, 0.5, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppModel::difficulty(c.notes, c.seconds), c.level) << c.notes;
}

TEST_F(Queue, ReprocessRewritesNotesAndBeatsOfAReadyTrack)
{
    const QUuid id = add();
    model->enqueueProcessing(get(id));
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    const Track before = get(id);
    std::atomic<bool> release{false};
    ProcessingSteps steps = fakeSteps(300);
    // The held step makes the state in between observable; the changed tempo and beats then tell
    // the new result from that of the first run.
    steps.transcribe = [&, inner = steps.transcribe](const TranscriptionJob& job) {
        while (!release)
            QThread::msleep(1);
        auto result = inner(job);
        result.bpm = 90;
        result.beatTimesSeconds = {0.25};
        return result;
    };
    model->setProcessingSteps(steps);
    QSignalSpy route(model.get(), &AppModel::routeChanged);
    // With the file removed beforehand, its presence at the end can only come from a save made by
    // the re-transcription.
    fs::remove(library() / "library.json");

    model->reprocessTranscription(before);
    // Checked right after the call, with no event handled in between: the track changes to
    // processing inside the call. It enters at stage 2, because the stems are already there and
    // separation is skipped.
    EXPECT_EQ(get(id).state, Track::State::processing);
    EXPECT_EQ(get(id).stageIndex, 2);
    EXPECT_EQ(get(id).statusMessage, "Re-writing the tab…");
    release = true;
    ASSERT_TRUE(waitUntil([&] { return get(id).state == Track::State::ready; }));
    const Track after = get(id);
    EXPECT_EQ(after.stageIndex, 4);
    EXPECT_EQ(after.bpm, 90);
    EXPECT_EQ(after.difficulty, 3);  // 300 notes in 0.2 s: the count is the rate
    EXPECT_EQ(after.processingProgress, before.processingProgress);
    EXPECT_EQ(model->notes(after).size(), 300u);
    EXPECT_EQ(readText(AppModel::beatsURL(id)), "[0.25]");
    EXPECT_TRUE(fs::exists(library() / "library.json"));
    // A plain re-transcription leaves the user on the current page, unlike the fallback to a full
    // run, which opens the processing page.
    EXPECT_EQ(route.count(), 0);
}

TEST_F(Queue, ReprocessFailuresKeepNotesAndBeatsTogether)
{
    const QUuid id = add();
    model->enqueueProcessing(get(id));
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    const Track ready = get(id);
    // The files' contents are kept as text, so that even a rewrite with slightly different values
    // would be noticed.
    const std::string notesBefore = readText(LibraryPaths::notesFile(id));
    const std::string beatsBefore = readText(LibraryPaths::beatsFile(id));

    struct Case { const char* meaning; std::function<TranscriptionResult()> transcribe; };
    const Case cases[] = {
        {"transcription throws", []() -> TranscriptionResult { throw std::runtime_error("missingModel"); }},
        {"beats cannot be written", [] {
             TranscriptionResult r;
             r.notes = {{0.1, 36, 1}};
             // JSON has no NaN, so these beats cannot be encoded although the notes are valid.
             // Notes written before the beats were known to be good would leave the two files out
             // of step.
             r.beatTimesSeconds = {std::nan("")};
             return r;
         }},
        {"beats file blocked", [id] {
             // A folder with something in it takes the place of the beats file, so no file can be
             // put there. This case stays last, because it leaves the path blocked.
             fs::remove(LibraryPaths::beatsFile(id));
             fs::create_directories(LibraryPaths::beatsFile(id) / "blocker");
             TranscriptionResult r;
             r.notes = {{0.1, 36, 1}};
             r.beatTimesSeconds = {0.5};
             return r;
         }},
    };
    for (const Case& c : cases) {
        ProcessingSteps steps = fakeSteps();
        steps.transcribe = [&c](const TranscriptionJob&) { return c.transcribe(); };
        model->setProcessingSteps(steps);
        testing::internal::CaptureStdout();
        model->reprocessTranscription(ready);
        ASSERT_TRUE(waitUntil([&] { return get(id).state == Track::State::ready; }));
        const std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix and leaves the cause after it open.
        EXPECT_EQ(out.rfind("Rimshade: reprocess failed — ", 0), 0u) << c.meaning << ": " << out;
        // A failed re-transcription is ready again, with its old tempo and notes, but keeps stage
        // 2, where a completed one has 4.
        EXPECT_EQ(get(id).stageIndex, 2) << c.meaning;
        EXPECT_EQ(get(id).statusMessage, "");
        EXPECT_EQ(get(id).bpm, ready.bpm);
        EXPECT_EQ(readText(LibraryPaths::notesFile(id)), notesBefore) << c.meaning;
        // In the blocked case the step itself replaced the file with a folder, so there is no
        // earlier content left to compare.
        if (fs::is_regular_file(LibraryPaths::beatsFile(id)))
            EXPECT_EQ(readText(LibraryPaths::beatsFile(id)), beatsBefore) << c.meaning;
    }
}

TEST_F(Queue, ReprocessFallsBackToAFullRun)
{
    // The first case removes the song from disk; the second alters only the copy passed to the
    // call, while the model's own track keeps its stem name.
    struct Case { const char* meaning; std::function<void(Track&)> damage; };
    const Case cases[] = {
        {"song file removed", [](Track& t) { fs::remove(LibraryPaths::audioDir() / t.audioFileName->toStdString()); }},
        {"no drums stem name", [](Track& t) { t.drumsFileName.reset(); }},
    };
    for (const Case& c : cases) {
        model->setProcessingSteps(fakeSteps());
        const QUuid id = add();
        model->enqueueProcessing(get(id));
        ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
        Track t = get(id);
        c.damage(t);
        std::atomic<bool> release{false};
        model->setProcessingSteps(heldSeparation(release));
        testing::internal::CaptureStdout();
        model->reprocessTranscription(t);
        EXPECT_EQ(get(id).state, Track::State::queued) << c.meaning;
        // The fallback shows itself in three ways: the track is queued instead of processing, it
        // stands in the queue, and the view moves to its processing page.
        EXPECT_EQ(model->route(), Route::processing(id)) << c.meaning;
        EXPECT_EQ(model->processingQueue(), std::deque<QUuid>{id});
        release = true;
        ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
        // Ends the capture and drops the text; this test is about how the run is started, not how
        // it turns out.
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(Queue, ReprocessIsRefusedWhileTheTrackIsQueuedOrRunning)
{
    const QUuid running = add(), waiting = add();
    std::atomic<bool> release{false};
    model->setProcessingSteps(heldSeparation(release));
    model->enqueueProcessing(get(running));
    model->enqueueProcessing(get(waiting));
    ASSERT_TRUE(waitUntil([&] { return get(running).state == Track::State::processing; }));
    for (const QUuid& id : {running, waiting}) {
        // The whole track is compared, so a refused request may not change its state, stage or
        // text in passing.
        const Track before = get(id);
        model->reprocessTranscription(before);
        EXPECT_EQ(get(id), before);
    }
    EXPECT_EQ(model->processingQueue(), std::deque<QUuid>{waiting}) << "never queued twice";
    // The refusal must not fall through to the full-run path either, which would have moved the
    // view to the processing page.
    EXPECT_EQ(model->route(), Route::library());
    release = true;
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    EXPECT_EQ(get(running).state, Track::State::ready);
    EXPECT_EQ(get(waiting).state, Track::State::ready);
}

TEST_F(Queue, ThousandsOfTracksFailingAtOnceDrainWithoutDeepRecursion)
{
    // With no weights file and no download address every run fails before it returns; each next
    // run must start from the event loop, not from inside the one that just failed.
    fs::remove(LibraryPaths::weightsFile());
    constexpr int count = 6000;
    std::vector<Track> stored;
    for (int i = 0; i < count; ++i) {
        Track t;
        t.id = QUuid::createUuid();
        t.title = QStringLiteral("Song %1").arg(i);
        t.artist = QStringLiteral("Band");
        t.audioFileName = uuidText(t.id) + ".wav";
        stored.push_back(t);
    }
    // Writing the library file directly avoids 6000 imports. The audio files it names are not
    // created, as each run fails at the missing weights.
    writeText(library() / "library.json", LibraryJson::encodeTracks(stored).toStdString());
    model = std::make_unique<AppModel>();
    model->downloader().setConfig(noDownload());
    ASSERT_EQ(model->realTracks().size(), size_t(count));
    for (const Track& t : stored)
        model->enqueueProcessing(t);
    testing::internal::CaptureStdout();
    // The result is kept and asserted only after the capture has ended, so that a timeout does not
    // leave the output captured for later tests. The limit is raised because 6000 runs go through
    // the event loop one after another.
    const bool settled = waitUntil([&] { return allSettled(); }, std::chrono::minutes(2));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(settled);
    // Each failure prints one line, so 6000 line breaks mean that each track was run once, with
    // none skipped or repeated.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), count);
    EXPECT_EQ(model->realTracks().back().statusLabel(), "FAILED · RETRY");
}

TEST_F(Queue, AMissingDrumModelReachesTheTrackAsItsText)
{
    const fs::path noModels = root_ / "no-models";
    fs::create_directories(noModels / "models");
    // Points the resource lookup at an empty models folder; it is put back below before the
    // results are compared.
    Resources::overrideDirectoryForTesting(noModels);
    // Only the separation is faked. The transcription stays the real one, so the missing file is
    // discovered by the code that would load it.
    ProcessingSteps steps = ProcessingSteps::standard();
    steps.separate = fakeSteps().separate;
    model->setProcessingSteps(steps);
    const QUuid id = add();
    testing::internal::CaptureStdout();
    model->enqueueProcessing(get(id));
    ASSERT_TRUE(waitUntil([&] { return allSettled(); }));
    Resources::overrideDirectoryForTesting({});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Rimshade: separating — segment 1\n"  // the fake engine's step text, for the log
                   "Rimshade: processing failed — MissingModel(name: \"DrumHits\")\n");
    EXPECT_EQ(get(id).statusMessage, "The DrumHits model is missing from the app.");
}
