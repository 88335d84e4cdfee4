// Times the library screen on a library of 1,000 tracks, offscreen: building the screen as a list
// and as a grid, a search keystroke and a sort change (filter, sort and reconcile), one progress
// report from the processing worker until the row shows it, and the repaint after one scroll step.
// Prints the median and the slowest of each (wall clock), the median CPU time of the main thread
// (what a busy machine inflates least), and the peak resident memory. Run on demand; the figures
// depend on the machine's load, so note `uptime` beside them.
#include "App/RimshadeApp.h"
#include "HeldSeparation.h"
#include "Model/AppModel.h"
#include "Model/LibraryJson.h"
#include "Model/LibraryPaths.h"
#include "Model/Settings.h"
#include "Screens/Library/TrackList.h"
#include "Screens/Library/TrackRow.h"
#include "Screens/LibraryView.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

namespace {

constexpr int trackCount = 1000;
constexpr int rounds = 5;

using Clock = std::chrono::steady_clock;

struct Sample {
    double wallMs;
    double cpuMs;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void report(const char* what, const std::vector<Sample>& samples)
{
    std::vector<double> wall, cpu;
    for (const Sample& s : samples) {
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-52s median %7.2f ms   slowest %7.2f ms   CPU median %7.2f ms   (%zu runs)\n", what,
                wall[wall.size() / 2], wall.back(), cpu[cpu.size() / 2], wall.size());
    std::fflush(stdout);
}

Sample timed(const std::function<void()>& work)
{
    const auto start = Clock::now();
    const double cpuStart = threadCpuMs();
    work();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), threadCpuMs() - cpuStart};
}

void settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<Track> library()
{
    std::vector<Track> tracks;
    const char* words[] = {"Drum", "Night", "Song", "Blue", "Fast", "Echo", "Stone", "River"};
    for (int i = 0; i < trackCount; ++i) {
        Track t;
        t.id = QUuid::createUuid();
        t.title = QStringLiteral("%1 %2 %3").arg(words[i % 8], words[(i / 8) % 8]).arg(i);
        t.artist = QStringLiteral("Band %1").arg(i % 37);
        t.colorIndex = i % 5;
        t.durationSeconds = 120 + i % 180;
        t.audioFileName = t.id.toString(QUuid::WithoutBraces) + ".wav";
        if (i % 3 != 0) {
            t.state = Track::State::ready;
            t.processingProgress = 1;
            t.bpm = 80 + i % 90;
            t.difficulty = 1 + i % 3;
        }
        tracks.push_back(t);
    }
    return tracks;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("RIMSHADE_SUPPORT_DIR", (home.path() + "/library").toUtf8());
    QApplication app(argc, argv);
    RimshadeApp::prepareToolkit();
    Settings::shared().setValue("didFillScreen", true);

    std::filesystem::create_directories(LibraryPaths::modelsDir());
    std::ofstream(LibraryPaths::weightsFile()) << "placed by hand";
    const std::vector<Track> tracks = library();
    // The worker looks for the song's file before it separates; the held fake never reads it.
    std::filesystem::create_directories(LibraryPaths::audioDir());
    std::ofstream(LibraryPaths::audioDir() / LibraryPaths::fromQString(*tracks.front().audioFileName)) << "song";
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(tracks));

    AppModel model;
    model.downloader().setConfig({});
    HeldSeparation held;
    ProcessingSteps steps;
    steps.separate = [&held](const SeparationJob&, const ProcessingSteps::Progress& progress) { held.hold(progress); };
    steps.transcribe = [](const TranscriptionJob&) { return TranscriptionResult{}; };
    model.setProcessingSteps(steps);

    std::printf("library screen, %d tracks, offscreen at 1440 x 820\n", trackCount);
    std::vector<Sample> buildList, buildGrid, keystroke, sortChange, progressReport, scrollRepaint;
    for (int round = 0; round < rounds; ++round) {
        for (const char* layout : {"list", "grid"}) {
            Settings::shared().setValue("libraryLayout", QString::fromLatin1(layout));
            (layout[0] == 'l' ? buildList : buildGrid).push_back(timed([&] {
                LibraryView view(model);
                view.resize(1440, 820);
                view.show();
                settle();
            }));
        }
    }

    report("build the screen as a list", buildList);
    report("build the screen as a grid", buildGrid);
    Settings::shared().setValue("libraryLayout", "list");
    LibraryView view(model);
    view.resize(1440, 820);
    view.show();
    settle();
    const QString typed = QStringLiteral("drum night");
    for (int round = 0; round < rounds; ++round) {
        for (int n = 1; n <= typed.size(); ++n)
            keystroke.push_back(timed([&] {
                model.setSearch(typed.left(n));
                settle();
            }));
        model.setSearch(QString());
        settle();
        for (const char* order : {"Title", "Artist", "BPM", "Difficulty", "Recently added"})
            sortChange.push_back(timed([&] {
                Settings::shared().setValue("librarySort", QString::fromLatin1(order));
                settle();
            }));
    }

    report("a search keystroke (filter, sort, reconcile)", keystroke);
    report("a sort change (filter, sort, reconcile)", sortChange);
    // One track processing, held by the fake separation; each report travels the real path.
    const Track& first = model.realTracks().front();
    model.enqueueProcessing(first);
    const QUuid processing = first.id;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (model.track(processing)->state != Track::State::processing) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (Clock::now() > deadline) {
            std::printf("the held track never started: %s\n", qPrintable(model.track(processing)->statusMessage));
            return 1;
        }
    }
    for (int i = 1; i <= rounds * 4; ++i) {
        const double fraction = i / double(rounds * 4 + 1);
        // The model shows at most about 30 reports a second and holds the rest back: reports sent
        // back to back would time that pause, not the screen.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        progressReport.push_back(timed([&] {
            held.send(fraction);
            while (view.list()->row(processing)->track().processingProgress != fraction)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }));
    }

    report("one progress report until the row shows it", progressReport);
    QScrollBar* bar = view.verticalScrollBar();
    for (int i = 0; i < rounds * 4; ++i)
        scrollRepaint.push_back(timed([&] {
            bar->setValue(bar->value() + bar->singleStep() * 3);
            view.viewport()->repaint();
        }));

    held.release();
    report("the repaint after one scroll step (3 lines)", scrollRepaint);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
