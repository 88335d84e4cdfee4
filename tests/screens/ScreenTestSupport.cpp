/*
 * Sets up one offscreen-capable application per test program and, for each test, a real AppModel
 * on a temporary library with its processing steps, downloader setup and file pickers replaced.
 * Seeding writes the library to disk first, then makes the model and runs real queue operations
 * until the tracks reach their states. The wrapped steps recognise a seeded track by its song's
 * file name and fail, wait or pass through accordingly. Two latches, shared with worker threads,
 * hold a separation and the tag reads; teardown has to open both before it waits for anything.
 */
#include "ScreenTestSupport.h"

#include "HeldSeparation.h"

#include "App/RimshadeApp.h"
#include "Design/Theme.h"
#include "Model/AppError.h"
#include "Model/LibraryJson.h"
#include "Model/Settings.h"
#include "Model/UuidText.h"

#include <QLocale>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// What each seeded track holds when it is written to "library.json"; processing gives the states.
struct SeedRow {
    Seed seed;
    const char* title;
    const char* artist;
    std::optional<int64_t> bpm;
    std::optional<double> seconds;
    std::optional<int64_t> difficulty;
    int64_t colorIndex;
    // False leaves the state at Track's default, so the later states come from real runs in
    // seedLibrary().
    bool ready;
};

// Row order is the library order, while ids are stored by each row's seed value.
const SeedRow seedTable[seedCount] = {
    {Seed::readyFull, "Concrete Bloom", "The Bent Antennas", 128, 187.4, 2, 0, true},
    {Seed::readyBare, "Slow Orbit", "Pale Comet", {}, {}, {}, 1, true},
    {Seed::fresh, "Night Shift Shuffle", "Tinfoil & The Volts", {}, 60, {}, 2, false},
    {Seed::failed, "Kickflip Summer", "Dial Tone Youth", {}, 38, {}, 3, false},
    {Seed::processing, "Drummer Boy", "Little Drum Co", {}, 201, {}, 4, false},
    {Seed::queued, "Song 10", "Queue Band", {}, 95, {}, 5, false},
    {Seed::requeued, "Song 2", "Second Try", {}, 140, {}, 6, false},
    {Seed::easyExtreme, "<b>x</b>", "<i>Markup Artist</i>", 90, 59.5, 0, -1, true},
    {Seed::hardExtreme, "Long Haul", "The Forever Band", 300, 1e300, 4, 8, true},
    {Seed::hugeDifficulty, "Off The Scale", "Big Numbers", 1, 1, 9'000'000'000'000'000'000LL, 9, true},
    {Seed::negativeDifficulty, "Under The Floor", "Small Numbers", 0, 0.4, -9'000'000'000'000'000'000LL, 10,
     true},
};

QTemporaryDir& programHome()
{
    // Made on first call and kept until the program ends, so the paths put in the environment stay
    // valid for the whole run.
    static QTemporaryDir dir;
    return dir;
}

}  // namespace

// The latch, and for the tag reads the counts of reads that reached it and that ran on the main thread.
struct ScreenFixture::Gate : HeldSeparation {
    // Atomic because import threads raise the counts while the test reads them on the main thread.
    std::atomic<int> reached = 0;
    std::atomic<int> onMainThread = 0;
};

QApplication& screenTestApp()
{
    static QApplication* app = [] {
        // Everything the first Settings use and the platform plugin read must be in place first.
        // Offscreen unless the caller chose a platform (the screenshot runs use Xvfb's xcb).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("LANG", "en_US.UTF-8");
        qputenv("LC_ALL", "en_US.UTF-8");
        const QByteArray home = programHome().path().toUtf8();
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/config");
        // QApplication keeps references to argc and argv for its whole life, so these must be
        // static and not locals of the lambda.
        static int argc = 1;
        static char name[] = "rimshade-screen-tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        RimshadeApp::prepareToolkit();
        return made;
    }();
    return *app;
}

void ScreenFixture::SetUp()
{
    screenTestApp();
    LibraryFixture::SetUp();
    // Another QSettings on the same file shares the Settings service's data within the process.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Rimshade", "Rimshade").clear();
    // Must follow the clear above, which would otherwise wipe it.
    Settings::shared().setValue("didFillScreen", true);
    // The tag read counts and releaseTagReads() use this gate without a null check, so it has to
    // exist even in a test that never holds reads.
    tagGate_ = std::make_shared<Gate>();
}

void ScreenFixture::TearDown()
{
    // Both latches open first: an import still held would make the wait below time out and
    // waitForDone() block for good.
    releaseGate();
    releaseTagReads();
    if (model_)
        EXPECT_TRUE(waitUntil([&] { return !model_->importing(); })) << "an import never finished";
    model_.reset();
    // An import left behind by a closed model finishes on its own: let it, before the folder goes.
    ImportQueue::threads().waitForDone();
    // Delivers what the finished threads posted and runs deferred deletions while the library
    // folder still exists.
    settle();
    LibraryFixture::TearDown();
}

