// AppModel start-up, change notification, navigation and search.
#include "ModelTestSupport.h"

#include "Model/UuidText.h"

#include <QSignalSpy>

namespace {

// Checks how AppModel starts from the stored JSON files and how it answers route, search and set
// list calls. A test that needs stored data encodes it into the private library folder first and
// only then builds the model, because the constructor does the loading and files written later
// would go unseen. The tests then look at the model's getters, count its signals with spies, or
// compare the raw text on disk with what was there before. The start switches come from the
// process environment, so they too must be set before the model is built.
Track stored(const char* title, Track::State state, double progress = 0, const char* artist = "Band")
{
    Track t;
    t.id = QUuid::createUuid();
    t.title = title;
    t.artist = artist;
    t.state = state;
    t.processingProgress = progress;
    return t;
}

// Adds helpers that write the two library files directly, without going through a model. That lets
// a test start from states a finished session might not leave behind, such as a track stored as
// processing.
class AppState : public LibraryFixture {
protected:
    void storeLibrary(const std::vector<Track>& tracks)
    {
        writeText(library() / "library.json", LibraryJson::encodeTracks(tracks).toStdString());
    }
    void storeSetlists(const std::vector<SetList>& lists)
    {
        writeText(library() / "setlists.json", LibraryJson::encodeSetLists(lists).toStdString());
    }
};

}  // namespace

// The order of the checks matters: the folder has to be found absent before save() runs, since
// save() creates it. An empty library is then stored as an empty JSON array, not as a missing
// file.
TEST_F(AppState, FreshStartShowsAnEmptyLibraryAndWritesNothing)
{
    AppModel model;
    EXPECT_EQ(model.route(), Route::library());
    EXPECT_TRUE(model.realTracks().empty());
    EXPECT_TRUE(model.setlists().empty());
    EXPECT_FALSE(model.editSetId());
    EXPECT_FALSE(model.playSetId());
    EXPECT_EQ(model.playSetPos(), 0);
    EXPECT_FALSE(fs::exists(library())) << "reading never creates the folder";
    EXPECT_FALSE(model.recorder().running());
    EXPECT_TRUE(model.recorder().cameras().isEmpty()) << "no device discovery at start";
    model.save();
    EXPECT_EQ(readText(library() / "library.json"), "[]");
}

// Queued and processing tracks have no worker after a restart, so both come back unprocessed with
// progress 0 (stored as 0.4 here). Ready and unprocessed tracks must come back field for field,
// including a progress of 0.3 or 0.7.
TEST_F(AppState, LoadReturnsInterruptedRunsToUnprocessed)
{
    Track queued = stored("Q", Track::State::queued, 0.4);
    Track processing = stored("P", Track::State::processing, 0.4);
    Track ready = stored("R", Track::State::ready, 0.7);
    Track failed = stored("U", Track::State::unprocessed, 0.3);
    storeLibrary({queued, processing, ready, failed});
    // The text is kept from before the model exists, so the comparison at the end proves that the
    // reset of the first two tracks happens in memory only.
    const std::string before = readText(library() / "library.json");

    AppModel model;
    ASSERT_EQ(model.realTracks().size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(model.realTracks()[i].state, Track::State::unprocessed);
        EXPECT_EQ(model.realTracks()[i].processingProgress, 0);
        EXPECT_EQ(model.realTracks()[i].statusLabel(), "CLICK TO PROCESS");
    }
    EXPECT_EQ(model.realTracks()[2], ready);
    EXPECT_EQ(model.realTracks()[3], failed) << "stored progress kept";
    EXPECT_EQ(readText(library() / "library.json"), before) << "nothing written back at start";
}

// Covers two kinds of damage: valid JSON whose track cannot be decoded, and text that is not JSON
// at all. Both load as empty, and an empty model saved over them would destroy the user's data, so
// the old file must first be kept under another name.
TEST_F(AppState, UnreadableFilesAreSetAsideBeforeTheyAreSavedOver)
{
    writeText(library() / "library.json", R"([{"id":"broken"}])");
    writeText(library() / "setlists.json", "{ not json");
    AppModel model;
    EXPECT_TRUE(model.realTracks().empty());
    EXPECT_TRUE(model.setlists().empty());

    testing::internal::CaptureStdout();
    // Two saves with an edit between them must still give just two output lines, one per damaged
    // file. The second save finds a readable library.json and must neither report it nor set it
    // aside again.
    model.save();
    model.newSetlist();
    model.save();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(out.find("library.json could not be read — kept as library-unreadable-"), std::string::npos) << out;
    EXPECT_NE(out.find("setlists.json could not be read — kept as setlists-unreadable-"), std::string::npos) << out;

    int asideLibrary = 0, asideSetlists = 0;
    for (const auto& entry : fs::directory_iterator(library())) {
        const std::string name = entry.path().filename().string();
        // rfind with start position 0 can match only at index 0, which makes it a starts-with
        // test. The rest of the name varies and is not checked.
        if (name.rfind("library-unreadable-", 0) == 0) {
            ++asideLibrary;
            EXPECT_EQ(readText(entry.path()), R"([{"id":"broken"}])");
        }
        // The comparison gives 0 or 1, so the sum counts the matching names.
        asideSetlists += name.rfind("setlists-unreadable-", 0) == 0;
    }
    EXPECT_EQ(asideLibrary, 1);
    EXPECT_EQ(asideSetlists, 1);
    EXPECT_EQ(readText(library() / "library.json"), "[]");
}

