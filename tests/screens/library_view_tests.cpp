// The library screen's behaviour on the shared fixture: the click rule, the menu's actions and the
// delete confirmation, drops, adding songs and the queue, the stored settings, updates in place
// and the grid's geometry and hover.
#include "LibraryScreenFixture.h"

#include "App/Header.h"
#include "App/RootView.h"
#include "Design/Components.h"
#include "Screens/Library/DeleteConfirmation.h"
#include "Screens/Library/LibraryToolbar.h"
#include "Screens/Library/TitleBlock.h"
#include "Screens/Library/UploadCard.h"

#include <QComboBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

// Gives the plain tests below a suite name of their own, while setup and helpers come from the
// shared fixture.
class LibraryScreen : public LibraryScreenFixture {};

// --- Clicks

class Clicks : public LibraryScreenFixture, public ::testing::WithParamInterface<const char*> {};

// Runs the click rule once per layout, so rows and cards are held to the same behaviour.
TEST_P(Clicks, ReadyOpensThePlayerAnyOtherIsQueuedThenShown)
{
    seedLibrary();
    setLayout(GetParam());
    using S = Track::State;
    // The state at the route change is kept apart from the route, because a click can reach the
    // right screen and still show it a track that has not been queued yet.
    struct Case {
        Seed seed;
        Route::Kind route;
        S stateAtRouteChange;  // what the route's screen first shows
        bool joinsQueue;
    } cases[] = {
        {Seed::readyFull, Route::Kind::player, S::ready, false},
        {Seed::fresh, Route::Kind::processing, S::queued, true},
        {Seed::failed, Route::Kind::processing, S::queued, true},
        {Seed::queued, Route::Kind::processing, S::queued, false},
        {Seed::processing, Route::Kind::processing, S::processing, false},
    };
    // The cases share one library, and the queue grows as they run: the fresh and failed tracks
    // stay queued after their turn. That is why the queue length is read again for each case.
    for (const Case& c : cases) {
        // Returns to the library before the watcher is connected, so this route change is not
        // taken for the one the click causes.
        model().setRoute(Route::library());
        const size_t queuedBefore = model().processingQueue().size();
        std::optional<S> seen;
        // Reads the track at the moment the route changes. Queueing must therefore come before
        // routing, or the processing screen would open on the old state. If no change is
        // signalled, the optional stays empty and the comparison below fails.
        auto watch = QObject::connect(&model(), &AppModel::routeChanged, [&] { seen = track(c.seed).state; });
        leftClick(id(c.seed));
        // The lambda refers to this iteration's local variable, and the model lives on, so the
        // connection has to end before the iteration does.
        QObject::disconnect(watch);
        const std::string name = track(c.seed).title.toStdString();
        EXPECT_EQ(model().route().kind, c.route) << name;
        EXPECT_EQ(model().route().track, std::optional<QUuid>(id(c.seed))) << name;
        EXPECT_EQ(seen, c.stateAtRouteChange) << name;
        // A click on a track that is already queued or running must leave the length alone, so no
        // track is entered twice.
        EXPECT_EQ(model().processingQueue().size(), queuedBefore + (c.joinsQueue ? 1 : 0)) << name;
        if (c.joinsQueue)
            EXPECT_EQ(model().processingQueue().back(), id(c.seed)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Library, Clicks, ::testing::Values("list", "grid"));

// --- Menu

TEST_F(LibraryScreen, CancelProcessingUnqueuesAndStaysOnTheLibrary)
{
    // The seeded queue holds two waiting tracks, queued and requeued. Cancelling the second must
    // leave the first in place.
    seedLibrary();
    ASSERT_TRUE(choose(id(Seed::requeued), "Cancel Processing"));
    const Track t = track(Seed::requeued);
    EXPECT_EQ(t.state, Track::State::unprocessed);
    EXPECT_EQ(t.statusLabel(), "CLICK TO PROCESS");
    EXPECT_EQ(model().processingQueue(), std::deque<QUuid>{id(Seed::queued)});
    EXPECT_EQ(model().route(), Route::library());
    // Reads the status from the row as well as the model, to show that the visible cell was given
    // the new track.
    EXPECT_EQ(view().list()->row(id(Seed::requeued))->track().statusLabel(), "CLICK TO PROCESS");
}

// Reprocessing the tab alone needs both the stems and the source audio. If either is gone, the
// track is queued for a full run and the processing screen opens.
TEST_F(LibraryScreen, ReprocessTabRewritesInPlaceOrQueuesAFullRun)
{
    seedLibrary();
    struct Case {
        const char* meaning;
        Seed seed;
        bool removeAudio;
        bool queued;
    } cases[] = {
        {"stems and audio: only the tab", Seed::readyFull, false, false},
        {"no stems: a full run", Seed::readyBare, false, true},
        {"the audio removed: a full run", Seed::hardExtreme, true, true},
    };
    for (const Case& c : cases) {
        // A full run leaves the route on the processing screen, so each case starts again from the
        // library.
        model().setRoute(Route::library());
        if (c.removeAudio)
            fs::remove(LibraryPaths::audioDir() / LibraryPaths::fromQString(*track(c.seed).audioFileName));
        ASSERT_TRUE(choose(id(c.seed), "Reprocess Tab")) << c.meaning;
        if (c.queued) {
            EXPECT_EQ(track(c.seed).state, Track::State::queued) << c.meaning;
            EXPECT_EQ(model().route(), Route::processing(id(c.seed))) << c.meaning;
        } else {
            EXPECT_EQ(model().route(), Route::library()) << c.meaning;
            // The rewrite may still be going on when the menu action returns, so the test waits
            // for the ready state before it checks the stage.
            EXPECT_TRUE(waitUntil([&] { return track(c.seed).state == Track::State::ready; })) << c.meaning;
            EXPECT_EQ(track(c.seed).stageIndex, 4) << c.meaning;
        }
    }
}

// Checks a deletion in four places: the model, the files on disk, the title's count and the cell
// on screen. The three ways of declining must leave all four as they were.
TEST_F(LibraryScreen, DeleteAsksAndOnlyTheDestructiveButtonDeletes)
{
    seedLibrary();
    enum class Answer { cancel, escape, close, confirm };
    // The confirming case stands last because it removes the track that the others need.
    struct Case {
        const char* meaning;
        Answer answer;
        bool deleted;
    } cases[] = {
        {"Cancel", Answer::cancel, false},
        {"Escape", Answer::escape, false},
        {"the window closed", Answer::close, false},
        {"Delete", Answer::confirm, true},
    };
    // A copy, because the file paths and the id are still needed once the model no longer has the
    // track.
    const Track victim = track(Seed::readyFull);
    const fs::path audio = LibraryPaths::audioDir() / LibraryPaths::fromQString(*victim.audioFileName);
    const fs::path stem = LibraryPaths::drumsStem(victim.id);
    for (const char* layout : {"list", "grid"})
        for (const Case& c : cases) {
            if (!model().track(victim.id))
                break;  // deleted in the list pass
            setLayout(layout);
            // Taken before the menu opens, so the later count shows the effect of the answer
            // alone.
            const size_t before = model().realTracks().size();
            ASSERT_TRUE(choose(victim.id, "Delete Track")) << c.meaning;
            DeleteConfirmation* dialog = view().confirmation();
            ASSERT_TRUE(dialog) << c.meaning;
            // The view holds the pending track and the dialog separately, and both must be cleared
            // after any answer.
            EXPECT_TRUE(view().pendingDelete()) << c.meaning;
            EXPECT_EQ(dialog->windowTitle(), "Delete “Concrete Bloom”?");
            EXPECT_TRUE(dialog->isVisible() && dialog->windowModality() == Qt::WindowModal);
            // "Delete" comes before "Cancel" on every desktop.
            EXPECT_LT(dialog->deleteButton()->x(), dialog->cancelButton()->x());
            // Each branch answers the way a user would, through a button, a key or the window's
            // close. Calling the dialog's result functions directly would skip that wiring.
            switch (c.answer) {
            case Answer::cancel: dialog->cancelButton()->click(); break;
            case Answer::escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
            case Answer::close: dialog->close(); break;
            case Answer::confirm: dialog->deleteButton()->click(); break;
            }
            // Lets the event loop finish closing the dialog before the view is asked whether it
            // still has one.
            settle();
            EXPECT_FALSE(view().pendingDelete()) << c.meaning;
            EXPECT_FALSE(view().confirmation()) << c.meaning;
            EXPECT_EQ(model().track(victim.id).has_value(), !c.deleted) << c.meaning;
            EXPECT_EQ(fs::exists(audio), !c.deleted) << c.meaning;
            EXPECT_EQ(fs::exists(stem), !c.deleted) << c.meaning;
            // Exactly one track may go: from the seeded eleven, confirming leaves ten and
            // declining leaves eleven.
            EXPECT_EQ(model().realTracks().size(), before - (c.deleted ? 1 : 0)) << c.meaning;
            EXPECT_EQ(view().titleBlock()->shownCount(), TitleBlock::countText(model().realTracks().size()));
            EXPECT_EQ(cell(victim.id) != nullptr, !c.deleted) << c.meaning;
        }
    EXPECT_FALSE(model().track(victim.id));
}

// Uses a root view with its own screens, so that a change of screen really replaces the library
// view while its dialog is open.
TEST_F(LibraryScreen, LeavingTheLibraryTakesAPendingConfirmationWithIt)
{
    seedTracks({Track{QUuid::createUuid(), QStringLiteral("Kept Song"), QStringLiteral("A")}});
    RootView root;
    showAt(root, {1440, 900});
    auto* library = qobject_cast<LibraryView*>(root.router().current());
    ASSERT_TRUE(library);
    // Kept by value, because its id is looked up after the screen that showed it has gone.
    const Track kept = root.app().realTracks().front();
    library->setPendingDelete(kept);
    settle();
    // A QPointer turns null when its object is destroyed, so the check after leaving proves the
    // dialog is gone and not merely hidden.
    QPointer<DeleteConfirmation> dialog = library->confirmation();
    ASSERT_TRUE(dialog && dialog->isVisible());
    root.app().select(Screen::studio);
    settle();
    EXPECT_FALSE(dialog) << "the dialog goes with the screen";
    EXPECT_TRUE(root.app().track(kept.id)) << "and deletes nothing";
    root.app().select(Screen::library);
    settle();
    // The screen has to be fetched again: the earlier pointer belongs to the view that was left.
    library = qobject_cast<LibraryView*>(root.router().current());
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->pendingDelete()) << "a new library screen starts with none pending";
    EXPECT_FALSE(library->dropTargeted());
}

// --- Drops

TEST_F(LibraryScreen, DropsShowTheFrameAndAcceptWhatTheModelTakes)
{
    model();
    // Of everything dropped below, only this file and the one inside the folder should become
    // songs, which is why the test ends by waiting for two rows.
    const fs::path song = sources() / "dropped.wav";
    writeWav(song, 0.2, "Dropped Song", "Drop Artist");
    const fs::path notes = sources() / "notes.txt";
    writeText(notes, "not audio");
    const fs::path folder = sources() / "folder";
    writeWav(folder / "inner.wav", 0.2);
    const fs::path image = sources() / "cover.png";
    writeText(image, "png");
    auto url = [](const fs::path& p) { return QUrl::fromLocalFile(LibraryPaths::toQString(p)); };

    // The frame and the acceptance differ on purpose. Any drag with URLs shows the frame, while
    // the drop decides whether the model can use them, so a text file gets the frame and is then
    // refused.
    struct Case {
        const char* meaning;
        QList<QUrl> urls;
        bool text;     // plain text instead of URLs
        bool frame;    // the frame while the drag hovers
        bool accepted;
    } cases[] = {
        {"a text file: frame, refused", {url(notes)}, false, true, false},
        {"a folder with an image: accepted", {url(folder), url(image)}, false, true, true},
        {"an http URL: refused", {QUrl("http://example.com/song.mp3")}, false, true, false},
        {"a WAV: accepted", {url(song)}, false, true, true},
        {"plain text: no frame", {}, true, false, false},
    };
    // A scroll area receives its drag and drop events through its viewport, so they are sent there
    // and not to the view itself.
    QWidget* target = view().viewport();
    for (const Case& c : cases) {
        // The events keep only a pointer to this data, so it has to outlive both the enter and the
        // drop.
        QMimeData data;
        if (c.text)
            data.setText("just words");
        else
            data.setUrls(c.urls);
        const QPoint at(400, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_EQ(view().dropTargeted(), c.frame) << c.meaning;
        EXPECT_EQ(view().dropFrame()->isVisible(), c.frame) << c.meaning;
        // Qt sends no drop to a widget that refused the drag, so the case ends here. Only a drag
        // without a frame may end this way, which here means plain text.
        if (!enter.isAccepted()) {
            EXPECT_FALSE(c.frame) << c.meaning;
            continue;
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted) << c.meaning;
        // The frame has to go after a refused drop as well as an accepted one.
        EXPECT_FALSE(view().dropTargeted()) << c.meaning;
        EXPECT_FALSE(view().dropFrame()->isVisible()) << c.meaning;
    }
    // Leaving without a drop clears the frame too.
    QMimeData data;
    // Uses a file the drop would refuse, since the frame depends on the drag having URLs and not
    // on what they point to.
    data.setUrls({url(notes)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(view().dropTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    EXPECT_FALSE(view().dropFrame()->isVisible());

    // The dropped song and the folder's song become rows.
    ASSERT_TRUE(waitUntil([&] { return view().list()->rowsInOrder().size() == 2; }));
    // Gathers the titles without checking their order, so it does not matter which of the two
    // imports finishes first.
    QStringList titles;
    for (const TrackRow* row : view().list()->rowsInOrder())
        titles << row->track().title;
    EXPECT_TRUE(titles.contains("Dropped Song")) << titles.join(", ").toStdString();
}

// --- Adding and queue

TEST_F(LibraryScreen, EachAddButtonCallsItsPickerOnce)
{
    model();
    // Each click picks a song of its own: a song asked for again while its import runs is copied once.
    auto pick = [&](const char* name) {
        // Writes the file first and then makes it the next answer of the file picker, so each call
        // must come before the click that uses it.
        writeWav(sources() / name, 0.2);
        pickedFiles = {QUrl::fromLocalFile(LibraryPaths::toQString(sources() / name))};
    };
    pick("picked 1.wav");
    // Set up early, but it must have no effect until the folder button is clicked: the folder
    // count is checked to be zero before that.
    pickedFolder = QUrl::fromLocalFile(LibraryPaths::toQString(sources() / "album"));
    writeWav(sources() / "album" / "one.wav", 0.2);

    // The empty state while nothing is typed.
    EXPECT_EQ(view().list()->emptyState()->text(),
              "No songs yet. Click here or drop audio files anywhere on this screen.");
    EXPECT_TRUE(view().list()->emptyState()->isEnabled());
    EXPECT_EQ(view().list()->emptyState()->height(), EmptyStateButton::minimumHeight);
    // A point near the corner, away from the text, shows that the whole area takes clicks.
    click(view().list()->emptyState(), {10, 10});  // anywhere in the 120-pt area
    EXPECT_EQ(audioPicks, 1);
    pick("picked 2.wav");
    click(view().toolbar()->addSongsButton(), view().toolbar()->addSongsButton()->rect().center());
    EXPECT_EQ(audioPicks, 2);
    pick("picked 3.wav");
    // The upload card exists only in the grid, so the layout changes before the third pick.
    setLayout("grid");
    UploadCard* upload = view().grid()->uploadCard();
    click(upload, upload->rect().center());
    EXPECT_EQ(audioPicks, 3);
    EXPECT_EQ(folderPicks, 0);
    // Imports finish later than the clicks. Waiting for all three here also makes sure that the
    // folder's song is the last track in the library afterwards.
    ASSERT_TRUE(waitUntil([&] { return model().realTracks().size() == 3; }));
    for (const Track& t : model().realTracks())
        EXPECT_EQ(t.state, Track::State::unprocessed) << "picked files are not queued";

    click(view().toolbar()->addFolderButton(), view().toolbar()->addFolderButton()->rect().center());
    EXPECT_EQ(folderPicks, 1);
    EXPECT_EQ(audioPicks, 3);
    ASSERT_TRUE(waitUntil([&] { return model().realTracks().size() == 4; }));
    // Checks only that the song has left the unprocessed state, because the queue may already have
    // started on it by now.
    EXPECT_NE(model().realTracks().back().state, Track::State::unprocessed) << "a folder's songs are queued";
}

// The message quotes the search exactly as typed, while matching ignores the spaces around it. A
// search of spaces alone therefore lists the one song, and " jazz " keeps its spaces in the
// message.
TEST_F(LibraryScreen, EmptyStateFollowsTheSearchAsTyped)
{
    struct Case {
        const char* search;
        const char* message;  // null: the track's row, no message
    } cases[] = {
        {" jazz ", "No songs match “ jazz ”."},
        {"zzz", "No songs match “zzz”."},
        {"   ", nullptr},
        {"only", nullptr},
    };
    seedTracks({Track{QUuid::createUuid(), QStringLiteral("Only Song"), QStringLiteral("Someone")}});
    for (const Case& c : cases) {
        model().setSearch(QString::fromUtf8(c.search));
        settle();
        EmptyStateButton* empty = view().list()->emptyState();
        EXPECT_EQ(empty->isVisible(), c.message != nullptr) << c.search;
        // The message and the rows exclude each other: no rows while the message shows, one row
        // otherwise.
        EXPECT_EQ(view().list()->rowsInOrder().size(), c.message ? 0u : 1u) << c.search;
        EXPECT_EQ(view().titleBlock()->shownCount(), "1 TRACKS") << "the count ignores the search";
        if (!c.message)
            continue;
        EXPECT_EQ(empty->text(), QString::fromUtf8(c.message)) << c.search;
        EXPECT_FALSE(empty->isEnabled()) << c.search;
        // The same button opens the picker when the library is empty and nothing is typed. With a
        // search that finds nothing it must be disabled, so this click may not raise the count of
        // picks.
        click(empty, empty->rect().center());
        EXPECT_EQ(audioPicks, 0) << "a disabled empty state ignores clicks";
    }
}

TEST_F(LibraryScreen, EmptyLibraryTextsAndTheGridHoldsOnlyTheUploadCard)
{
    model().setSearch(QString());
    EXPECT_EQ(view().titleBlock()->shownCount(), "0 TRACKS");
    EXPECT_EQ(view().titleBlock()->shownQueue(), QString());
    EXPECT_TRUE(view().list()->emptyState()->isVisible());
    // With no songs at all, even a search of spaces brings up the no-match text and disables the
    // button, because what counts is whether something is typed.
    model().setSearch("  ");
    settle();
    EXPECT_EQ(view().list()->emptyState()->text(), "No songs match “  ”.");
    EXPECT_FALSE(view().list()->emptyState()->isEnabled());
    setLayout("grid");
    // The count covers track cards only. The upload card is apart from it and takes cell 0, whose
    // height is checked next.
    EXPECT_EQ(view().grid()->cardsMade(), 0);
    EXPECT_EQ(view().grid()->cellRect(0).height(), UploadCard::minimumHeight);
}

// With nothing to list, the screen fits the window: no scrolling into blank space.
TEST_F(LibraryScreen, AnEmptyLibraryHasNothingToScroll)
{
    for (const char* layout : {"list", "grid"}) {
        setLayout(layout);
        for (QSize window : {QSize(1440, 900), QSize(1100, 720)}) {
            // The factory gives every route a library view on the fixture's model. A new window
            // for each size means the page is laid out from scratch and not resized from the one
            // before.
            RootView root(nullptr, [this](const Route&) -> QWidget* { return new LibraryView(model()); });
            showAt(root, window);
            auto* screen = qobject_cast<LibraryView*>(root.router().current());
            ASSERT_TRUE(screen);
            // A maximum of zero means the page is no taller than the viewport. On failure the two
            // heights are printed to show by how much it is.
            EXPECT_EQ(screen->verticalScrollBar()->maximum(), 0)
                << layout << " at " << window.width() << "x" << window.height() << ": page "
                << screen->widget()->height() << " in " << screen->viewport()->height();
        }
    }
}

TEST_F(LibraryScreen, ClearQueueCancelsTheWaitingAndLeavesTheRunningTrack)
{
    seedLibrary();
    OutlineButton* clear = view().toolbar()->clearQueueButton();
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(view().titleBlock()->shownCount(), "11 TRACKS");
    // The number covers the waiting tracks, queued and requeued. The running track is not among
    // them, which is why it can go on after the queue is emptied.
    EXPECT_EQ(view().titleBlock()->shownQueue(), " · 2 IN THE QUEUE");
    click(clear, clear->rect().center());
    EXPECT_TRUE(model().processingQueue().empty());
    for (Seed s : {Seed::queued, Seed::requeued})
        EXPECT_EQ(track(s).statusLabel(), "CLICK TO PROCESS");
    EXPECT_EQ(track(Seed::processing).state, Track::State::processing);
    // The button has nothing to clear now and must hide, and the queue text in the title goes with
    // it.
    EXPECT_FALSE(view().toolbar()->clearQueueButton()->isVisible());
    EXPECT_EQ(view().titleBlock()->shownQueue(), QString());
}

// --- Settings

TEST_F(LibraryScreen, UnknownStoredValuesGiveTheDefaultsAndAreNeverWrittenBack)
{
    seedLibrary();
    // Some of these are near misses: "title" and "Grid" differ from the real values "Title" and
    // "grid" only in case, and must still count as unknown.
    struct Case {
        const char* sort;
        const char* layout;
    } cases[] = {{"Newest", "Grid"}, {"", ""}, {"title", "cards"}};
    for (const Case& c : cases) {
        Settings::shared().setValue("librarySort", QString::fromUtf8(c.sort));
        Settings::shared().setValue("libraryLayout", QString::fromUtf8(c.layout));
        settle();
        EXPECT_FALSE(view().showsGrid()) << c.layout;
        EXPECT_TRUE(view().list()) << c.layout;
        // Neither picker selects an option, although the default order and layout are in use.
        // Selecting the default would suggest that the user had chosen it.
        EXPECT_EQ(view().toolbar()->sortPicker()->currentIndex(), -1) << c.sort;
        EXPECT_EQ(view().toolbar()->layoutPicker()->selected(), -1) << c.layout;
        EXPECT_EQ(view().list()->rowsInOrder().front()->track().id, id(Seed::negativeDifficulty))
            << "newest first for " << c.sort;
        // Reading an unknown value must leave it stored, so falling back to the defaults does not
        // overwrite what was there.
        EXPECT_EQ(Settings::shared().stringValue("librarySort"), QString::fromUtf8(c.sort));
        EXPECT_EQ(Settings::shared().stringValue("libraryLayout"), QString::fromUtf8(c.layout));
    }

    // The user's choices store the raw values.
    QComboBox* sort = view().toolbar()->sortPicker();
    sort->setCurrentIndex(sort->findText("Title"));
    // Setting the index from code does not emit activated, which QComboBox keeps for choices made
    // by the user. The test emits it to stand for that choice.
    emit sort->activated(sort->currentIndex());
    SegmentedControl* layout = view().toolbar()->layoutPicker();
    // A quarter of the width to the right of the centre is three quarters across. At a width of
    // 160 that is x = 119, inside the right-hand segment, which has index 1.
    click(layout, layout->rect().center() + QPoint(layout->width() / 4, 0));
    EXPECT_EQ(Settings::shared().stringValue("librarySort"), "Title");
    EXPECT_EQ(Settings::shared().stringValue("libraryLayout"), "grid");
    EXPECT_TRUE(view().grid());
    EXPECT_EQ(layout->selected(), 1);
}

// Guards against a feedback loop, in which refreshing the pickers from the settings would count as
// a user's choice and be stored again.
TEST_F(LibraryScreen, SyncingNeverStoresASettingOrCallsTheModel)
{
    seedLibrary();
    int stored = 0, modelChanges = 0;
    // The settings outlive the test: the counter's connection ends with it.
    QObject counting;
    QObject::connect(&Settings::shared(), &Settings::changed, &counting, [&] { ++stored; });
    view();
    setLayout("grid");
    // Changing the layout stores a setting itself, so the counter starts only after that.
    stored = 0;
    // The three signals must have the same signature, since the list holds plain member pointers
    // of one type.
    for (auto signal : {&AppModel::realTracksChanged, &AppModel::routeChanged, &AppModel::processingQueueChanged})
        QObject::connect(&model(), signal, [&] { ++modelChanges; });
    const Route route = model().route();
    // Every refresh path: stored values, a search, a progress report; cells re-fed in place.
    for (const char* sort : {"Title", "Newest", "BPM"}) {
        Settings::shared().setValue("librarySort", QString::fromUtf8(sort));
        // Each of the test's writes signals one change, which is taken off again. Anything the
        // view stored in response would leave the total above zero.
        --stored;  // the test's own write
    }
    // Narrows the list and then restores it, which refreshes the cells without changing any track,
    // route or queue entry.
    model().setSearch("o");
    model().setSearch(QString());
    settle();
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(modelChanges, 0);
    EXPECT_EQ(model().route(), route);
}

// --- In place

TEST_F(LibraryScreen, AProgressReportUpdatesTheSameRowKeepingScrollAndHover)
{
    // Progress reports arrive while the user is reading or pointing at the list, so an update has
    // to reuse the existing widgets. A rebuilt row would lose its hover state and could move the
    // scroll position.
    seedLibrary();
    LibraryView& screen = view();
    screen.resize(1440, 500);  // short enough to scroll
    settle();
    TrackRow* row = screen.list()->row(id(Seed::processing));
    ASSERT_TRUE(row);
    screen.ensureWidgetVisible(row);
    settle();
    // Taken after the row is brought into view, and it must be above zero, or an unwanted jump to
    // the top would go unnoticed.
    const int scrolled = screen.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    // Hovering comes after the scrolling, which would move the row away from under the pointer.
    hover(row, row->rect().center());
    ASSERT_TRUE(row->hovering());

    // The second case fixes the rounding: 0.875 is 87.5 percent and shows as 88.
    struct Case {
        double fraction;
        const char* status;
    } cases[] = {{0.5, "WORKING 50%"}, {0.875, "WORKING 88%"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(reportProgress(c.fraction));
        settle();
        // Compares addresses, so a new row with the same contents would fail.
        EXPECT_EQ(screen.list()->row(id(Seed::processing)), row);
        EXPECT_EQ(row->track().statusLabel(), c.status);
        EXPECT_TRUE(row->hovering());
        EXPECT_EQ(screen.verticalScrollBar()->value(), scrolled);
    }

    // An open menu survives a report too.
    QMenu* menu = openMenu(id(Seed::readyFull));
    ASSERT_TRUE(menu && menu->isVisible());
    ASSERT_TRUE(reportProgress(0.9));
    settle();
    EXPECT_EQ(screen.openMenu(), menu);
    EXPECT_TRUE(menu->isVisible());
    // Closed before the layout changes, so the grid part starts with no menu open.
    menu->close();

    // The grid's card too.
    setLayout("grid");
    TrackCard* card = screen.grid()->card(id(Seed::processing));
    ASSERT_TRUE(card);
    ASSERT_TRUE(reportProgress(0.25));
    // The card must also be the same object after the report, with the new fraction read through
    // its track: 0.25 gives "25%".
    EXPECT_EQ(screen.grid()->card(id(Seed::processing)), card);
    EXPECT_EQ(TrackCard::percentText(card->track()), "25%");
}

// Each typed letter filters the list again, and none of these refreshes may replace the screen or
// take the focus from the field.
TEST_F(LibraryScreen, TypingASearchKeepsTheFieldsFocus)
{
    seedTracks({Track{QUuid::createUuid(), QStringLiteral("Drummer Boy"), QStringLiteral("A")},
                Track{QUuid::createUuid(), QStringLiteral("Quiet"), QStringLiteral("B")}});
    RootView root;
    showAt(root, {1440, 900});
    QLineEdit* field = root.header()->searchField();
    field->setFocus();
    settle();
    // Fetched before typing, so that the later comparison can tell whether the screen was
    // replaced.
    auto* library = qobject_cast<LibraryView*>(root.router().current());
    ASSERT_TRUE(library);
    QTest::keyClicks(field, "drum");
    settle();
    EXPECT_EQ(root.router().current(), library);
    // Without an active window no widget can have the focus, which happens on some platforms, so
    // the check applies only when there is one.
    EXPECT_TRUE(field->hasFocus() || !QApplication::activeWindow());
    EXPECT_EQ(field->cursorPosition(), 4);
    ASSERT_EQ(library->list()->rowsInOrder().size(), 1u);
    EXPECT_EQ(library->list()->rowsInOrder().front()->track().title, "Drummer Boy");
}

// --- Grid

TEST_F(LibraryScreen, GridColumnsAtTheTwoColumnThreshold)
{
    seedLibrary();
    // The window never gets this narrow, so the grid is shown alone at each width.
    CardGrid grid({});
    // The grid puts the upload card in cell 0, so the first of these tracks is in cell 1.
    grid.setTracks(model().realTracks());
    // The widths sit on both sides of a threshold. With gaps of 18, two columns of 260 need 260 +
    // 18 + 260 = 538, so 537 gives one column. Four need 4 × 260 + 3 × 18 = 1094, so 1093 gives
    // three.
    struct Case {
        int width;
        int columns;
    } cases[] = {{537, 1}, {538, 2}, {300, 1}, {1093, 3}, {1094, 4}, {1376, 5}};
    for (const Case& c : cases) {
        // The widget is larger than its contents by the bleed on each side. Growing the size by it
        // makes the contents exactly as wide as the case says, which the next line confirms.
        showAt(grid, QSize(c.width, 900).grownBy(CardGrid::bleed));
        ASSERT_EQ(grid.contentsRect().width(), c.width);
        EXPECT_EQ(CardGrid::columnCount(c.width), c.columns) << c.width;
        const QRectF first = grid.cellRect(0);
        EXPECT_EQ(first.topLeft(), QPointF(grid.contentsRect().topLeft())) << c.width;
        // The columns share what the gaps leave. At 538 that is (538 − 18) / 2 = 260, and at 1376
        // it is (1376 − 72) / 5 = 260.8, so cells can have fractional widths.
        EXPECT_DOUBLE_EQ(first.width(), (c.width - (c.columns - 1) * 18.0) / c.columns) << c.width;
        // With several columns the second cell is one gap to the right of the first. With one
        // column it is below, by at least the same gap.
        if (c.columns > 1)
            EXPECT_DOUBLE_EQ(grid.cellRect(1).left(), first.right() + 18) << c.width;
        else
            EXPECT_GE(grid.cellRect(1).top(), first.bottom() + 18) << c.width;
        // Each grid row is as tall as its tallest cell: the upload card's 210 pt.
        EXPECT_EQ(first.height(), UploadCard::minimumHeight) << c.width;
    }
}

TEST_F(LibraryScreen, HoverLiftsACardAndLetsItDownAgain)
{
    seedLibrary();
    setLayout("grid");
    TrackCard* card = view().grid()->card(id(Seed::readyFull));
    ASSERT_TRUE(card);
    // Both places are recorded before the hover, because the lift must be only painted: a card
    // that really moved would shift the layout around it.
    const QRect place = card->geometry();
    TrackCard* neighbour = view().grid()->card(id(Seed::readyBare));
    const QRect neighbourPlace = neighbour->geometry();

    hover(card, card->rect().center());
    // The lift is animated, so the test waits for its final value and only then reads the border
    // and glow that go with it.
    ASSERT_TRUE(waitUntil([&] { return card->lift() == 3; }));
    EXPECT_DOUBLE_EQ(card->borderOpacity(), 0.3);
    EXPECT_DOUBLE_EQ(card->glowOpacity(), 0.25);
    EXPECT_DOUBLE_EQ(card->glowRadius(), 18);
    EXPECT_EQ(card->geometry(), place) << "the layout place does not change";
    EXPECT_EQ(neighbour->geometry(), neighbourPlace);
    // The hover must not spread to the card's neighbour.
    EXPECT_EQ(neighbour->lift(), 0);

    unhover(card);
    // Waits for the way down as well, as the resting border and glow hold only once the lift is
    // back to zero.
    ASSERT_TRUE(waitUntil([&] { return card->lift() == 0; }));
    EXPECT_DOUBLE_EQ(card->borderOpacity(), 0.12);
    EXPECT_DOUBLE_EQ(card->glowOpacity(), 0);

    // The first row's lift and the outer columns' glow stay inside the grid's own widget, which
    // Qt clips them to.
    const QRect gridArea = view().grid()->rect();
    // The margins are left, top, right and bottom. The 18 equals the glow radius checked above,
    // and the 4 on top leaves room for the lift of 3.
    for (int index : {0, 1, 3})
        EXPECT_TRUE(gridArea.contains(view().grid()->cellRect(index).toAlignedRect().marginsAdded({18, 4, 18, 18})))
            << index;

    // The upload card is a separate class from the track cards, so its hover is tested on its own,
    // with the same lift of 3.
    UploadCard* upload = view().grid()->uploadCard();
    EXPECT_EQ(view().grid()->cellRect(0).height(), 210);
    hover(upload, upload->rect().center());
    ASSERT_TRUE(waitUntil([&] { return upload->lift() == 3; }));
    unhover(upload);
    ASSERT_TRUE(waitUntil([&] { return upload->lift() == 0; }));
}

// A card is made when its cell comes near the visible part, so a long library does not cost one
// widget per track at the start.
TEST_F(LibraryScreen, GridMakesOnlyTheCardsNearTheViewport)
{
    std::vector<Track> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(Track{QUuid::createUuid(), QStringLiteral("Song %1").arg(i), QStringLiteral("Band")});
    seedTracks(many);
    setLayout("grid");
    // Recorded before any scrolling. It must be above zero, or a grid that made no cards would
    // pass, and below 300, or the saving would be lost.
    const int atTop = view().grid()->cardsMade();
    EXPECT_GT(atTop, 0);
    EXPECT_LT(atTop, 300);
    view().verticalScrollBar()->setValue(view().verticalScrollBar()->maximum());
    // Gives the grid the chance to make the cards for its new position before one is looked up.
    settle();
    // The last card exists once scrolled to, and sits exactly in its computed cell.
    const Track last = view().sorted().back();
    // The lookup gives null for a track whose card has not been made, so the assertion below also
    // proves that scrolling created it.
    TrackCard* card = view().grid()->card(last.id);
    ASSERT_TRUE(card);
    // The upload card has index 0, so the last of 300 tracks is in cell 300. The card's widget is
    // larger than its cell by the paint margins, which are taken off first, and the cell is
    // rounded out to whole pixels to match the widget's integer geometry.
    EXPECT_EQ(card->geometry().marginsRemoved(TrackCard::paintMargins()),
              view().grid()->cellRect(300).toAlignedRect());
}

}  // namespace