void ScreenFixture::holdTagReads()
{
    // The reader captures the gate as a shared pointer, so an import that outlives the model still
    // has a latch to wait on. Release earlier reads before calling this again, since
    // releaseTagReads() opens the newest gate only.
    tagGate_ = std::make_shared<Gate>();
    model().setTagReader([gate = tagGate_](const fs::path& song) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++gate->onMainThread;
        } else {
            // Counted before waiting and never lowered, so the number still includes reads that
            // have since been released.
            ++gate->reached;
            gate->hold([](double, const std::string&) {});
        }
        return readAudioMetadata(song);
    });
}

int ScreenFixture::tagReadsHeld() const { return tagGate_->reached; }
int ScreenFixture::tagReadsOnMainThread() const { return tagGate_->onMainThread; }
void ScreenFixture::releaseTagReads() { tagGate_->release(); }
void ScreenFixture::closeModel() { model_.reset(); }

AppModel& ScreenFixture::model()
{
    if (model_)
        return *model_;
    placeWeights();
    model_ = std::make_unique<AppModel>();
    model_->downloader().setConfig(noDownload());

    ProcessingSteps steps = fakeSteps();
    // Copied by value when the model is made, so ids assigned later would not be recognised by the
    // steps. That is why seeding must come before the first model().
    const auto ids = ids_;
    gate_ = std::make_shared<Gate>();
    const auto gate = gate_;
    // Seeded audio is named after the track's id, so the file stem leads back to the seed. A song
    // from elsewhere, such as an import, gives nullopt and runs the plain fake steps.
    auto seedOf = [ids](const fs::path& song) -> std::optional<Seed> {
        const auto id = parseUuid(LibraryPaths::toQString(song.stem()));
        for (int i = 0; i < seedCount; ++i)
            if (id && ids[size_t(i)] == *id)
                return Seed(i);
        return std::nullopt;
    };
    // The init-capture copies the existing step before the assignment replaces it, so inner calls
    // the fake step and not this wrapper again.
    steps.separate = [seedOf, gate, inner = steps.separate](const SeparationJob& job,
                                                            const ProcessingSteps::Progress& progress) {
        const auto seed = seedOf(job.song);
        if (seed == Seed::failed)
            throw AppError("the seeded separation fails", QStringLiteral("No drums found in this song."));
        if (seed == Seed::processing) {
            // Reported before waiting, because seedLibrary() waits for 0.43 as proof that the
            // separator is occupied.
            progress(0.43, "held at the gate");
            gate->hold(progress);
        }
        inner(job, progress);
    };
    // Separation has already succeeded for this track, so the failure leaves it at stage 2. The
    // throw repeats on each run, so the requeued track fails again if it gets its turn after the
    // gate opens.
    steps.transcribe = [seedOf, inner = steps.transcribe](const TranscriptionJob& job) {
        if (seedOf(job.song) == Seed::requeued)
            throw AppError("the seeded transcription fails", QStringLiteral("The tab could not be written."));
        return inner(job);
    };
    model_->setProcessingSteps(steps);

    FilePickers pickers;
    pickers.pickAudioFiles = [this] {
        ++audioPicks;
        return pickedFiles;
    };
    pickers.pickFolder = [this] {
        ++folderPicks;
        return pickedFolder;
    };
    model_->setFilePickers(pickers);
    return *model_;
}

void ScreenFixture::seedLibrary()
{
    ASSERT_FALSE(model_) << "seed before the model is made";
    std::vector<Track> tracks;
    for (const SeedRow& row : seedTable) {
        Track t;
        t.id = QUuid::createUuid();
        // Has to be stored before model() is called below, which copies the ids into the steps.
        ids_[size_t(row.seed)] = t.id;
        t.title = QString::fromUtf8(row.title);
        t.artist = QString::fromUtf8(row.artist);
        t.bpm = row.bpm;
        t.durationSeconds = row.seconds;
        t.difficulty = row.difficulty;
        t.colorIndex = row.colorIndex;
        t.audioFileName = uuidText(t.id) + ".wav";
        // Each file lasts 0.2 s whatever the row's duration says; a length such as 1e300 exists
        // only in the track's data.
        writeWav(LibraryPaths::audioDir() / LibraryPaths::fromQString(*t.audioFileName), 0.2);
        if (row.ready) {
            t.state = Track::State::ready;
            t.processingProgress = 1;
            if (row.seed != Seed::readyBare) {
                // Plain text stands in for the stems, enough for files that exist but not for
                // playback.
                writeText(LibraryPaths::drumsStem(t.id), "drums");
                writeText(LibraryPaths::drumlessStem(t.id), "drumless");
                writeText(LibraryPaths::notesFile(t.id), LibraryJson::encodeNotes({{0.5, 36, 0.8}, {1.0, 38, 0.7}}).toStdString());
                t.drumsFileName = LibraryPaths::toQString(LibraryPaths::drumsStem(t.id).filename());
                t.drumlessFileName = LibraryPaths::toQString(LibraryPaths::drumlessStem(t.id).filename());
                t.notesFileName = LibraryPaths::toQString(LibraryPaths::notesFile(t.id).filename());
            }
        }
        tracks.push_back(t);
    }
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(tracks));

    AppModel& app = model();
    ASSERT_EQ(app.realTracks().size(), size_t(seedCount));
    // An unprocessed state alone could also mean that no run has happened, so the status message
    // is needed to show that one failed.
    auto failedOnce = [&](Seed s) {
        app.enqueueProcessing(track(s));
        return waitUntil([&] {
            const Track t = track(s);
            return t.state == Track::State::unprocessed && !t.statusMessage.isEmpty();
        });
    };
    // Both failures must finish before the processing track starts. Once that one holds the
    // separator, tracks enqueued after it stay queued.
    ASSERT_TRUE(failedOnce(Seed::failed));
    ASSERT_TRUE(failedOnce(Seed::requeued));
    ASSERT_EQ(track(Seed::requeued).stageIndex, 2);
    // Waiting for the held report makes sure this track has the separator before the next two are
    // enqueued.
    app.enqueueProcessing(track(Seed::processing));
    ASSERT_TRUE(waitUntil([&] {
        const Track t = track(Seed::processing);
        return t.state == Track::State::processing && std::abs(t.processingProgress - 0.43) < 1e-9;
    }));
    app.enqueueProcessing(track(Seed::queued));
    app.enqueueProcessing(track(Seed::requeued));
    ASSERT_EQ(track(Seed::queued).state, Track::State::queued);
    ASSERT_EQ(track(Seed::requeued).state, Track::State::queued);
    // The queue counts waiting tracks only: the held one is not among the two.
    ASSERT_EQ(app.processingQueue().size(), 2u);
}