// With lists A and B stored, A becomes the edited one because it comes first in the file. With no
// lists there is no edited id, as the fresh start test shows.
TEST_F(AppState, FirstStoredSetListIsEdited)
{
    const SetList a{QUuid::createUuid(), "A", {}}, b{QUuid::createUuid(), "B", {}};
    storeSetlists({a, b});
    AppModel model;
    EXPECT_EQ(model.setlists(), (std::vector<SetList>{a, b}));
    EXPECT_EQ(model.editSetId(), a.id);
}

TEST_F(AppState, StartSwitchesTable)
{
    // Created once, outside the loop, so that the id in the expected player route is the one
    // stored on each pass.
    const Track first = stored("First", Track::State::unprocessed);
    const SetList storedList{QUuid::createUuid(), "Stored", {}};
    struct Case { const char* meaning; bool player; bool seed; bool tracks; Route expected; };
    const Case cases[] = {
        {"player switch, empty library", true, false, false, Route::library()},
        {"player switch opens the first track whatever its state", true, false, true, Route::player(first.id)},
        {"seed switch", false, true, true, Route::setlists()},
        {"both: seeding comes second and wins", true, true, true, Route::setlists()},
    };
    for (const Case& c : cases) {
        // Clears what the previous case stored, so that a case depends only on its own row.
        fs::remove_all(library());
        storeLibrary(c.tracks ? std::vector<Track>{first} : std::vector<Track>{});
        storeSetlists({storedList});
        const std::string storedFile = readText(library() / "setlists.json");
        // Both variables are set or cleared on each pass, because the environment outlives the
        // model and a switch from the previous row would otherwise still apply.
        c.player ? qputenv("RIMSHADE_START_PLAYER", "") : qunsetenv("RIMSHADE_START_PLAYER");
        c.seed ? qputenv("RIMSHADE_SEED_SETLIST", "") : qunsetenv("RIMSHADE_SEED_SETLIST");
        AppModel model;
        EXPECT_EQ(model.route(), c.expected) << c.meaning;
        if (c.seed) {
            // The two seeded lists take the place of the stored one instead of joining it, which
            // would give three. This is an ASSERT because the next lines index both entries.
            ASSERT_EQ(model.setlists().size(), 2u) << c.meaning;
            EXPECT_EQ(model.setlists()[0].name, "Friday Night Set");
            EXPECT_EQ(model.setlists()[0].songs.size(), 3u);
            EXPECT_EQ(model.setlists()[1].name, "Warm-ups");
            // Holds only while Track::demos() gives the same ids on each call, since this call is
            // separate from the one that seeded the list.
            EXPECT_EQ(model.setlists()[1].songs, std::vector<QUuid>{Track::demos()[3].id});
            EXPECT_EQ(model.editSetId(), model.setlists()[0].id);
            EXPECT_EQ(readText(library() / "setlists.json"), storedFile) << "seeded lists are not saved";
            // Nor later: the demo lists would replace the user's own on disk.
            model.renameSetlist(model.setlists()[0].id, "Renamed");
            model.newSetlist();
            EXPECT_EQ(readText(library() / "setlists.json"), storedFile) << c.meaning;
        }
    }
    qunsetenv("RIMSHADE_START_PLAYER");
    qunsetenv("RIMSHADE_SEED_SETLIST");
}

