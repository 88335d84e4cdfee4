// Screenshots of the library screen in the real window frame, state by state, for a person to
// look at beside the design. Not a test (CTest does not run it): run it by hand under Xvfb,
//   RIMSHADE_SHOTS_DIR=/some/folder QT_QPA_PLATFORM=xcb xvfb-run -s "-screen 0 1440x900x24" \
//     build/tests/screens/library_shots
// Each case writes one PNG of the whole window (header included, 1440 × 900 unless its name says
// another size) to that folder.
#include "LibraryScreenFixture.h"

#include "App/Header.h"
#include "App/RootView.h"
#include "Screens/Library/DeleteConfirmation.h"
#include "Screens/Library/UploadCard.h"

#include <QDragEnterEvent>
#include <QScrollBar>
#include <QMimeData>
#include <QScreen>
#include <QTest>

namespace {

class LibraryShots : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        if (qEnvironmentVariableIsEmpty("RIMSHADE_SHOTS_DIR"))
            GTEST_SKIP() << "set RIMSHADE_SHOTS_DIR";
    }
    void TearDown() override
    {
        root_.reset();
        ScreenFixture::TearDown();
    }

    // The window's root with the library screen on the fixture's model.
    LibraryView& show(QSize size = {1440, 900})
    {
        root_ = std::make_unique<RootView>(nullptr, [this](const Route& route) -> QWidget* {
            if (route.kind == Route::Kind::library)
                return new LibraryView(model());
            return new QWidget;
        });
        root_->setWindowTitle("Rimshade");
        showAt(*root_, size);
        root_->move(0, 0);
        settle();
        return *qobject_cast<LibraryView*>(root_->router().current());
    }

    void search(const QString& text)
    {
        root_->header()->searchField()->setText(text);  // the header's own model
        model().setSearch(text);
        settle();
    }

    // The whole screen as the display shows it, menus and dialogs included.
    void shoot(const QString& name)
    {
        QTest::qWait(250);  // let hover animations and popups finish
        settle();
        const QSize size = root_->size();
        QPixmap pixmap = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, size.width(), size.height());
        if (pixmap.isNull() || QGuiApplication::platformName() == "offscreen")
            pixmap = root_->grab();
        const QString file = qEnvironmentVariable("RIMSHADE_SHOTS_DIR") + "/" + name + ".png";
        ASSERT_TRUE(pixmap.save(file)) << file.toStdString();
    }

    std::unique_ptr<RootView> root_;
};

TEST_F(LibraryShots, EmptyLibrary)
{
    show();
    shoot("01-empty-list");
    Settings::shared().setValue("libraryLayout", "grid");
    shoot("02-empty-grid");
}

TEST_F(LibraryShots, EveryStateInListAndGrid)
{
    seedLibrary();
    LibraryView& view = show();
    TrackRow* row = view.list()->row(id(Seed::processing));
    hover(row, row->rect().center());
    shoot("03-list-every-state-hover");
    Settings::shared().setValue("libraryLayout", "grid");
    settle();
    // The first card after the upload card: its lift and glow reach past the grid's edge.
    TrackCard* card = view.grid()->card(id(Seed::negativeDifficulty));
    hover(card, card->rect().center());
    shoot("04-grid-every-state-hover");
    unhover(card);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    settle();
    TrackCard* last = view.grid()->card(id(Seed::readyFull));
    hover(last, last->rect().center());
    shoot("05-grid-scrolled");
}

TEST_F(LibraryShots, ALongListScrolledToTheMiddle)
{
    const std::vector<Track> tracks = readyTracks(300, 200, 7);
    seedTracks(tracks);
    for (QSize size : {QSize(1440, 900), QSize(1100, 720)}) {
        LibraryView& view = show(size);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        shoot(QStringLiteral("10-list-middle-%1x%2").arg(size.width()).arg(size.height()));
    }
}

TEST_F(LibraryShots, SearchWithNoMatch)
{
    seedLibrary();
    show();
    search("zzz");
    shoot("06-search-no-match");
}

TEST_F(LibraryShots, DropFrame)
{
    seedLibrary();
    LibraryView& view = show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/song.wav")});
    QDragEnterEvent enter(QPoint(500, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    shoot("07-drop-frame");
}

TEST_F(LibraryShots, DeleteDialog)
{
    seedLibrary();
    LibraryView& view = show();
    view.setPendingDelete(track(Seed::readyFull));
    shoot("08-delete-dialog");
    view.confirmation()->reject();
}

TEST_F(LibraryShots, QueuedTracksMenu)
{
    seedLibrary();
    LibraryView& view = show();
    TrackRow* row = view.list()->row(id(Seed::queued));
    view.showMenu(row->track(), row->mapToGlobal(row->rect().center()));
    shoot("09-queued-menu");
    view.openMenu()->close();
}

}  // namespace