// Leaves the seed ids unset, so id() and track() do not find these tracks and the steps treat them
// as ordinary songs.
void ScreenFixture::seedTracks(const std::vector<Track>& tracks)
{
    ASSERT_FALSE(model_) << "seed before the model is made";
    fs::create_directories(LibraryPaths::libraryFile().parent_path());
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(tracks));
}

std::vector<Track> ScreenFixture::readyTracks(int count, double seconds, int longTitleEvery)
{
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) {
        Track t;
        t.id = QUuid::createUuid();
        t.title = QStringLiteral("Track %1").arg(i + 1);
        t.artist = QStringLiteral("Band %1").arg(i + 1);
        t.state = Track::State::ready;
        t.processingProgress = 1;
        t.durationSeconds = seconds;
        t.bpm = 100 + i;
        // With 3 tracks and longTitleEvery 2, indexes 0 and 2 match, so "Track 1" and "Track 3"
        // get the long title. Zero turns it off and is tested first, which keeps the remainder
        // from dividing by zero.
        if (longTitleEvery > 0 && i % longTitleEvery == 0)
            t.title += QStringLiteral(" (Extended Live Version Recorded At The Old Town Hall)");
        tracks.push_back(t);
    }
    return tracks;
}

QUuid ScreenFixture::id(Seed which) const { return ids_[size_t(which)]; }

// A missing track or model records a test failure without stopping the test, and returns a default
// Track so callers can still read fields.
Track ScreenFixture::track(Seed which) const
{
    auto found = model_ ? model_->track(id(which)) : std::nullopt;
    EXPECT_TRUE(found) << "seed " << int(which) << " is not in the library";
    return found.value_or(Track{});
}

// Does nothing before the first model(). The latch stays open afterwards, so a later run of the
// processing track no longer stops there.
void ScreenFixture::releaseGate()
{
    if (gate_)
        gate_->release();
}

bool ScreenFixture::reportProgress(double fraction)
{
    if (!gate_)
        return false;
    gate_->send(fraction);
    // The model's clamp: into 0 to 1, a NaN counting as done.
    const double shown = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
    // Exact comparison works because the same clamped value is expected back. Sending the value
    // already shown can satisfy this at once, before the new report arrives.
    return waitUntil([&] {
        const Track t = track(Seed::processing);
        return t.state == Track::State::processing && t.processingProgress == shown;
    });
}

void ScreenFixture::showAt(QWidget& widget, QSize size)
{
    widget.resize(size);
    widget.show();
    widget.activateWindow();
    settle();
}

void ScreenFixture::hover(QWidget* target, QPoint at)
{
    // QEnterEvent takes the same point three times: in the widget's, the window's and the screen's
    // coordinates.
    QEnterEvent enter(at, target->mapTo(target->window(), at), target->mapToGlobal(at));
    QApplication::sendEvent(target, &enter);
    QTest::mouseMove(target, at);
    settle();
}

void ScreenFixture::unhover(QWidget* target)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target, &leave);
    settle();
}

void ScreenFixture::click(QWidget* target, QPoint at, Qt::MouseButton button)
{
    QTest::mouseClick(target, button, Qt::NoModifier, at);
    settle();
}

QImage ScreenFixture::grab(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Theme::appBackground());
    // Leaving out DrawWindowBackground keeps the widget's own window background from covering the
    // fill, so unpainted areas show the stage colour.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void ScreenFixture::settle()
{
    // processEvents() does not carry out deleteLater() requests, so they are sent explicitly.
    // Handling events can post more, such as layouts and repaints, hence three rounds; work still
    // running on other threads needs waitUntil() instead.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
