// Set-list editing, the summary line and set playback.
#include "ModelTestSupport.h"

#include <QSignalSpy>

namespace {

// Gives each test a model of its own, plus helpers that look at a set list in memory and in the
// saved file.
class SetLists : public LibraryFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the sound file goes into its sources folder
        // and the model is created after both.
        LibraryFixture::SetUp();
        writeWav(sources() / "a.wav", 0.1);
        model = std::make_unique<AppModel>();
    }
    void TearDown() override
    {
        // The model is released while the fixture's folders are still in place, before the base
        // class tears down.
        model.reset();
        LibraryFixture::TearDown();
    }
    // A set list of n fresh ids (not library tracks) that is being edited.
    QUuid setOf(int n)
    {
        // A new set list becomes the edited one, which is how its id is found here. The ids are
        // appended to songs, so a test that calls this repeatedly clears songs first.
        model->newSetlist();
        const QUuid setId = *model->editSetId();
        for (int i = 0; i < n; ++i) {
            songs.push_back(QUuid::createUuid());
            model->addSong(songs.back(), setId);
        }
        return setId;
    }
    std::vector<QUuid> songsOf(const QUuid& setId) { return model->setlist(setId)->songs; }
    // Reads the file and not the model, so it shows what was really saved. The file must exist and
    // decode, since the result is dereferenced unchecked; an empty return means that no saved list
    // has the id.
    std::optional<SetList> storedList(const QUuid& setId)
    {
        auto lists = LibraryJson::decodeSetLists(QByteArray::fromStdString(readText(library() / "setlists.json")));
        for (const SetList& s : *lists)
            if (s.id == setId)
                return s;
        return std::nullopt;
    }
    std::unique_ptr<AppModel> model;
    std::vector<QUuid> songs;
};

}  // namespace

TEST_F(SetLists, NewRenameAndDeleteMoveTheEditor)
{
    model->newSetlist();
    model->newSetlist();
    // New set lists are added at the end, so the second one is at index 1 and is the one being
    // edited.
    const QUuid first = model->setlists()[0].id, second = model->setlists()[1].id;
    EXPECT_EQ(model->editSetId(), second);
    EXPECT_EQ(model->setlists()[1].name, "New set list");
    model->renameSetlist(first, "");
    EXPECT_EQ(storedList(first)->name, "");
    // With the file gone, its return can only come from the rename that follows.
    fs::remove(library() / "setlists.json");
    model->renameSetlist(QUuid::createUuid(), "x");
    EXPECT_TRUE(fs::exists(library() / "setlists.json")) << "saves even when no set list has the id";

    model->playSetlist({second, "s", {QUuid::createUuid()}});
    // The stored set needs a song before it can be played from the model, because an empty set
    // does not start.
    model->addSong(QUuid::createUuid(), second);
    model->playSetlist(*model->setlist(second));
    const Route playing = model->route();
    model->deleteSetlist(second);
    EXPECT_EQ(model->editSetId(), first);
    EXPECT_FALSE(model->playSetId());
    EXPECT_EQ(model->route(), playing) << "the route stays";
    // Deleting the last set list leaves nothing to edit, and the file is written as an empty array
    // instead of being removed.
    model->deleteSetlist(first);
    EXPECT_FALSE(model->editSetId());
    EXPECT_TRUE(model->setlists().empty());
    EXPECT_EQ(readText(library() / "setlists.json"), "[]");
}

