// The set-lists screen: the rail and the editor against the seeded library, every change checked
// on screen and in "setlists.json"; reconciling in place (focus, caret, widgets, scroll position);
// and the whole page scrolling to its last buttons.
#include "ScreenTestSupport.h"

#include "Design/PlainButton.h"
#include "Model/LibraryJson.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/SetLists/AddRowList.h"
#include "Screens/SetLists/SetListEditor.h"
#include "Screens/SetLists/SetListLooks.h"
#include "Screens/SetLists/SetListRail.h"
#include "Screens/SetLists/SetListRows.h"
#include "Screens/SetListsView.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

namespace {

using State = Track::State;

// Drives the view with real clicks and keys and checks both the screen and the saved file. Tests
// that need their own library or set lists write those files before the first call of model(), so
// that the view is built from them.
class SetListsScreen : public ScreenFixture {
protected:
    // What "setlists.json" holds now.
    std::vector<SetList> saved()
    {
        // The file is read anew on each call, so a result shows what is on disk at that moment and
        // not what the model holds in memory. No bytes and bytes that do not decode both end as an
        // empty list.
        auto bytes = LibraryJson::readFile(LibraryPaths::setlistsFile());
        auto sets = bytes ? LibraryJson::decodeSetLists(*bytes) : std::nullopt;
        return sets.value_or(std::vector<SetList>{});
    }
    SetListEditor& editor(SetListsView& view) { return *view.editor(); }
    // New set lists with these names, in order; the last one is selected.
    void newSets(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            // The rename finds the new set as the last in setlists(), so it has to follow
            // newSetlist() directly. {"A", "B", "C"} therefore gives A, B, C in that order.
            model().newSetlist();
            model().renameSetlist(model().setlists().back().id, name);
        }
    }
    static void press(PlainButton* button) { click(button, button->labelRect().center().toPoint()); }
    static void add(AddRow* row)
    {
        // ASSERT_TRUE returns only from the function it stands in: a null row records a failure
        // and skips the click, but the calling test goes on. It also requires that function to
        // return void, as these helpers do.
        ASSERT_TRUE(row);
        click(row, row->addRect().center().toPoint());
    }
    // Scrolls `target` into view and clicks it where the window shows it: whatever lies at that
    // point of the viewport gets the click, so a button that cannot be scrolled to is never hit.
    static void scrollAndClick(QScrollArea& view, QWidget* target, QPoint at)
    {
        view.ensureWidgetVisible(target);
        settle();
        // Scrolling changes where the target lies in the viewport, so the point is mapped only
        // after the scroll. A position worked out earlier would belong to the old scroll value.
        const QPoint inViewport = target->mapTo(view.viewport(), at);
        ASSERT_TRUE(view.viewport()->rect().contains(inViewport));
        // childAt gives the innermost visible widget at the point. A widget lying over the target,
        // or a child of the target at that point, would come back instead and fail the comparison.
        QWidget* hit = view.viewport()->childAt(inViewport);
        ASSERT_EQ(hit, target);
        click(hit, hit->mapFrom(view.viewport(), inViewport));
    }
    static void scrollAndPress(QScrollArea& view, PlainButton* button)
    {
        scrollAndClick(view, button, button->labelRect().center().toPoint());
    }
    std::vector<QString> songTitles(SetListsView& view)
    {
        std::vector<QString> titles;
        for (SongRow* row : view.editor()->songRows())
            titles.push_back(row->title());
        return titles;
    }
    std::vector<QUuid> addIds(SetListsView& view)
    {
        std::vector<QUuid> ids;
        // This reads the list's tracks and not its row widgets, so a track counts even while no
        // row has been made for it.
        for (const Track& t : view.editor()->addList()->tracks())
            ids.push_back(t.id);
        return ids;
    }
    // Every add row that the window shows at least in part has been made, lies where the list's
    // layout puts it, and takes the click on its "+ ADD" where the window shows that.
    static void expectAddRowsCoverTheView(SetListsView& view)
    {
        AddRowList* list = view.editor()->addList();
        // The viewport's rectangle in the list's own coordinates, the ones rowRect() uses. With
        // the list 300 px down the page and the page scrolled by 500, the list's top lies at -200
        // in the viewport, so the shown part starts at 200 in the list.
        const QRect shown = QRect(list->mapFrom(view.viewport(), QPoint(0, 0)), view.viewport()->size());
        int seen = 0;
        for (size_t i = 0; i < list->tracks().size(); ++i) {
            // The place is known without a widget, so rows out of view are skipped before row() is
            // asked for one. Nothing is claimed about whether those exist.
            const QRect place = list->rowRect(int(i));
            if (!place.intersects(shown))
                continue;
            ++seen;
            AddRow* row = list->row(list->tracks()[i].id);
            ASSERT_TRUE(row) << "row " << i << " is shown but was never made";
            EXPECT_EQ(row->geometry(), place) << "row " << i;
            // The height the list reserved must be what the row needs at its present width. After
            // a resize that changes how titles wrap, a height kept from the old width would show
            // up here.
            EXPECT_EQ(row->heightForWidth(row->width()), place.height()) << "row " << i;
            EXPECT_TRUE(row->isVisible());
            // "+ ADD" is an area inside the row and not a child widget, so childAt has to give the
            // row itself. A row cut off by the viewport's edge may have that point outside; then
            // only its geometry is checked.
            const QPoint add = row->mapTo(view.viewport(), row->addRect().center().toPoint());
            if (view.viewport()->rect().contains(add))
                EXPECT_EQ(view.viewport()->childAt(add), row) << "row " << i;
        }
        // Without this the check would pass with nothing tested whenever the list is scrolled out
        // of view.
        EXPECT_GT(seen, 0);
    }

