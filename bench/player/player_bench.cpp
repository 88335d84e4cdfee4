// What the player screen costs while a ten-minute song plays, measured on the real widgets:
//   - position to pixel: from a change of the engine's position to the end of the paint it
//     causes (the playhead's strips, the pads, the time and the seek fill), per tick;
//   - a full repaint of the visible chart at page scales 1 and 2.4;
//   - the frames of the band's slide and the scroll when the playing system changes;
//   - with --chart N: only the chart repaints, N of each scale (a run to profile);
//   - with --play: a minute of real playback on a private PulseAudio null sink with the chart
//     scrolling, counting underruns and checking the capture against the stem.
// Prints p50, p95 and max in milliseconds of wall clock, and for repaints the median CPU time of
// the whole process (the toolkit fills large areas on a pool of threads). The machine is shared:
// note its load with the figures.
#include "App/RimshadeApp.h"
#include "Audio/AudioIO.h"
#include "Model/AppModel.h"
#include "Model/LibraryJson.h"
#include "Model/LibraryPaths.h"
#include "Model/Settings.h"
#include "Model/UuidText.h"
#include "Player/SinkOutput.h"
#include "PrivatePulse.h"
#include "Screens/Player/ChartSheet.h"
#include "Screens/PlayerView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double songSeconds = 600;

struct Figures {
    std::vector<double> ms;
    std::vector<double> cpuMs;  // left empty where the wall clock alone is measured
    void print(const char* what)
    {
        std::sort(ms.begin(), ms.end());
        std::sort(cpuMs.begin(), cpuMs.end());
        const auto at = [&](double q) { return ms.empty() ? 0.0 : ms[size_t(q * double(ms.size() - 1))]; };
        std::printf("%-44s n=%4zu  p50 %6.2f  p95 %6.2f  max %6.2f ms", what, ms.size(), at(0.5), at(0.95),
                    ms.empty() ? 0.0 : ms.back());
        if (!cpuMs.empty())
            std::printf("  CPU p50 %6.2f ms", cpuMs[cpuMs.size() / 2]);
        std::printf("\n");
    }
};

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A groove for the whole song at 120 bpm, with the beats file that goes with it.
QUuid writeLibrary(bool noise)
{
    Track t;
    t.id = QUuid::createUuid();
    t.title = QStringLiteral("Ten Minutes");
    t.artist = QStringLiteral("Bench");
    t.bpm = 120;
    t.durationSeconds = songSeconds;
    t.difficulty = 3;
    t.state = Track::State::ready;
    std::filesystem::create_directories(LibraryPaths::stemsDir());
    std::vector<NoteEvent> notes;
    std::vector<double> beats;
    for (int beat = 0; beat < int(songSeconds * 2); ++beat) {
        const double time = beat * 0.5;
        beats.push_back(time);
        notes.push_back({time, beat % 2 ? 38 : 36, 0.8});
        notes.push_back({time, 42, 0.5});
        notes.push_back({time + 0.25, 42, 0.4});
        if (beat % 16 == 0)
            notes.push_back({time, 49, 0.9});
    }
    LibraryJson::writeAtomically(LibraryPaths::notesFile(t.id), LibraryJson::encodeNotes(notes));
    LibraryJson::writeAtomically(LibraryPaths::beatsFile(t.id), LibraryJson::encodeBeats(beats));
    t.notesFileName = LibraryPaths::toQString(LibraryPaths::notesFile(t.id).filename());
    const auto frames = int64_t(songSeconds * AudioIO::sampleRateHz);
    std::vector<float> samples(size_t(2 * frames), 0.0f);
    if (noise) {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (float& s : samples)
            s = dist(random);
    }
    AudioIO::writeWAV(samples.data(), frames, LibraryPaths::drumlessStem(t.id));
    t.drumlessFileName = LibraryPaths::toQString(LibraryPaths::drumlessStem(t.id).filename());
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks({t}));
    return t.id;
}

double timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall clock and CPU time of one run of `work`.
void measure(Figures& figures, const std::function<void()>& work)
{
    const double cpuStart = processCpuMs();
    figures.ms.push_back(timed(work));
    figures.cpuMs.push_back(processCpuMs() - cpuStart);
}

// Repaints of the whole screen and of the visible chart alone, `count` of each, at page scales 1
// and 2.4.
void measureRepaints(PlayerView& view, int count)
{
    ChartSheet& sheet = *view.sheet();
    for (const QSize size : {QSize(1290, 1100), QSize(3200, 2700)}) {
        view.resize(size);
        settle();
        Figures repaint;
        for (int i = 0; i < count; ++i)
            measure(repaint, [&] { view.repaint(); });
        char label[80];
        std::snprintf(label, sizeof label, "whole screen repaint at page scale %.2f", sheet.scale());
        repaint.print(label);
        Figures chart;
        // Everything a scroll step paints, drawn into an image: repaint() would take opaque
        // widgets (the paper's body) as still valid and paint only what lies around them.
        QImage visible(sheet.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < count; ++i)
            measure(chart, [&] { sheet.viewport()->render(&visible); });
        std::snprintf(label, sizeof label, "chart repaint at page scale %.2f", sheet.scale());
        chart.print(label);
    }
}

