// What the processing and set-lists screens pay, offscreen, on a library of 1,000 tracks:
//   - one progress report of the followed track: the model's update, the screen's refresh and the
//     repaint it asks for (the report crosses from the separation thread as in a run);
//   - building the set-lists screen with 1,000 ready candidates under "ADD SONGS";
//   - one keystroke in the set's name field (rename, save of "setlists.json", refresh, repaint);
//   - one scroll step of the set-lists page and its repaint.
// Run on demand: build/bench/screens/processing_setlists_bench
// Budgets: a progress report, a keystroke and a scroll step under 16 ms; the build under 50 ms.
#include "App/RimshadeApp.h"
#include "Model/AppModel.h"
#include "Model/LibraryJson.h"
#include "Model/LibraryPaths.h"
#include "Screens/ProcessingView.h"
#include "Screens/SetLists/AddRowList.h"
#include "Screens/SetLists/SetListEditor.h"
#include "Screens/SetListsView.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr int trackCount = 1000;

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A fresh library folder holding `ready` ready tracks among 1,000, and one unprocessed track last.
std::vector<Track> writeLibrary(int ready)
{
    std::filesystem::create_directories(LibraryPaths::audioDir());
    std::vector<Track> tracks;
    for (int i = 0; i < trackCount; ++i) {
        Track t;
        t.id = QUuid::createUuid();
        t.title = QStringLiteral("Track %1").arg(i + 1);
        t.artist = QStringLiteral("Band %1").arg(i % 37);
        t.durationSeconds = 120 + i % 180;
        t.bpm = 80 + i % 90;
        t.colorIndex = i % 5;
        if (i < ready) {
            t.state = Track::State::ready;
            t.processingProgress = 1;
        }
        tracks.push_back(t);
    }
    Track song;
    song.id = QUuid::createUuid();
    song.title = QStringLiteral("Followed Song");
    song.audioFileName = QStringLiteral("followed.wav");
    tracks.push_back(song);
    std::filesystem::create_directories(LibraryPaths::modelsDir());
    LibraryJson::writeAtomically(LibraryPaths::weightsFile(), "placed by hand");
    LibraryJson::writeAtomically(LibraryPaths::audioDir() / "followed.wav", "not read by the fake steps");
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(tracks));
    std::filesystem::remove(LibraryPaths::setlistsFile());
    return tracks;
}

struct Library {
    QTemporaryDir dir;
    Library(int ready)
    {
        qputenv("RIMSHADE_SUPPORT_DIR", dir.path().toUtf8());
        tracks = writeLibrary(ready);
    }
    std::vector<Track> tracks;
};

void progressReport(benchmark::State& state)
{
    Library library(trackCount);
    AppModel app;
    app.downloader().setConfig({});  // the weights placed by hand, no download
    // The separation reports one fraction each time the benchmark lets it, then stops.
    QSemaphore next;
    std::atomic<bool> done{false};
    ProcessingSteps steps;
    steps.separate = [&](const SeparationJob&, const ProcessingSteps::Progress& progress) {
        for (int i = 1; !done; ++i) {
            next.acquire();
            if (!done)
                progress((i % 1000) / 1000.0, "segment");
        }
        throw std::runtime_error("stopped");
    };
    steps.transcribe = [](const TranscriptionJob&) { return TranscriptionResult{}; };
    app.setProcessingSteps(steps);
    const QUuid followed = library.tracks.back().id;
    ProcessingView view(app, followed);
    view.resize(1440, 830);
    view.show();
    app.enqueueProcessing(*app.track(followed));
    while (app.track(followed)->state != Track::State::processing)
        settle();
    settle();

    int i = 0;
    for (auto _ : state) {
        // The model shows at most about 30 reports a second and holds the rest back: reports sent
        // back to back would time that pause, not the screen.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        state.ResumeTiming();
        ++i;
        next.release();
        const double expected = (i % 1000) / 1000.0;
        while (app.track(followed)->processingProgress != expected)
            QApplication::processEvents();
        settle();  // the repaint the refresh asked for
    }
    done = true;
    next.release();
    while (app.workerRunning())
        settle();
}
BENCHMARK(progressReport)->Unit(benchmark::kMillisecond);

void setListsBuild(benchmark::State& state)
{
    Library library(trackCount);
    AppModel app;
    app.newSetlist();
    for (auto _ : state) {
        SetListsView view(app);
        view.resize(1440, 830);
        view.show();
        settle();
        benchmark::DoNotOptimize(view.editor()->addList()->rowsMade());
    }
}
BENCHMARK(setListsBuild)->Unit(benchmark::kMillisecond);

void nameKeystroke(benchmark::State& state)
{
    Library library(trackCount);
    AppModel app;
    app.newSetlist();
    SetListsView view(app);
    view.resize(1440, 830);
    view.show();
    settle();
    QLineEdit* field = view.editor()->nameField();
    field->setFocus();
    int i = 0;
    for (auto _ : state) {
        QTest::keyClick(field, ++i % 2 ? Qt::Key_A : Qt::Key_Backspace);
        settle();
    }
}
BENCHMARK(nameKeystroke)->Unit(benchmark::kMillisecond);

void scrollStep(benchmark::State& state)
{
    Library library(trackCount);
    AppModel app;
    app.newSetlist();
    SetListsView view(app);
    view.resize(1100, 650);
    view.show();
    settle();
    QScrollBar* bar = view.verticalScrollBar();
    int direction = 1;
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            direction = -1;
        else if (bar->value() <= bar->minimum())
            direction = 1;
        bar->setValue(bar->value() + direction * bar->singleStep() * 3);  // one wheel notch
        settle();
    }
    state.counters["page height"] = double(view.widget()->height());
}
BENCHMARK(scrollStep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    RimshadeApp::prepareToolkit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
