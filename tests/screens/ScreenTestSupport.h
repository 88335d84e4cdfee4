#pragma once
// Shared fixture of every screen test (the library rimshade_screen_test_support).
//
// screenTestApp() makes the one QApplication of a test program: offscreen (unless QT_QPA_PLATFORM
// is set, as for screenshots under Xvfb), Fusion with the
// theme's dark palette and the bundled fonts (RimshadeApp::prepareToolkit), locale en_US, and a
// temporary HOME and XDG_CONFIG_HOME for the whole program, so stored settings never touch the
// user's. It must run before anything reads Settings; ScreenFixture::SetUp calls it.
//
// ScreenFixture (derive your test fixture from it; it is a LibraryFixture, tests/model):
//   - SetUp: a fresh library folder (RIMSHADE_SUPPORT_DIR) and HOME per test, every stored setting
//     cleared, then "didFillScreen" stored as true (so no window is resized to the screen).
//   - model(): the window's AppModel on that folder, made on first use: no download (weights placed
//     by hand), gated fake steps (below) and counting file pickers (audioPicks/folderPicks; they
//     return pickedFiles / pickedFolder).
//   - seedLibrary(): before the first model(), writes "library.json" and drives the model so each
//     `Seed` track is in its state; id(Seed) and track(Seed) read them back. Tracks in library order:
//       readyFull        ready, 128 bpm, 187.4 s, difficulty 2, colour 0, notes/stems written
//       readyBare        ready with no bpm, duration, difficulty or notes, colour 1
//       fresh            never processed, 60 s, colour 2
//       failed           unprocessed after a failed separation ("FAILED · RETRY"), colour 3
//       processing       processing at 0.43, its separator held at the gate, colour 4
//       queued           queued ("Song 10"), colour 5
//       requeued         queued at stageIndex 2 after a failed transcription ("Song 2"), colour 6
//       easyExtreme      ready, title "<b>x</b>", difficulty 0, colour −1
//       hardExtreme      ready, difficulty 4, duration 1e300 s
//       hugeDifficulty   ready, difficulty 9e18
//       negativeDifficulty ready, difficulty −9e18
//     Titles and artists: see ScreenTestSupport.cpp (seedTable). The processing track's separator
//     reports 0.43 and then waits on a latch: reportProgress(f) makes it report f (the call returns
//     once the model shows the clamped value), releaseGate() lets it finish (TearDown does it,
//     before the model goes).
//   - holdTagReads(): the model's later imports stop at a latch on the import thread once their
//     copy is in "Audio", before its tags are read; tagReadsHeld() counts the reads that reached it
//     and tagReadsOnMainThread() those that ran on the main thread instead (never held: that would
//     hang the test). releaseTagReads() opens the latch. closeModel() ends the model as closing the
//     window does, holding on. TearDown opens every latch and waits for the imports and their
//     threads before the folder goes.
//   - Widget helpers: showAt (a top-level of that size, shown and laid out), hover, click, grab.
#include "ModelTestSupport.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

QApplication& screenTestApp();

// How far apart two colours are: the largest difference of their red, green and blue (0–255).
inline int colourDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

enum class Seed {
    readyFull,
    readyBare,
    fresh,
    failed,
    processing,
    queued,
    requeued,
    easyExtreme,
    hardExtreme,
    hugeDifficulty,
    negativeDifficulty,
};
inline constexpr int seedCount = 11;

class ScreenFixture : public LibraryFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    AppModel& model();
    void seedLibrary();
    // Before the first model(): writes these tracks, in this order, as "library.json" (no audio
    // files; states as given, except that the model reads queued or processing as unprocessed).
    void seedTracks(const std::vector<Track>& tracks);
    // `count` ready tracks "Track 1" by "Band 1" at 100 BPM, "Track 2" at 101 BPM…, `seconds` long;
    // with `longTitleEvery` n, the 1st, (n+1)th… title goes on long enough to wrap in a narrow row.
    static std::vector<Track> readyTracks(int count, double seconds, int longTitleEvery = 0);
    QUuid id(Seed which) const;
    Track track(Seed which) const;  // the model's current copy
    void releaseGate();
    void holdTagReads();
    int tagReadsHeld() const;
    int tagReadsOnMainThread() const;
    void releaseTagReads();
    void closeModel();
    // The held separation reports `fraction` (any value: the model clamps it); returns once the
    // processing track shows the report, false when it never does.
    bool reportProgress(double fraction);

    // The fake pickers: each call counts and returns what the test put here.
    int audioPicks = 0;
    int folderPicks = 0;
    QList<QUrl> pickedFiles;
    std::optional<QUrl> pickedFolder;

    // Shows `widget` as a top-level window of `size` and lets layouts and paints settle.
    static void showAt(QWidget& widget, QSize size);
    // Moves the pointer onto `target` at `at` (its coordinates): an Enter event and a mouse move.
    static void hover(QWidget* target, QPoint at);
    // Moves the pointer off `target` (a Leave event).
    static void unhover(QWidget* target);
    // A press and release of `button` at `at` in `target`'s coordinates.
    static void click(QWidget* target, QPoint at, Qt::MouseButton button = Qt::LeftButton);
    // The widget painted into an image over the stage colour, at device pixel ratio 1.
    static QImage grab(QWidget& widget);
    // Runs posted events and deferred deletions.
    static void settle();

private:
    std::unique_ptr<AppModel> model_;
    std::array<QUuid, seedCount> ids_{};
    struct Gate;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<Gate> tagGate_;
};
