// What an idle Rimshade holds after processing: a queue of generated songs through the program's
// own processing steps (the real separation on full-size generated weights, the real
// transcription), then the resident memory once the queue is empty. Prints the memory at the
// start, the peak, and idle after the queue; with --keep the steps hand nothing back when the queue
// runs empty (the program before it did), for comparison. Run on demand, never by CI:
//
//   processing_memory_bench [songs [seconds]] [--keep]     default: 3 songs of 30 s
//
// A minute of song takes about a minute of an 8-core machine. Note `uptime` beside the figures.
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "ModelTestSupport.h"
#include "bench/engine/resource_usage.h"
#include "tests/engine/support/weights_writer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The model tests' helpers for a library: a song file, its import, no download.
struct Library : LibraryFixture {
    using LibraryFixture::importNow;
    using LibraryFixture::noDownload;
    using LibraryFixture::writeWav;
};

bool allIdle(const AppModel& model)
{
    if (model.workerRunning())
        return false;
    for (const Track& t : model.realTracks())
        if (t.state == Track::State::queued || t.state == Track::State::processing)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int songs = 3;
    double seconds = 30;
    bool keep = false;
    int position = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep")
            keep = true;
        else if (position++ == 0)
            songs = std::atoi(argv[i]);
        else
            seconds = std::atof(argv[i]);
    }

    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    qputenv("RIMSHADE_SUPPORT_DIR", QByteArray::fromStdString(root + "/library"));
    qputenv("HOME", QByteArray::fromStdString(root + "/home"));
    std::filesystem::create_directories(LibraryPaths::modelsDir());
    rimshade::testing::writeTestWeights(LibraryPaths::weightsFile().string(), rimshade::testing::TestNetwork::fourSources, 1);

    AppModel model;
    model.downloader().setConfig(Library::noDownload());
    ProcessingSteps steps = ProcessingSteps::standard();
    if (keep)
        steps.releaseMemory = {};
    model.setProcessingSteps(steps);
    for (int i = 0; i < songs; ++i) {
        const std::filesystem::path song = std::filesystem::path(root) / ("song-" + std::to_string(i) + ".wav");
        Library::writeWav(song, seconds);
        Library::importNow(model, song);
    }
    std::fprintf(stderr, "start: %d songs of %.0f s imported, resident %.0f MiB\n", songs, seconds,
                 rimshade::bench::residentMiB());

    const rimshade::bench::Stopwatch clock;
    for (const Track& t : std::vector<Track>(model.realTracks()))
        model.enqueueProcessing(t);
    while (!allIdle(model)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(20);
    }
    clock.report(keep ? "queue, nothing handed back" : "queue");
    int ready = 0;
    for (const Track& t : model.realTracks())
        ready += t.state == Track::State::ready ? 1 : 0;
    // The hand-back runs on a worker thread once the queue is empty: give it its moment.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
    }
    std::fprintf(stderr, "idle after processing (%d of %d ready): resident %.0f MiB, peak %.0f MiB\n", ready, songs,
                 rimshade::bench::residentMiB(), rimshade::bench::peakRssMiB());
    return 0;
}