// The spies are attached after construction, so signals sent while loading are not counted. The
// counts are running totals: each expected number includes the steps before it.
TEST_F(AppState, EqualAssignmentsAreSilentDifferentOnesAndInPlaceChangesNotify)
{
    AppModel model;
    QSignalSpy route(&model, &AppModel::routeChanged);
    QSignalSpy search(&model, &AppModel::searchChanged);
    QSignalSpy tracks(&model, &AppModel::realTracksChanged);
    QSignalSpy lists(&model, &AppModel::setlistsChanged);
    QSignalSpy position(&model, &AppModel::playSetPosChanged);

    // These four values equal what a fresh model already holds, so a setter that compares before
    // it assigns sends nothing.
    model.setRoute(Route::library());
    model.setSearch("");
    model.setPlaySetPos(0);
    model.setSetlists({});
    EXPECT_EQ(route.count() + search.count() + position.count() + lists.count(), 0);

    // select() and setRoute() lead to the same route here, so the pair gives one signal, not two.
    model.select(Screen::player);
    model.setRoute(Route::player());
    EXPECT_EQ(route.count(), 1);
    const QUuid id = QUuid::createUuid();
    model.setRoute(Route::player(id));
    EXPECT_EQ(route.count(), 2) << "player with a track differs from player without";
    model.select(Screen::player);
    EXPECT_EQ(model.route(), Route::player()) << "the player section opens no track";

    model.newSetlist();
    EXPECT_EQ(lists.count(), 1);
    model.renameSetlist(model.setlists()[0].id, "New set list");
    EXPECT_EQ(lists.count(), 2) << "an in-place edit notifies even when nothing changed";
    model.renameSetlist(QUuid::createUuid(), "x");
    EXPECT_EQ(lists.count(), 2) << "no set list with that id: no change";

    model.setSearch("x");
    model.setSearch("x");
    EXPECT_EQ(search.count(), 1);
    EXPECT_EQ(tracks.count(), 0);
}

// Only a ready track opens in the player; the other three states lead to the processing screen.
// The track is never added to the library, so the route has to come from the state and id of the
// object passed in.
TEST_F(AppState, OpenAndSelectRoute)
{
    AppModel model;
    const std::pair<Track::State, Route::Kind> opens[] = {
        {Track::State::ready, Route::Kind::player}, {Track::State::unprocessed, Route::Kind::processing},
        {Track::State::queued, Route::Kind::processing}, {Track::State::processing, Route::Kind::processing}};
    for (const auto& [state, kind] : opens) {
        Track t = stored("T", state);
        model.open(t);
        EXPECT_EQ(model.route(), (Route{kind, t.id}));
        EXPECT_TRUE(model.processingQueue().empty()) << "open queues nothing";
    }
    const std::pair<Screen, Route> selects[] = {{Screen::library, Route::library()},
                                                {Screen::setlists, Route::setlists()},
                                                {Screen::studio, Route::studio()},
                                                {Screen::player, Route::player()}};
    for (const auto& [screen, route] : selects) {
        model.select(screen);
        EXPECT_EQ(model.route(), route);
    }
}

// The query is trimmed and compared without case against title and artist. "COMET" finds Slow
// Orbit through Pale Comet and Night Shift through Comet Club. Trimming covers spaces, tabs and
// the no-break space but not a line break, so "\nbloom" is searched with its line break and
// matches nothing.
TEST_F(AppState, SearchTable)
{
    storeLibrary({stored("Concrete Bloom", Track::State::ready, 0, "The Bent Antennas"),
                  stored("Slow Orbit", Track::State::ready, 0, "Pale Comet"),
                  stored("Night Shift", Track::State::ready, 0, "Comet Club")});
    AppModel model;
    const std::pair<QString, std::vector<QString>> cases[] = {
        {"", {"Concrete Bloom", "Slow Orbit", "Night Shift"}},
        {"   \t", {"Concrete Bloom", "Slow Orbit", "Night Shift"}},
        {"  orbit ", {"Slow Orbit"}},
        {"COMET", {"Slow Orbit", "Night Shift"}},
        {"\nbloom", {}},
        {QString::fromUtf8("\u00a0bloom"), {"Concrete Bloom"}},
        {"zzz", {}},
    };
    for (const auto& [text, titles] : cases) {
        model.setSearch(text);
        std::vector<QString> found;
        for (const Track& t : model.filteredTracks())
            found.push_back(t.title);
        // Comparing whole vectors checks the order too: matches keep their order in the library.
        EXPECT_EQ(found, titles) << text.toStdString();
    }
}

// Running and recording are separate states: start() turns on the first without beginning a take.
// A start() while already running stops and starts again, which is why two starts and one stop
// give four changes.
TEST_F(AppState, TheRecorderIsOwnedAndOpensNoDevice)
{
    AppModel model;
    DemoRecorder& recorder = model.recorder();
    EXPECT_FALSE(recorder.recording());
    EXPECT_TRUE(recorder.status().isEmpty());
    EXPECT_FALSE(recorder.lastTake());
    QSignalSpy running(&recorder, &DemoRecorder::runningChanged);
    recorder.start("", "system", false);
    recorder.start("", "system", false);
    EXPECT_TRUE(recorder.running());
    EXPECT_FALSE(recorder.recording());
    EXPECT_TRUE(recorder.status().isEmpty()) << "computer audio only needs no device";
    recorder.stop();
    EXPECT_EQ(running.count(), 4) << "on, then the second start's stop and start, then off";
}