TEST_F(SetLists, AddRemoveAndMoveTable)
{
    struct Case {
        const char* meaning;
        std::function<void(AppModel&, const QUuid&, const std::vector<QUuid>&)> operation;
        std::vector<int> expected;  // indexes into the original a, b, c
    };
    // A move swaps two places and does not shift the songs between them: moving a by 2 in a, b, c
    // gives c, b, a, where a shift would give b, c, a. Moves and removals that leave the range
    // change nothing.
    const Case cases[] = {
        {"add an id already there", [](AppModel& m, const QUuid& s, const auto& ids) { m.addSong(ids[1], s); }, {0, 1, 2}},
        {"remove the first", [](AppModel& m, const QUuid& s, const auto&) { m.removeSong(0, s); }, {1, 2}},
        {"remove out of range", [](AppModel& m, const QUuid& s, const auto&) { m.removeSong(5, s); }, {0, 1, 2}},
        {"remove negative", [](AppModel& m, const QUuid& s, const auto&) { m.removeSong(-1, s); }, {0, 1, 2}},
        {"move the last up", [](AppModel& m, const QUuid& s, const auto&) { m.moveSong(2, -1, s); }, {0, 2, 1}},
        {"move the first up", [](AppModel& m, const QUuid& s, const auto&) { m.moveSong(0, -1, s); }, {0, 1, 2}},
        {"move the last down", [](AppModel& m, const QUuid& s, const auto&) { m.moveSong(2, 1, s); }, {0, 1, 2}},
        {"move by two swaps", [](AppModel& m, const QUuid& s, const auto&) { m.moveSong(0, 2, s); }, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        songs.clear();
        const QUuid setId = setOf(3);
        const std::vector<QUuid> ids = songs;
        // Removing the file and starting the spy after the set is built leaves just the
        // operation's own save and signal to be seen. Rows that change nothing must still save
        // once and signal once.
        fs::remove(library() / "setlists.json");
        QSignalSpy lists(model.get(), &AppModel::setlistsChanged);
        c.operation(*model, setId, ids);
        std::vector<QUuid> expected;
        for (int i : c.expected)
            expected.push_back(ids[i]);
        EXPECT_EQ(songsOf(setId), expected) << c.meaning;
        EXPECT_EQ(storedList(setId)->songs, expected) << c.meaning << ": saved on every call";
        EXPECT_EQ(lists.count(), 1) << c.meaning;
    }
}

TEST_F(SetLists, EditingThePlayingSetKeepsTheSameSongPlaying)
{
    struct Case {
        const char* meaning;
        int64_t position;
        std::function<void(AppModel&, const QUuid&)> operation;
        std::optional<int> playing;  // index into the original a, b, c; none: the set stopped
    };
    // The position has to follow the song. With c playing at 2, removing a moves c to 1, and the
    // position must become 1 as well. When c itself is removed from the end, the position falls
    // back to b, the new last song. Playing stops once the set is empty.
    const Case cases[] = {
        {"remove a song before", 2, [](AppModel& m, const QUuid& s) { m.removeSong(0, s); }, 2},
        {"remove a song after", 0, [](AppModel& m, const QUuid& s) { m.removeSong(2, s); }, 0},
        {"remove the playing last song", 2, [](AppModel& m, const QUuid& s) { m.removeSong(2, s); }, 1},
        {"move the playing song up", 2, [](AppModel& m, const QUuid& s) { m.moveSong(2, -1, s); }, 2},
        {"move another song over it", 1, [](AppModel& m, const QUuid& s) { m.moveSong(0, 1, s); }, 1},
        {"move songs around it", 1, [](AppModel& m, const QUuid& s) { m.moveSong(0, 2, s); }, 1},
        {"remove all", 0, [](AppModel& m, const QUuid& s) { for (int i = 0; i < 3; ++i) m.removeSong(0, s); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        songs.clear();
        const QUuid setId = setOf(3);
        const std::vector<QUuid> ids = songs;
        model->playSetlist(*model->setlist(setId));
        // Playing starts at the first song, so the row's position is set afterwards.
        model->setPlaySetPos(c.position);
        c.operation(*model, setId);
        if (!c.playing) {
            EXPECT_FALSE(model->playSetId()) << c.meaning;
            continue;
        }
        ASSERT_TRUE(model->playSetId()) << c.meaning;
        // Comparing the song's id, and not the bare position, shows whether the same song is still
        // playing after the list has changed.
        EXPECT_EQ(songsOf(setId)[model->playSetPos()], ids[*c.playing]) << c.meaning;
    }
}

TEST_F(SetLists, PlayingThroughASet)
{
    // Importing one file twice gives two tracks with different ids; with equal ids the second
    // addSong would be ignored and the set would hold one song.
    const QUuid first = *importNow(*model, sources() / "a.wav");
    const QUuid second = *importNow(*model, sources() / "a.wav");
    model->newSetlist();
    const QUuid setId = *model->editSetId();
    model->addSong(first, setId);
    model->addSong(second, setId);

    model->playSetlist({QUuid::createUuid(), "empty", {}});
    EXPECT_FALSE(model->playSetId()) << "an empty set does not play";
    EXPECT_FALSE(model->advanceSet());
    EXPECT_FALSE(model->setGo(1));
    EXPECT_FALSE(model->setNowPlaying());

    model->playSetlist(*model->setlist(setId));
    EXPECT_EQ(model->route(), Route::player(first));
    EXPECT_EQ(model->editSetId(), setId);
    // The fields are the position counted from 1, the number of songs and the title of the next
    // song. On the last song there is no next title, as the later check shows.
    EXPECT_EQ(model->setNowPlaying(), (AppModel::SetNowPlaying{1, 2, QString("a")}));
    EXPECT_FALSE(model->setGo(-1)) << "before the first song";
    EXPECT_EQ(model->playSetPos(), 0);
    EXPECT_EQ(model->setGo(1), second);
    EXPECT_EQ(model->setGo(-1), first);
    EXPECT_EQ(model->setGo(0), first);
    EXPECT_EQ(model->advanceSet(), second);
    EXPECT_EQ(model->setNowPlaying(), (AppModel::SetNowPlaying{2, 2, std::nullopt}));
    // Stepping past the end with setGo returns nothing and leaves the set playing, whereas
    // advanceSet from the last song ends the set. The position stays at 1 even then, so playSetId
    // is what tells whether a set plays.
    EXPECT_FALSE(model->setGo(1)) << "past the last song the set keeps playing";
    EXPECT_TRUE(model->playSetId());
    EXPECT_FALSE(model->advanceSet());
    EXPECT_FALSE(model->playSetId()) << "the set is over";
    EXPECT_EQ(model->playSetPos(), 1);
    EXPECT_FALSE(model->setNowPlaying());

    // An empty set does not interrupt one that plays.
    model->playSetlist(*model->setlist(setId));
    model->playSetlist({QUuid::createUuid(), "empty", {}});
    EXPECT_EQ(model->playSetId(), setId);
}

TEST_F(SetLists, SummaryLine)
{
    std::vector<QUuid> known;
    std::vector<Track> stored;
    for (double seconds : {200.4, 185.5, 45.0}) {
        Track t;
        t.id = QUuid::createUuid();
        t.durationSeconds = seconds;
        stored.push_back(t);
        known.push_back(t.id);
    }
    writeText(library() / "library.json", LibraryJson::encodeTracks(stored).toStdString());
    // The model is built anew after the library file is written, so that it loads these tracks.
    model = std::make_unique<AppModel>();
    const QUuid missing = QUuid::createUuid();
    // The sum 200.4 + 185.5 is 385.9 seconds, which rounds to 386 and shows 6:26. An id without a
    // library track still counts as a song but adds no time.
    const std::pair<std::vector<QUuid>, QString> cases[] = {
        {{known[0], known[1], missing}, "3 SONGS · 6:26"},
        {{known[2]}, "1 SONG · 0:45"},
        {{}, "0 SONGS · 0:00"},
        {{missing, QUuid::createUuid()}, "2 SONGS · 0:00"},
    };
    for (const auto& [ids, line] : cases)
        EXPECT_EQ(model->setMeta({QUuid::createUuid(), "x", ids}), line);
}