    std::vector<QUuid> readyIds()
    {
        // The order of realTracks() is kept, because the tests compare this element by element
        // with addIds().
        std::vector<QUuid> ids;
        for (const Track& t : model().realTracks())
            if (t.state == State::ready)
                ids.push_back(t.id);
        return ids;
    }
    // A library of `count` ready tracks of `seconds` each, written before the model is made.
    std::vector<Track> writeReadyLibrary(int count, double seconds)
    {
        std::vector<Track> tracks = readyTracks(count, seconds);
        seedTracks(tracks);
        return tracks;
    }
};

TEST(SetListTexts, MetaLinesAndBadges)
{
    Track t;
    struct Meta {
        std::optional<int64_t> bpm;
        std::optional<double> seconds;
        const char* line;
    } metas[] = {{128, 221, "128 BPM · 3:41"}, {std::nullopt, 221, "3:41"}, {128, std::nullopt, "128 BPM"},
                 {std::nullopt, std::nullopt, ""}};
    // Both parts are optional, and the dot stands only between two parts that are there. 221
    // seconds are 3 × 60 + 41, so "3:41". Both fields are set on every pass, so nothing carries
    // over from the case before.
    for (const Meta& m : metas) {
        t.bpm = m.bpm;
        t.durationSeconds = m.seconds;
        EXPECT_EQ(SetListsView::metaLine(t), QString::fromUtf8(m.line));
    }
    EXPECT_EQ(SetListsView::metaLine(std::nullopt), "");
    // The index counts from zero and the badge from one, padded to at least two digits: 8 gives
    // "09", while 99 gives "100", which grows to three digits and is not cut.
    const std::pair<int, const char*> badges[] = {{0, "01"}, {8, "09"}, {98, "99"}, {99, "100"}};
    for (const auto& [index, text] : badges)
        EXPECT_EQ(SetListsView::badgeText(index), text);
}

