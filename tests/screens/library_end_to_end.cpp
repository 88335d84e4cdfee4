// The library screen end to end in the window's root view: the real processing steps on a
// generated weights file, a dropped song and a dropped folder, a click that opens the processing
// screen, and the rows reaching "▶ READY". Not run by CTest (a full separation takes minutes on a
// shared machine); run it by hand, under Xvfb for the real window system:
//   RIMSHADE_SHOTS_DIR=/some/folder QT_QPA_PLATFORM=xcb xvfb-run -s "-screen 0 1440x900x24" \
//     build/tests/screens/library_end_to_end
#include "LibraryScreenFixture.h"

#include "App/RootView.h"
#include "tests/engine/support/weights_writer.h"

#include <QMimeData>

namespace {

class LibraryEndToEnd : public ScreenFixture {
protected:
    void shoot(QWidget& window, const char* name)
    {
        const QString folder = qEnvironmentVariable("RIMSHADE_SHOTS_DIR");
        if (!folder.isEmpty())
            window.grab().save(folder + "/" + name + ".png");
    }
};

TEST_F(LibraryEndToEnd, DroppedSongsBecomeReadyRows)
{
    fs::create_directories(LibraryPaths::modelsDir());
    rimshade::testing::writeTestWeights(LibraryPaths::weightsFile().string(), rimshade::testing::TestNetwork::fourSources, 1);
    writeWav(sources() / "Dropped Song.wav", 1.5, "Dropped Song", "Drop Band");
    writeWav(sources() / "Album" / "Folder Song.wav", 1.5, "Folder Song", "Folder Band");

    RootView root;
    root.app().downloader().setConfig(noDownload());
    showAt(root, {1440, 900});
    auto* library = qobject_cast<LibraryView*>(root.router().current());
    ASSERT_TRUE(library);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(LibraryPaths::toQString(sources() / "Dropped Song.wav")),
                  QUrl::fromLocalFile(LibraryPaths::toQString(sources() / "Album"))});
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(library->viewport(), &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(library->viewport(), &drop);
    ASSERT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitUntil([&] { return library->list()->rowsInOrder().size() == 2; }));
    shoot(root, "e2e-1-dropped");

    // The dropped song waits unprocessed; a click queues it and opens its processing screen.
    TrackRow* row = nullptr;
    for (TrackRow* r : library->list()->rowsInOrder())
        if (r->track().title == "Dropped Song")
            row = r;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->track().statusLabel(), "CLICK TO PROCESS");
    const QUuid dropped = row->track().id;
    click(row, row->rect().center());
    settle();
    EXPECT_EQ(root.app().route(), Route::processing(dropped));
    EXPECT_NE(root.router().current(), nullptr);
    EXPECT_FALSE(qobject_cast<LibraryView*>(root.router().current()));
    shoot(root, "e2e-2-processing");

    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& tracks = root.app().realTracks();
            return tracks.size() == 2 && std::all_of(tracks.begin(), tracks.end(), [](const Track& t) {
                       return t.state == Track::State::ready;
                   });
        },
        std::chrono::minutes(20)))
        << "both songs processed";
    shoot(root, "e2e-3-processing-done");

    root.app().select(Screen::library);
    settle();
    library = qobject_cast<LibraryView*>(root.router().current());
    ASSERT_TRUE(library);
    for (const TrackRow* r : library->list()->rowsInOrder())
        EXPECT_EQ(r->track().statusLabel(), "▶ READY") << r->track().title.toStdString();
    shoot(root, "e2e-4-ready");
}

}  // namespace
