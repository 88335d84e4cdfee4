// Screenshots of the player screen, state by state, for a person to look at: runs only when
// RIMSHADE_SHOTS_DIR names a folder (skipped otherwise), best under Xvfb
// (QT_QPA_PLATFORM=xcb). The engine runs on the manual clock, so every state is exact.
#include "PlayerScreenSupport.h"
#include "App/RimshadeApp.h"
#include "App/RootView.h"
#include "Screens/Player/ChartSheet.h"

#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

namespace {

class PlayerShots : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        dir = qEnvironmentVariable("RIMSHADE_SHOTS_DIR");
        if (dir.isEmpty())
            GTEST_SKIP() << "set RIMSHADE_SHOTS_DIR to take screenshots";
        QDir().mkpath(dir);
    }
    void save(QWidget& widget, const char* name)
    {
        QTest::qWait(400);  // the band's slide, the scroll and the pads' fades run in real time
        // What the window shows, as the screen holds it: a fresh render would hide a region that
        // was left unpainted.
        ASSERT_TRUE(widget.screen()->grabWindow(widget.winId()).save(dir + "/" + name + ".png"));
    }
    // A groove of 16 bars at 120 bpm: kick, snare, hi-hat eighths, a crash at the top.
    static PlayerTrackSpec groove()
    {
        PlayerTrackSpec spec;
        spec.title = QStringLiteral("Concrete Bloom");
        spec.artist = QStringLiteral("The Bent Antennas");
        spec.stemSeconds = 40;
        spec.durationSeconds = 40;
        spec.notes.clear();
        for (int beat = 0; beat < 64; ++beat) {
            const double t = beat * 0.5;
            spec.notes.push_back({t, beat % 2 ? 38 : 36, 0.8});
            spec.notes.push_back({t, 42, 0.5});
            spec.notes.push_back({t + 0.25, 42, 0.4});
            if (beat % 8 == 7)
                spec.notes.push_back({t + 0.25, 45, 0.7});
        }
        spec.notes.push_back({0, 49, 1.0});
        return spec;
    }
    QString dir;
};

TEST_F(PlayerShots, States)
{
    const QUuid song = addTrack(groove());
    PlayerTrackSpec two = groove(), three = groove();
    two.title = QStringLiteral("Second Song");
    three.title = QStringLiteral("Third Song With A Rather Long Title");
    const QUuid second = addTrack(two), third = addTrack(three);
    auto view = makeView(song);
    showAt(*view, QSize(1440, 860));
    save(*view, "1-stopped-at-top");

    view->engine().setCountInOn(true);
    view->engine().togglePlayback();
    advance(0.6);
    save(*view, "2-counting-in");

    advance(1.44 + 9.0);  // the audio starts 2.04 s after the press: 9 s in, on a beat
    save(*view, "3-mid-song-pads-lit");
    view->engine().setDrumsOn(!view->engine().drumsOn());
    save(*view, "3b-drums-flipped");
    view->engine().setDrumsOn(!view->engine().drumsOn());

    view->engine().pause();
    view->setEditing(true);
    save(*view, "4a-edit-mode-no-fixes");
    view->setEditMark(TabGrid::Mark::crash);
    view->sheet()->tap(QPointF(300 * view->sheet()->scale(), 80 * view->sheet()->scale()));
    save(*view, "4-edit-mode-palette");
    {
        const auto dialog = PlayerView::makeUndoDialog(view.get());
        dialog->open();
        QTest::qWait(400);
        ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/4b-undo-dialog.png"));
        dialog->reject();
    }

    view->setEditing(false);
    // The real recorder's start, as the program runs it (no camera here: computer audio only), so
    // the shot shows REC as a drummer sees it; the fixture's counting start would leave it disabled.
    view->setStartCapture({});
    view->setCamOn(true);
    save(*view, "5-demo-cam-on");
    view->setCamOn(false);

    AppModel& app = model();
    app.newSetlist();
    for (const QUuid& id : {song, second, third})
        app.addSong(id, *app.editSetId());
    app.playSetlist(*app.setlist(*app.editSetId()));
    app.setRoute(Route::player(app.setGo(1)));
    view->showTrack(second);
    advance(4.0);
    save(*view, "6-set-song-2-of-3");

    view->showTrack(std::nullopt);
    save(*view, "7-empty-state");
}

// The whole window, header included, at its smallest size and at its first size, with everything
// the transport and the header can hold: DEMO CAM on and a set list playing its second song.
TEST_F(PlayerShots, FullestBarsInTheWindow)
{
    PlayerTrackSpec first = groove(), second = groove(), third = groove();
    second.title = QStringLiteral("Second Song With A Rather Long Title");
    second.artist = QStringLiteral("The Bent Antennas And Their Friends");
    third.title = QStringLiteral("Third Song With A Rather Long Title");
    const QUuid one = addTrack(first), two = addTrack(second), three = addTrack(third);
    AppModel& app = model();
    app.newSetlist();
    for (const QUuid& id : {one, two, three})
        app.addSong(id, *app.editSetId());
    app.playSetlist(*app.setlist(*app.editSetId()));
    app.setGo(1);
    PlayerView* view = nullptr;
    RootView root(nullptr, [&](const Route&) -> QWidget* {
        view = makeView(two).release();
        view->setStartCapture({});
        return view;
    });
    ASSERT_NE(view, nullptr);
    root.setMinimumSize(MainWindow::minimumContentSize);  // as the program's window
    view->setCamOn(true);
    for (QSize size : {MainWindow::minimumContentSize, MainWindow::defaultSize}) {
        showAt(root, size);
        advance(4.0);
        save(root, QStringLiteral("8-fullest-bars-%1x%2").arg(size.width()).arg(size.height()).toUtf8().constData());
    }
    view->setCamOn(false);
}

}  // namespace