TEST_F(SetListsScreen, NoSetListShowsTheNewButtonAndThePlaceholder)
{
    seedLibrary();
    SetListsView view(model());
    showAt(view, {1440, 900});
    EXPECT_TRUE(view.rail()->cardsInOrder().empty());
    EXPECT_EQ(view.rail()->newButton()->text(), "+ NEW SET LIST");
    EXPECT_FALSE(editor(view).showsPanel());
    EXPECT_EQ(editor(view).placeholder()->caption(), "SELECT A SET LIST OR CREATE ONE");
    EXPECT_EQ(editor(view).placeholder()->height(), 90);
    EXPECT_EQ(view.rail()->width(), 300);
    // No drag reordering: the page takes no drops (only the name field takes text).
    EXPECT_FALSE(view.acceptDrops());
    EXPECT_FALSE(view.viewport()->acceptDrops());
}

TEST_F(SetListsScreen, NewSetListIsSelectedEmptyAndOffersEveryReadyTrack)
{
    seedLibrary();
    SetListsView view(model());
    showAt(view, {1440, 900});
    // The second round clicks with a set already there: the new card has to come last and take
    // over the selection, and the editor has to show the new empty set. The check after the loop
    // makes sure the first card let go of the selection.
    for (int round = 1; round <= 2; ++round) {
        press(view.rail()->newButton());
        ASSERT_EQ(view.rail()->cardsInOrder().size(), size_t(round));
        SetListCard* card = view.rail()->cardsInOrder().back();
        EXPECT_EQ(card->name(), "New set list");
        EXPECT_EQ(card->summary(), "0 SONGS · 0:00");
        EXPECT_TRUE(card->selected());
        EXPECT_FALSE(card->playButton()->isEnabled());
        EXPECT_EQ(editor(view).nameField()->text(), "New set list");
        EXPECT_FALSE(editor(view).playButton()->isEnabled());
        EXPECT_FALSE(editor(view).noSongsBox()->isHidden());
        EXPECT_EQ(addIds(view), readyIds());  // library order
        ASSERT_EQ(saved().size(), size_t(round));
        EXPECT_EQ(saved().back().name, "New set list");
        EXPECT_TRUE(saved().back().songs.empty());
    }
    EXPECT_FALSE(view.rail()->cardsInOrder().front()->selected());
}

TEST_F(SetListsScreen, ACardClickSelectsItsSet)
{
    seedLibrary();
    AppModel& app = model();
    newSets({"First", "Second"});
    app.setEditSetId(app.setlists()[1].id);
    SetListsView view(app);
    showAt(view, {1440, 900});
    SetListCard* first = view.rail()->cardsInOrder()[0];
    click(first, QPoint(20, first->height() - 8));
    EXPECT_EQ(app.editSetId(), app.setlists()[0].id);
    EXPECT_TRUE(first->selected());
    EXPECT_FALSE(view.rail()->cardsInOrder()[1]->selected());
    EXPECT_EQ(editor(view).nameField()->text(), "First");
}

TEST_F(SetListsScreen, EveryKeystrokeSavesAndKeepsFocusCaretAndWidgets)
{
    seedLibrary();
    AppModel& app = model();
    app.newSetlist();
    app.addSong(id(Seed::readyFull), app.setlists()[0].id);
    SetListsView view(app);
    showAt(view, {1440, 900});
    // These three pointers are taken before any typing and compared at the end. A save that
    // rebuilt the rail or the editor would put new widgets in their place, and the focus and caret
    // would go with the old ones.
    QLineEdit* field = editor(view).nameField();
    SetListCard* card = view.rail()->cardsInOrder().front();
    SongRow* row = editor(view).songRows().front();
    field->setFocus();
    field->selectAll();
    // With the whole name selected, one key empties it. The empty name is saved as it is, with no
    // default put back.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(saved()[0].name, "");

    const QString typed = "Gig 5";
    // Each pass expects the text so far and the caret behind it. After the fourth key that is "Gig
    // " with its trailing space, so the name must not be trimmed on its way to the file or back to
    // the field.
    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClick(field, typed[i].toLatin1());
        settle();
        EXPECT_EQ(saved()[0].name, typed.left(i + 1));  // one save per keystroke
        EXPECT_EQ(field->cursorPosition(), i + 1);
        EXPECT_TRUE(field->hasFocus());
    }
    // A keystroke inside the text keeps the caret where it is.
    field->setCursorPosition(3);
    // The caret stands between "Gig" and " 5", so X gives "GigX 5" with the caret at 4. Calling
    // setText() on the field during the refresh would send the caret to the end, at 6.
    QTest::keyClick(field, 'X');
    EXPECT_EQ(saved()[0].name, "GigX 5");
    EXPECT_EQ(field->cursorPosition(), 4);
    EXPECT_EQ(editor(view).nameField(), field);
    EXPECT_EQ(view.rail()->cardsInOrder().front(), card);
    EXPECT_EQ(editor(view).songRows().front(), row);
    EXPECT_EQ(card->name(), "GigX 5");
}

