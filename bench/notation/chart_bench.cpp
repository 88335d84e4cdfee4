// What the player pays for its chart: rebuilding the grid of a four-minute song after an edit,
// and painting one screenful of systems. Run on demand:
//   build/bench/notation/chart_bench
#include "Design/Fonts.h"
#include "Notation/NotationView.h"
#include "Notation/TabLayout.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr double secondsPerBeat = 0.5;  // 120 bpm
constexpr int beatCount = 480;          // four minutes

// A rock groove: eighth-note hi-hats opening on the last eighth of the bar, kick on 1 and 3,
// snare on 2 and 4, a crash on every fourth bar and a tom fill before it.
std::vector<NoteEvent> fourMinuteGroove() {
    std::vector<NoteEvent> notes;
    for (int beat = 0; beat < beatCount; ++beat) {
        const double t = beat * secondsPerBeat;
        notes.push_back({t, beat % 4 == 3 ? 46 : 42, 0.5});
        notes.push_back({t + secondsPerBeat / 2, 42, 0.4});
        notes.push_back({t, beat % 2 == 0 ? 36 : 38, 0.8});
        if (beat % 16 == 0) notes.push_back({t, 49, 0.9});
        if (beat % 16 == 15)
            for (int sixteenth = 0; sixteenth < 4; ++sixteenth)
                notes.push_back({t + sixteenth * secondsPerBeat / 4, sixteenth < 2 ? 48 : 43, 0.7});
    }
    return notes;
}

Timeline steadyBeats() {
    std::vector<double> beats;
    for (int beat = 0; beat < beatCount; ++beat) beats.push_back(beat * secondsPerBeat);
    return Timeline(beats);
}

TabGrid::Edits someFixes() {
    TabGrid::Edits edits;
    for (int column = 0; column < beatCount * 4; column += 37) edits[TabGrid::editKey(column, TabGrid::Lane::ride)] = "x";
    return edits;
}

void rebuildAfterAnEdit(benchmark::State& state) {
    const auto notes = fourMinuteGroove();
    const auto timeline = steadyBeats();
    auto edits = someFixes();
    TabGrid grid = TabGrid::build(notes, 120, timeline, edits);
    int64_t column = 0;
    for (auto _ : state) {
        grid.toggle(TabGrid::Mark::snare, column, edits);
        grid = TabGrid::build(notes, 120, timeline, edits);
        column = (column + 5) % int64_t(grid.columns.size());
        benchmark::DoNotOptimize(grid.columns.data());
    }
    state.counters["notes"] = double(notes.size());
    state.counters["columns"] = double(grid.columns.size());
}
BENCHMARK(rebuildAfterAnEdit)->Unit(benchmark::kMicrosecond);

// Four systems at the player's usual scale, painted into a screen-sized image.
void startOffscreenApplication() {
    static int argc = 1;
    static char name[] = "chart_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    Fonts::registerBundled();
}

// A four-minute chart and a screen-sized image at the player's usual scale, 2 pixels a point.
struct ScreenFixture {
    static constexpr double scale = 1.2;
    TabGrid grid;
    QSizeF screen{TabLayout::pageWidth * scale, 4 * TabLayout::systemHeight * scale};
    QImage image;

    ScreenFixture() {
        startOffscreenApplication();
        grid = TabGrid::build(fourMinuteGroove(), 120, steadyBeats(), {});
        image = QImage(screen.toSize() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
    }
};

void paintOneScreen(benchmark::State& state) {
    ScreenFixture f;
    const double top = 20 * TabLayout::systemHeight * f.scale;  // somewhere mid-song
    for (auto _ : state) {
        f.image.fill(Qt::transparent);
        QPainter painter(&f.image);
        painter.translate(0, -top);
        NotationView::paint(painter, f.grid, f.scale, QRectF(QPointF(0, top), f.screen));
    }
}
BENCHMARK(paintOneScreen)->Unit(benchmark::kMicrosecond);

// What a moving playhead laid over the chart costs it: repainting a strip 8 points wide, one
// system tall, clipped to the strip.
void paintPlayheadStrip(benchmark::State& state) {
    ScreenFixture f;
    const QRectF strip(400, TabLayout::topMargin * f.scale - 30, 8, TabLayout::systemHeight * f.scale);
    for (auto _ : state) {
        QPainter painter(&f.image);
        painter.setClipRect(strip);
        NotationView::paint(painter, f.grid, f.scale, strip);
    }
}
BENCHMARK(paintPlayheadStrip)->Unit(benchmark::kMicrosecond);

}  // namespace