void measureScreen(PlayerView& view)
{
    PlayerEngine& engine = view.engine();

    Figures latency;
    for (int tick = 0; tick < 1000; ++tick) {
        const double at = 30 + tick * PlayerEngine::tickSeconds;
        latency.ms.push_back(timed([&] {
            engine.seek(at);
            QApplication::processEvents();  // the paint the change asked for
        }));
    }
    latency.print("position to pixel (tick, no system change)");

    measureRepaints(view, 60);

    view.resize(1440, 900);
    settle();
    Figures frames;
    for (int change = 0; change < 20; ++change) {
        engine.seek(100 + change * 16.0);  // a new system each time
        QElapsedTimer slide;
        slide.start();
        while (slide.elapsed() < 350) {
            const double ms = timed([] { QApplication::processEvents(QEventLoop::AllEvents); });
            if (ms > 0.05)  // turns that painted a frame, not idle spins
                frames.ms.push_back(ms);
        }
    }
    frames.print("animation frame (band slide and scroll)");
}

int play(AppModel& app, const QUuid& id, const std::vector<int16_t>& stem, PrivatePulse& pulse)
{
    static SteadyPlayerClock clock;
    SinkOutput* sink = nullptr;
    auto engine = std::make_unique<PlayerEngine>(clock, [&sink] {
        auto made = std::make_unique<SinkOutput>();
        sink = made.get();
        return made;
    });
    PlayerView view(app, id, std::move(engine));
    view.resize(1440, 900);
    view.show();
    settle();
    if (!pulse.startCapture()) {
        std::printf("no capture\n");
        return 1;
    }
    view.engine().togglePlayback();
    QElapsedTimer run;
    run.start();
    waitUntil([&] { return run.elapsed() > 60000; }, std::chrono::seconds(70));
    view.engine().pause();
    const auto captured = pulse.samples();
    int64_t sounding = 0, mismatched = 0, runs = 0, expected = -1;
    const int64_t stemFrames = int64_t(stem.size() / 2);
    for (size_t f = 0; f + 8 <= captured.size() / 2; ++f) {
        const int16_t* frame = &captured[2 * f];
        if (std::abs(frame[0]) <= 1 && std::abs(frame[1]) <= 1)
            continue;
        ++sounding;
        if (expected >= 0 && expected < stemFrames && frame[0] == stem[2 * expected] && frame[1] == stem[2 * expected + 1]) {
            ++expected;
            continue;
        }
        int64_t found = -1;
        for (int64_t s = 0; s < std::min<int64_t>(stemFrames - 8, 70 * AudioIO::sampleRateHz) && found < 0; ++s)
            if (std::equal(frame, frame + 16, stem.begin() + 2 * s))
                found = s;
        ++(found < 0 ? mismatched : runs);
        expected = found < 0 ? -1 : found + 1;
    }
    std::printf("60 s of playback with the chart scrolling: underruns %lld, sounding frames %lld, runs %lld, "
                "mismatched frames %lld\n",
                (long long)(sink ? sink->underruns() : -1), (long long)sounding, (long long)runs, (long long)mismatched);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool playing = argc > 1 && std::string(argv[1]) == "--play";
    const int chartOnly = argc > 2 && std::string(argv[1]) == "--chart" ? std::max(1, std::atoi(argv[2])) : 0;
    std::unique_ptr<PrivatePulse> pulse;
    if (playing)
        pulse = std::make_unique<PrivatePulse>();  // before anything opens a stream
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("RIMSHADE_SUPPORT_DIR", (home.path() + "/library").toUtf8());
    QApplication application(argc, argv);
    RimshadeApp::prepareToolkit();
    Settings::shared().setValue("demoCamOn", false);
    const QUuid id = writeLibrary(playing);
    AppModel app;
    if (playing) {
        std::vector<int16_t> stem;
        const auto opened = Stem::open(LibraryPaths::drumlessStem(id));
        stem.assign(opened->samples, opened->samples + 2 * opened->frames);
        return play(app, id, stem, *pulse);
    }
    PlayerView view(app, id);
    view.resize(1440, 900);
    view.show();
    settle();
    if (chartOnly) {
        view.engine().seek(30);  // mid-song: the playhead shows, as in the full run
        settle();
        measureRepaints(view, chartOnly);
    }
    else
        measureScreen(view);
    return 0;
}