TEST_F(SetListsScreen, AClearedNameShowsThePlaceholderAndSavesEmpty)
{
    seedLibrary();
    AppModel& app = model();
    app.newSetlist();
    SetListsView view(app);
    showAt(view, {1440, 900});
    QLineEdit* field = editor(view).nameField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->placeholderText(), "Set name");
    EXPECT_EQ(saved()[0].name, "");
    EXPECT_EQ(view.rail()->cardsInOrder().front()->name(), "");
    EXPECT_EQ(view.rail()->cardsInOrder().front()->summary(), "0 SONGS · 0:00");

    // Text dropped into the field is pasted, and saved like typing.
    QMimeData dropped;
    // The tags are plain characters here: the field, the model and the file must keep them as
    // written and not read them as markup.
    dropped.setText("Dropped <b>Name</b>");
    const QPoint at(4, field->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);  // makes the field the drag's target
    QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    EXPECT_EQ(field->text(), "Dropped <b>Name</b>");
    EXPECT_EQ(saved()[0].name, "Dropped <b>Name</b>");
}

TEST_F(SetListsScreen, AddMoveAndRemoveSongs)
{
    seedLibrary();
    AppModel& app = model();
    app.newSetlist();
    SetListsView view(app);
    showAt(view, {1440, 900});
    const QUuid set = app.setlists()[0].id;

    // Only "+ ADD" takes the row's clicks.
    AddRow* row = editor(view).addRow(id(Seed::readyFull));
    click(row, QPoint(row->addRect().left() - 20, row->height() / 2));
    EXPECT_TRUE(app.setlist(set)->songs.empty());

    add(editor(view).addRow(id(Seed::readyFull)));
    add(editor(view).addRow(id(Seed::readyBare)));
    EXPECT_EQ(songTitles(view), (std::vector<QString>{"Concrete Bloom", "Slow Orbit"}));
    EXPECT_EQ(editor(view).songRows()[0]->badge(), "01");
    EXPECT_EQ(editor(view).songRows()[0]->meta(), "128 BPM · 3:07");
    EXPECT_EQ(editor(view).songRows()[1]->meta(), "");
    EXPECT_FALSE(editor(view).addRow(id(Seed::readyFull)));
    EXPECT_TRUE(editor(view).playButton()->isEnabled());
    EXPECT_EQ(saved()[0].songs, (std::vector<QUuid>{id(Seed::readyFull), id(Seed::readyBare)}));
    // Both songs count, but only readyFull has a duration. A track without one adds no time, so
    // the sum stays at 3:07.
    EXPECT_EQ(view.rail()->cardsInOrder().front()->summary(), "2 SONGS · 3:07");

    // ▲ on the first and ▼ on the last change nothing, and still save.
    struct Move {
        int row;
        bool up;
        std::vector<QUuid> order;
    } moves[] = {{0, true, {id(Seed::readyFull), id(Seed::readyBare)}},
                 {1, false, {id(Seed::readyFull), id(Seed::readyBare)}},
                 {0, false, {id(Seed::readyBare), id(Seed::readyFull)}},
                 {1, true, {id(Seed::readyFull), id(Seed::readyBare)}}};
    // The moves build on one another. The first two leave the order alone, the third puts
    // readyBare on top, and the fourth, ▲ on the second row, lifts readyFull back to the top.
    for (const Move& m : moves) {
        // The file is removed before each press, so saved() can only match if this press wrote it
        // again. Otherwise the two moves that change nothing would pass on the file left from
        // before.
        fs::remove(LibraryPaths::setlistsFile());
        SongRow* row = editor(view).songRows()[size_t(m.row)];
        press(m.up ? row->upButton() : row->downButton());
        EXPECT_EQ(app.setlist(set)->songs, m.order);
        EXPECT_EQ(saved()[0].songs, m.order);
    }

    // The lower row goes first, so index 0 still means the remaining row afterwards. The songs
    // leave the set in reverse, yet the add list must come back in library order.
    press(editor(view).songRows()[1]->removeButton());
    press(editor(view).songRows()[0]->removeButton());
    EXPECT_TRUE(editor(view).songRows().empty());
    EXPECT_FALSE(editor(view).noSongsBox()->isHidden());
    EXPECT_FALSE(editor(view).playButton()->isEnabled());
    EXPECT_TRUE(saved()[0].songs.empty());
    EXPECT_EQ(addIds(view), readyIds());
}

TEST_F(SetListsScreen, AllReadyTracksInTheSetLeaveOnlyTheLine)
{
    seedLibrary();
    AppModel& app = model();
    app.newSetlist();
    // The set is filled through the model before the view exists, so the view has to arrive at
    // this state while it is being built and not in answer to a click.
    for (const QUuid& ready : readyIds())
        app.addSong(ready, app.setlists()[0].id);
    SetListsView view(app);
    showAt(view, {1440, 900});
    EXPECT_TRUE(editor(view).addList()->tracks().empty());
    EXPECT_TRUE(editor(view).addList()->isHidden());
    EXPECT_FALSE(editor(view).allAddedLabel()->isHidden());
    EXPECT_EQ(editor(view).allAddedLabel()->text(), "ALL READY TRACKS ARE IN THIS SET");
}

TEST_F(SetListsScreen, DeleteShowsTheFirstRemainingSetOrThePlaceholder)
{
    seedLibrary();
    AppModel& app = model();
    newSets({"A", "B", "C"});
    SetListsView view(app);
    showAt(view, {1440, 900});
    struct Step {
        std::vector<QString> left;
        std::optional<QString> shown;
    } steps[] = {{{"A", "B"}, "A"}, {{"B"}, "B"}, {{}, std::nullopt}};
    // C is selected at the start, since newSets() leaves the last one selected. Deleting it shows
    // A, the first one left, and not its neighbour B. The second press therefore deletes A and the
    // third B.
    for (const Step& step : steps) {
        press(editor(view).deleteButton());
        std::vector<QString> names, savedNames;
        for (SetListCard* card : view.rail()->cardsInOrder())
            names.push_back(card->name());
        for (const SetList& s : saved())
            savedNames.push_back(s.name);
        EXPECT_EQ(names, step.left);
        EXPECT_EQ(savedNames, step.left);
        EXPECT_EQ(editor(view).showsPanel(), bool(step.shown));
        if (step.shown)
            EXPECT_EQ(editor(view).nameField()->text(), *step.shown);
    }
}

TEST_F(SetListsScreen, RailPlayOpensThePlayerAndKeepsTheSelection)
{
    seedLibrary();
    AppModel& app = model();
    app.newSetlist();
    app.addSong(id(Seed::readyBare), app.setlists()[0].id);
    app.addSong(id(Seed::readyFull), app.setlists()[0].id);
    app.newSetlist();  // selected
    SetListsView view(app);
    showAt(view, {1440, 900});
    const std::optional<QUuid> selected = app.editSetId();
    // The first card belongs to a set that is not selected, and readyBare was added to it first,
    // so the player opens with that song. Playing from the rail changes playSetId() and must leave
    // editSetId() alone.
    press(view.rail()->cardsInOrder()[0]->playButton());
    EXPECT_EQ(app.route(), Route::player(id(Seed::readyBare)));
    EXPECT_EQ(app.playSetId(), app.setlists()[0].id);
    EXPECT_EQ(app.editSetId(), selected);
    EXPECT_EQ(app.setlists()[0].name, "New set list");

    // "▶ PLAY SET" plays the edited set.
    app.setEditSetId(app.setlists()[0].id);
    // The route leaves the player first, so the last check can only pass through the new press and
    // not on the route left by the rail's button.
    app.setRoute(Route::setlists());
    press(editor(view).playButton());
    EXPECT_EQ(app.route(), Route::player(id(Seed::readyBare)));
}

TEST_F(SetListsScreen, SummaryLinesCountSongsAndTheirTime)
{
    const std::vector<Track> tracks = writeReadyLibrary(2, 0);
    std::vector<Track> timed = tracks;
    timed[0].durationSeconds = 3000;
    timed[1].durationSeconds = 725;
    // This replaces the library written just above. Both files must be in place before model() is
    // first called below.
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(timed));
    const QUuid missing = QUuid::createUuid();
    LibraryJson::writeAtomically(LibraryPaths::setlistsFile(),
                                 LibraryJson::encodeSetLists({{QUuid::createUuid(), "One", {timed[1].id}},
                                                              {QUuid::createUuid(), "Long", {timed[0].id, timed[1].id}},
                                                              {QUuid::createUuid(), "Gone", {missing, timed[0].id}}}));
    // The view is never shown in this test, so the card texts have to be there as soon as it is
    // built.
    SetListsView view(model());
    std::vector<QString> summaries;
    for (SetListCard* card : view.rail()->cardsInOrder())
        summaries.push_back(card->summary());
    // 725 seconds give 12:05. 3000 + 725 = 3725 gives 62:05, because minutes run on past 59 and no
    // hours appear. The missing track counts as a song but adds no time, so "Gone" has two songs
    // and 50:00.
    EXPECT_EQ(summaries, (std::vector<QString>{"1 SONG · 12:05", "2 SONGS · 62:05", "2 SONGS · 50:00"}));
}

TEST_F(SetListsScreen, BadgesCountFromOneWithTwoDigits)
{
    const std::vector<Track> tracks = writeReadyLibrary(100, 60);
    std::vector<QUuid> songs;
    for (const Track& t : tracks)
        songs.push_back(t.id);
    LibraryJson::writeAtomically(LibraryPaths::setlistsFile(),
                                 LibraryJson::encodeSetLists({{QUuid::createUuid(), "Hundred", songs}}));
    SetListsView view(model());
    const auto& rows = editor(view).songRows();
    // This has to stop the test before rows[99] is read. All hundred song rows must exist although
    // the view was never shown or scrolled.
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows[0]->badge(), "01");
    EXPECT_EQ(rows[8]->badge(), "09");
    EXPECT_EQ(rows[99]->badge(), "100");
    EXPECT_EQ(rows[99]->title(), "Track 100");
}

TEST_F(SetListsScreen, SeededDemoSetsShowDashesForTracksNotInTheLibrary)
{
    seedLibrary();
    // The variable is set only while this AppModel is constructed and removed right after, so that
    // models made later in the same process do not see it. The test uses its own model here and
    // not model().
    qputenv("RIMSHADE_SEED_SETLIST", "1");
    AppModel app;
    qunsetenv("RIMSHADE_SEED_SETLIST");
    SetListsView view(app);
    ASSERT_EQ(editor(view).songRows().size(), 3u);
    for (SongRow* row : editor(view).songRows()) {
        EXPECT_EQ(row->title(), "—");
        EXPECT_EQ(row->artist(), "");
        EXPECT_EQ(row->meta(), "");
    }
    EXPECT_EQ(view.rail()->cardsInOrder()[0]->summary(), "3 SONGS · 0:00");
    EXPECT_EQ(view.rail()->cardsInOrder()[1]->summary(), "1 SONG · 0:00");
    // A row of a missing track moves and goes like any other.
    press(editor(view).songRows()[0]->downButton());
    // The rows are asked for again after the move. Swapping keeps all three songs and the removal
    // leaves two, though none of their ids is in the library.
    press(editor(view).songRows()[2]->removeButton());
    EXPECT_EQ(app.editSet()->songs.size(), 2u);
}

TEST_F(SetListsScreen, ATrackThatTurnsReadyJoinsAndADeletedTrackLeaves)
{
    seedLibrary();
    AppModel& app = model();
    app.newSetlist();
    app.addSong(id(Seed::readyFull), app.setlists()[0].id);
    SetListsView view(app);
    showAt(view, {1440, 900});
    EXPECT_FALSE(editor(view).addRow(id(Seed::processing)));

    releaseGate();
    // The processing goes on after the gate opens, so the test has to wait for the state to
    // change. The view was built before that and must pick up the change by itself.
    ASSERT_TRUE(waitUntil([&] { return track(Seed::processing).state == State::ready; }));
    settle();
    EXPECT_TRUE(editor(view).addRow(id(Seed::processing)));
    EXPECT_EQ(addIds(view)[1], id(Seed::processing));  // in library order

    // Deleting a track also takes its id out of the set, so no row of dashes stays behind. There
    // is no settle() before the checks: the row and the saved song must be gone when the call
    // returns.
    app.deleteTrack(id(Seed::readyFull));
    EXPECT_TRUE(editor(view).songRows().empty());
    EXPECT_TRUE(saved()[0].songs.empty());
}

TEST_F(SetListsScreen, AddRowsAreThereWhereverThePageIsScrolledTo)
{
    // Every seventh title wraps in a narrow window, so the rows are not all of one height.
    const std::vector<Track> tracks = readyTracks(200, 200, 7);
    seedTracks(tracks);
    AppModel& app = model();
    app.newSetlist();
    const QUuid set = app.setlists()[0].id;
    SetListsView view(app);
    showAt(view, {1100, 720});
    QScrollBar* bar = view.verticalScrollBar();
    auto pageDownToTheEnd = [&] {
        view.setFocus();
        // The maximum is read on every pass, so the end is still found if it moves while paging.
        // The limit of 1000 ends the loop if the bar stops short.
        for (int i = 0; i < 1000 && bar->value() < bar->maximum(); ++i)
            QTest::keyClick(&view, Qt::Key_PageDown);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"at the top", [] {}},
        {"the bar dragged to the middle", [&] { bar->setValue(bar->maximum() / 2); }},
        {"a wheel step further", [&] { bar->setValue(bar->value() + bar->singleStep() * 3); }},
        {"a wider window", [&] { view.resize(1440, 900); }},
        {"paged down to the end by the keyboard", pageDownToTheEnd},
        {"a narrower window again", [&] { view.resize(1100, 720); }},
        {"back to the top", [&] { bar->setValue(0); }},
    };
    // Each step starts where the one before left the page, so their order matters: the window
    // widens while the page is scrolled to the middle and narrows while it is at the end. Both
    // change the rows' width under a scrolled page.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settle();
        expectAddRowsCoverTheView(view);
    }

    // The last row, reached by the keyboard, adds its song; the page stays where it was, or at its
    // end, which the song's row in place of the dashed box and the add row moved up.
    pageDownToTheEnd();
    settle();
    const int atEnd = bar->value();
    AddRow* last = editor(view).addRow(tracks.back().id);
    ASSERT_TRUE(last);
    click(last, last->addRect().center().toPoint());
    EXPECT_EQ(app.setlist(set)->songs, std::vector<QUuid>{tracks.back().id});
    EXPECT_EQ(saved()[0].songs, std::vector<QUuid>{tracks.back().id});
    // If the end moved from 9000 to 8960, the bar must read 8960; if it moved to 9040, the bar
    // must stay at 9000.
    EXPECT_EQ(bar->value(), std::min(atEnd, bar->maximum()));
    expectAddRowsCoverTheView(view);

    // A long-titled row in the middle: the rows below it move up into its place.
    bar->setValue(bar->maximum() / 2);
    settle();
    // Looks for a long title whose "+ ADD" lies inside the viewport. The row is tested for null
    // first, since a track already in the set has none. The pointer stays valid because tracks is
    // const.
    const Track* middle = nullptr;
    for (const Track& t : tracks)
        if (AddRow* row = editor(view).addRow(t.id); row && t.title.size() > 20 &&
                                                    view.viewport()->rect().contains(row->mapTo(view.viewport(), row->addRect().center().toPoint()))) {
            middle = &t;
            break;
        }
    ASSERT_TRUE(middle);
    AddRow* row = editor(view).addRow(middle->id);
    // The geometry is copied before the click, because the row leaves the list with it. It is in
    // the list's coordinates, so a song row added higher up the page does not disturb the
    // comparison below.
    const QRect place = row->geometry();
    const size_t index = size_t(std::find(tracks.begin(), tracks.end(), *middle) - tracks.begin());
    click(row, row->addRect().center().toPoint());
    EXPECT_EQ(app.setlist(set)->songs.back(), middle->id);
    EXPECT_FALSE(editor(view).addRow(middle->id));
    // index + 1 stays in range: the last track is already in the set and has no add row, so it
    // cannot be the one found above.
    AddRow* next = editor(view).addRow(tracks[index + 1].id);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->geometry().top(), place.top());
    expectAddRowsCoverTheView(view);
}

TEST_F(SetListsScreen, ThePageScrollsToItsLastButtons)
{
    const std::vector<Track> tracks = writeReadyLibrary(45, 200);
    std::vector<SetList> sets;
    for (int i = 0; i < 30; ++i)
        sets.push_back({QUuid::createUuid(), QStringLiteral("Set %1").arg(i + 1), {}});
    // Forty of the 45 tracks fill the first set, which leaves five add rows ending with
    // tracks[44]. Together with thirty cards in the rail this makes the page taller than the
    // window.
    for (int i = 0; i < 40; ++i)
        sets[0].songs.push_back(tracks[size_t(i)].id);
    LibraryJson::writeAtomically(LibraryPaths::setlistsFile(), LibraryJson::encodeSetLists(sets));
    AppModel& app = model();
    SetListsView view(app);
    showAt(view, {1100, 720});
    QScrollBar* bar = view.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());

    // The last "+ ADD", then the last ✕: reached by scrolling, clicked, and the page stays put.
    bar->setValue(bar->maximum());
    settle();
    AddRow* lastAdd = editor(view).addRow(tracks[44].id);
    ASSERT_TRUE(lastAdd);
    scrollAndClick(view, lastAdd, lastAdd->addRect().center().toPoint());
    const int scrolled = bar->value();
    EXPECT_GT(scrolled, 0);
    EXPECT_EQ(app.setlists()[0].songs.back(), tracks[44].id);
    EXPECT_EQ(bar->value(), scrolled);

    SongRow* lastSong = editor(view).songRows().back();
    scrollAndPress(view, lastSong->removeButton());
    const int atSong = bar->value();
    // The set had 40 songs, the add made 41, and removing the last row takes the same song out
    // again.
    EXPECT_EQ(app.setlists()[0].songs.size(), 40u);
    EXPECT_EQ(bar->value(), atSong);

    // Typing keeps the page where it is too.
    editor(view).nameField()->setFocus();
    // atSong was read before the field got the focus. A jump to the field, or a refresh that reset
    // the bar, would show in the next check.
    QTest::keyClick(editor(view).nameField(), 'x');
    EXPECT_EQ(bar->value(), atSong);

    SetListCard* lastCard = view.rail()->cardsInOrder().back();
    // The point is 20 px from the card's left edge and 8 px above its bottom. It has to lie clear
    // of the card's child widgets, since childAt must give the card itself there.
    scrollAndClick(view, lastCard, QPoint(20, lastCard->height() - 8));
    EXPECT_EQ(app.editSetId(), sets.back().id);

    scrollAndPress(view, view.rail()->newButton());
    EXPECT_EQ(app.setlists().size(), 31u);
}

}  // namespace
