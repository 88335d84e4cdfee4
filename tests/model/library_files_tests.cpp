// Notes, beats and edits files, saving, and deleting a track with everything that names it.
#include "ModelTestSupport.h"

#include "Model/AppError.h"
#include "Model/UuidText.h"
#include "FifoRelease.h"

#include <QSignalSpy>

#include <sys/stat.h>

namespace {

// Checks how the model reads, writes and deletes the files that belong to a track, and how set
// lists, the route and the playing position follow a deletion. Audio, stems and notes are found by
// names stored in the track, while beats and edits are found by its id; several tests turn on that
// difference. The library file is read when an AppModel is constructed, so tests that hand-edit it
// write it first. addProcessedTrack() relies on its caller having set the processing steps, and
// filesOf() lists what must go with such a track.
class LibraryFiles : public LibraryFixture {
protected:
    // A processed track with all its files in place; stored in the library file.
    Track addProcessedTrack(AppModel& model, const QString& title)
    {
        auto id = importNow(model, sources() / "song.wav");
        EXPECT_TRUE(id);
        model.enqueueProcessing(*model.track(id));
        EXPECT_TRUE(waitUntil([&] { return model.track(id)->state == Track::State::ready; }));
        model.saveEdits({{"1:snare", "x"}}, *model.track(id));
        // The title is changed only in this copy; the model's own track keeps its name.
        Track t = *model.track(id);
        t.title = title;
        return t;
    }
    void SetUp() override
    {
        LibraryFixture::SetUp();
        writeWav(sources() / "song.wav", 0.2);
        placeWeights();
    }
};

// Takes the four stored names without checking them, so it is only for a processed track: one that
// was merely imported has no names for its stems and notes yet.
std::vector<fs::path> filesOf(const Track& t)
{
    const fs::path lib = LibraryPaths::supportDir();
    return {lib / "Audio" / t.audioFileName->toStdString(), lib / "Stems" / t.drumsFileName->toStdString(),
            lib / "Stems" / t.drumlessFileName->toStdString(), lib / "Stems" / t.notesFileName->toStdString(),
            LibraryPaths::beatsFile(t.id), LibraryPaths::editsFile(t.id)};
}

}  // namespace

TEST_F(LibraryFiles, NotesAreFoundThroughTheStoredName)
{
    AppModel model;
    Track t;
    t.id = QUuid::createUuid();
    writeText(LibraryPaths::notesFile(t.id), R"([{"time":0.5,"pitch":38,"velocity":0.5}])");
    EXPECT_TRUE(model.notes(t).empty()) << "no notes name: the file of the id is not read";
    t.notesFileName = LibraryPaths::toQString(LibraryPaths::notesFile(t.id).filename());
    EXPECT_EQ(model.notes(t), (std::vector<NoteEvent>{{0.5, 38, 0.5}}));
    // Taken from "Stems", this name climbs out of the library folder altogether; it has to read as
    // no notes.
    t.notesFileName = "../../library.json";
    EXPECT_TRUE(model.notes(t).empty());
    EXPECT_FALSE(model.drumlessURL(t));
    t.drumlessFileName = "x-drumless.wav";
    // No such file was written: the path is built from the stored name alone, without looking on
    // the disk.
    EXPECT_EQ(model.drumlessURL(t), library() / "Stems" / "x-drumless.wav");
}

TEST_F(LibraryFiles, BeatsNeedTheStemsFolder)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_THROW(AppModel::writeBeats({0.5}, id), AppError);
    fs::create_directories(library() / "Stems");
    AppModel::writeBeats({0.5, 1.0}, id);
    EXPECT_EQ(readText(AppModel::beatsURL(id)), "[0.5,1]");
}

TEST_F(LibraryFiles, EditsAreWrittenRemovedAndTheirWriteFailurePrinted)
{
    AppModel model;
    Track t;
    t.id = QUuid::createUuid();
    testing::internal::CaptureStdout();
    model.saveEdits({{"4:kick", "x"}}, t);  // no "Stems" folder yet: the write fails
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Rimshade: edits save failed — ", 0), 0u) << out;

    fs::create_directories(library() / "Stems");
    testing::internal::CaptureStdout();
    // An empty set of edits means that the file goes. This first such call finds no file and must
    // stay silent; the output checked below covers all three calls.
    model.saveEdits({}, t);  // nothing to remove: silent
    model.saveEdits({{"4:kick", "x"}}, t);
    EXPECT_EQ(readText(AppModel::editsURL(t.id)), R"({"4:kick":"x"})");
    model.saveEdits({}, t);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(AppModel::editsURL(t.id)));
}

TEST_F(LibraryFiles, SavesFollowTheLibraryFolderVariable)
{
    AppModel model;
    model.save();
    EXPECT_TRUE(fs::exists(root_ / "library" / "library.json"));
    // Changed while the model is alive: the next save must go to the new folder, so the path
    // cannot be worked out once at construction. The test does not create the new folder; the save
    // has to.
    qputenv("RIMSHADE_SUPPORT_DIR", QByteArray::fromStdString((root_ / "moved").string()));
    model.newSetlist();
    EXPECT_TRUE(fs::exists(root_ / "moved" / "setlists.json"));
    EXPECT_FALSE(fs::exists(root_ / "library" / "setlists.json"));
}

TEST_F(LibraryFiles, DeleteRemovesFilesQueueEntriesAndRoute)
{
    AppModel model;
    model.downloader().setConfig(noDownload());
    model.setProcessingSteps(fakeSteps());
    const Track kept = addProcessedTrack(model, "kept");
    const Track gone = addProcessedTrack(model, "gone");
    for (const fs::path& f : filesOf(gone))
        ASSERT_TRUE(fs::exists(f)) << f;

    model.setRoute(Route::player(gone.id));
    const std::string setlistsBefore = fs::exists(library() / "setlists.json") ? "exists" : "none";
    model.deleteTrack(gone.id);
    for (const fs::path& f : filesOf(gone))
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const fs::path& f : filesOf(kept))
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(model.route(), Route::library());
    EXPECT_FALSE(model.track(gone.id));
    EXPECT_EQ(setlistsBefore, "none");
    EXPECT_FALSE(fs::exists(library() / "setlists.json")) << "no set list lost a song: not written";
    auto storedTracks = LibraryJson::decodeTracks(QByteArray::fromStdString(readText(library() / "library.json")));
    ASSERT_TRUE(storedTracks);
    EXPECT_EQ(storedTracks->size(), 1u);

    // An id that no track has changes nothing.
    QSignalSpy tracks(&model, &AppModel::realTracksChanged);
    // The spy is attached after the first deletion, so the zero expected below counts from here.
    // The route names a track that stays and must be left as it is; deleting that track afterwards
    // resets a processing route just as the player route was reset above.
    model.setRoute(Route::processing(kept.id));
    model.deleteTrack(QUuid::createUuid());
    EXPECT_EQ(tracks.count(), 0);
    EXPECT_EQ(model.route(), Route::processing(kept.id));
    model.deleteTrack(kept.id);
    EXPECT_EQ(model.route(), Route::library());
}

TEST_F(LibraryFiles, HandEditedNamesNeverReachOutsideTheLibrary)
{
    writeText(root_ / "precious.txt", "keep me");
    writeText(library() / "precious.json", "keep me too");
    Track t;
    t.id = QUuid::createUuid();
    t.title = "Edited";
    t.artist = "Someone";
    // From "Audio", "../../precious.txt" is the file beside the library folder; from "Stems",
    // "../precious.json" is the one inside it, and ".." is the library folder itself. Deletion has
    // to leave these alone and still drop the record.
    t.audioFileName = "../../precious.txt";
    t.notesFileName = "../precious.json";
    t.drumsFileName = "..";
    writeText(library() / "library.json", LibraryJson::encodeTracks({t}).toStdString());
    AppModel model;
    ASSERT_EQ(model.realTracks().size(), 1u);
    model.deleteTrack(t.id);
    EXPECT_TRUE(fs::exists(root_ / "precious.txt"));
    EXPECT_TRUE(fs::exists(library() / "precious.json"));
    EXPECT_TRUE(model.realTracks().empty());
}

// Two hand-edited records sharing one id are two songs: the later one gets an id of its own, kept
// from start to start, and each song's delete removes its own files and only those.
TEST_F(LibraryFiles, TwoSongsSharingAnIdAreKeptApart)
{
    const QUuid shared = QUuid::createUuid();
    std::vector<Track> stored;
    for (const char* name : {"first", "second"}) {
        Track t;
        t.id = shared;
        t.title = name;
        t.artist = "Someone";
        t.state = Track::State::ready;
        t.audioFileName = QString(name) + ".wav";
        t.drumsFileName = QString(name) + "-drums.wav";
        t.drumlessFileName = QString(name) + "-drumless.wav";
        t.notesFileName = QString(name) + "-notes.json";
        stored.push_back(t);
        writeText(library() / "Audio" / t.audioFileName->toStdString(), name);
        for (const auto& stem : {*t.drumsFileName, *t.drumlessFileName, *t.notesFileName})
            writeText(library() / "Stems" / stem.toStdString(), name);
    }
    // Beats have no stored name, only the id, so the two songs start out with this one file
    // between them.
    writeText(LibraryPaths::beatsFile(shared), "[0.5,1]");
    writeText(library() / "library.json", LibraryJson::encodeTracks(stored).toStdString());

    std::vector<Track> loaded;
    {
        testing::internal::CaptureStdout();
        AppModel model;
        const std::string out = testing::internal::GetCapturedStdout();
        loaded = model.realTracks();
        EXPECT_NE(out.find("names the id " + uuidText(shared).toStdString() + " twice"), std::string::npos) << out;
    }
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, shared);
    EXPECT_NE(loaded[1].id, shared);
    EXPECT_EQ(loaded[1].title, "second");
    EXPECT_EQ(loaded[1].drumsFileName, stored[1].drumsFileName) << "files stay where they are";
    // No beats file was written for the new id, so loading has to give the second song a copy of
    // the shared one.
    EXPECT_EQ(readText(LibraryPaths::beatsFile(loaded[1].id)), "[0.5,1]") << "the beats both songs had";

    AppModel again;
    // New ids are random, so a second load could not arrive at the same one by itself; equality
    // means that the first load wrote it to the library file.
    ASSERT_EQ(again.realTracks(), loaded) << "the new id is stored";
    again.deleteTrack(shared);
    ASSERT_EQ(again.realTracks().size(), 1u);
    EXPECT_EQ(again.realTracks()[0].title, "second");
    for (const auto& t : loaded) {
        const bool kept = t.title == "second";
        EXPECT_EQ(fs::exists(library() / "Audio" / t.audioFileName->toStdString()), kept) << t.title.toStdString();
        EXPECT_EQ(fs::exists(library() / "Stems" / t.drumsFileName->toStdString()), kept) << t.title.toStdString();
    }
    again.deleteTrack(loaded[1].id);
    EXPECT_TRUE(again.realTracks().empty());
    EXPECT_FALSE(fs::exists(library() / "Audio" / "second.wav"));
    EXPECT_FALSE(fs::exists(library() / "Stems" / "second-notes.json"));
}

// A hand-edited name, or a library file replaced by something odd, may lead to a FIFO or a device:
// read as no file, and at once, since the window's thread reads these.
TEST_F(LibraryFiles, FilesThatAreNotRegularReadAsMissingWithoutWaiting)
{
    AppModel model;
    Track t;
    t.id = QUuid::createUuid();
    t.notesFileName = "fifo-notes.json";
    const fs::path fifo = library() / "Stems" / "fifo-notes.json";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Made after the model above, whose constructor would otherwise meet this FIFO in place of its
    // library file.
    ASSERT_EQ(::mkfifo(LibraryPaths::libraryFile().c_str(), 0600), 0);
    fs::create_symlink(fifo, LibraryPaths::beatsFile(t.id));
    fs::create_symlink("/dev/null", LibraryPaths::editsFile(t.id));
    struct Case {
        const char* what;
        fs::path fifo;  // what a blocked read waits on
        std::function<bool()> readsAsMissing;
    };
    // The /dev/null row cannot block: a plain read would end at once with no bytes. It checks that
    // a device counts as missing and not as an empty file, and its FIFO is there only because each
    // row needs one.
    const std::vector<Case> cases{
        {"notes named by a track", fifo, [&] { return model.notes(t).empty(); }},
        {"the library file", LibraryPaths::libraryFile(),
         [] { return !LibraryJson::readFile(LibraryPaths::libraryFile()); }},
        {"a beats file linked to a FIFO", fifo, [&] { return !LibraryJson::readFile(LibraryPaths::beatsFile(t.id)); }},
        {"an edits file linked to a device", fifo, [&] { return !LibraryJson::readFile(LibraryPaths::editsFile(t.id)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(callReleasingFifo(c.fifo, c.readsAsMissing));
    }
}

TEST_F(LibraryFiles, DeletingASongOfThePlayingSetKeepsTheSameSongPlaying)
{
    struct Case {
        const char* meaning;
        int removed;       // which of songs a, b, c is deleted
        int64_t position;  // playing position before
        std::optional<int64_t> expected;  // position after; none: the set stops playing
        int songs = 3;
    };
    // With songs a, b, c: deleting a while b plays at 1 leaves b at 0. Deleting c while it plays
    // at 2 leaves two songs, so the position falls back to 1, which is b. Deleting b while it
    // plays at 1 keeps the number 1, where c now stands. With a single song the set becomes empty
    // and stops.
    const Case cases[] = {
        {"a song before the playing one", 0, 1, 0},
        {"a song after the playing one", 2, 0, 0},
        {"the playing last song", 2, 2, 1},
        {"the playing middle song: the next one plays", 1, 1, 1},
        {"the only song", 0, 0, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // The library is not wiped between cases, so tracks and lists pile up; the checks go by
        // this round's ids and not by how many tracks or lists there are.
        AppModel model;
        std::vector<QUuid> ids;
        for (int i = 0; i < c.songs; ++i)
            ids.push_back(*importNow(model, sources() / "song.wav"));
        model.newSetlist();
        const QUuid setId = *model.editSetId();
        for (const QUuid& id : ids)
            model.addSong(id, setId);
        model.newSetlist();
        model.addSong(ids[c.removed], *model.editSetId());  // a second list holding the same song
        model.playSetlist(*model.setlist(setId));
        model.setPlaySetPos(c.position);
        const QUuid playing = ids[c.position];

        QSignalSpy lists(&model, &AppModel::setlistsChanged);
        const auto writesBefore = fs::last_write_time(library() / "setlists.json");
        model.deleteTrack(ids[c.removed]);
        // One signal for the whole deletion, although two lists lose the song.
        EXPECT_EQ(lists.count(), 1) << c.meaning;
        EXPECT_TRUE(std::all_of(model.setlists().begin(), model.setlists().end(), [&](const SetList& s) {
            return std::find(s.songs.begin(), s.songs.end(), ids[c.removed]) == s.songs.end();
        })) << c.meaning;
        EXPECT_GE(fs::last_write_time(library() / "setlists.json"), writesBefore);
        if (!c.expected) {
            EXPECT_FALSE(model.playSetId()) << c.meaning;
            continue;
        }
        EXPECT_EQ(model.playSetId(), setId) << c.meaning;
        EXPECT_EQ(model.playSetPos(), *c.expected) << c.meaning;
        // If the deleted song was the playing one it cannot be found again, so then only the
        // position is checked.
        if (ids[c.removed] != playing)
            EXPECT_EQ(model.setlist(setId)->songs[model.playSetPos()], playing) << c.meaning;
    }
}

TEST_F(LibraryFiles, IdsReadFromTheModelItselfNameWhatTheCallerMeant)
{
    // Each call passes a reference into the model's own state, which the call itself changes.
    struct Case {
        const char* meaning;
        // tracks and sets hold ids copied before act runs, so check can name the intended item
        // even after the model's own containers have shifted.
        std::function<void(AppModel&, const std::vector<QUuid>& tracks, const std::vector<QUuid>& sets)> act;
        std::function<void(AppModel&, const std::vector<QUuid>& tracks, const std::vector<QUuid>& sets)> check;
    };
    const Case cases[] = {
        {"deleteTrack(realTracks()[0].id) removes the first song from the set list, not the next",
         [](AppModel& m, auto&, auto&) { m.deleteTrack(m.realTracks()[0].id); },
         [](AppModel& m, auto& tracks, auto& sets) {
             EXPECT_FALSE(m.track(tracks[0]));
             EXPECT_TRUE(m.track(tracks[1]));
             // Removing the first track moves the second into its place, so a reference to
             // realTracks()[0].id read after the removal would name tracks[1]; the list would then
             // lose that song and keep tracks[0].
             EXPECT_EQ(m.setlist(sets[0])->songs, (std::vector<QUuid>{tracks[1], tracks[2]}));
             auto stored = LibraryJson::decodeSetLists(QByteArray::fromStdString(
                 readText(LibraryPaths::supportDir() / "setlists.json")));
             ASSERT_TRUE(stored);
             EXPECT_EQ(stored->at(0).songs, (std::vector<QUuid>{tracks[1], tracks[2]}));
         }},
        {"deleteSetlist(*editSetId()) keeps the other set playing",
         [](AppModel& m, auto&, auto& sets) {
             // Deleting sets[0] makes sets[1] the edited list. A reference to the edited id read
             // after that change would name the playing list and stop it.
             m.setEditSetId(sets[0]);
             m.playSetlist(*m.setlist(sets[1]));
             m.deleteSetlist(*m.editSetId());
         },
         [](AppModel& m, auto&, auto& sets) {
             EXPECT_FALSE(m.setlist(sets[0]));
             EXPECT_EQ(m.editSetId(), sets[1]);
             EXPECT_EQ(m.playSetId(), sets[1]);
         }},
        {"cancelQueued(processingQueue().front()) cancels the first waiting track only",
         [](AppModel& m, auto& tracks, auto&) {
             m.enqueueProcessing(*m.track(tracks[0]));
             m.enqueueProcessing(*m.track(tracks[1]));
             // The argument refers to the queue's first entry, which the call itself erases; a
             // later read through it could no longer tell which track was meant, and the second
             // one might be cancelled as well.
             m.cancelQueued(m.processingQueue().front());
         },
         [](AppModel& m, auto& tracks, auto&) {
             EXPECT_EQ(m.track(tracks[0])->state, Track::State::unprocessed);
             EXPECT_EQ(m.track(tracks[1])->state, Track::State::queued);
             EXPECT_EQ(m.processingQueue(), std::deque<QUuid>{tracks[1]});
         }},
        {"enqueueProcessing(realTracks()[0]) queues that track",
         [](AppModel& m, auto&, auto&) { m.enqueueProcessing(m.realTracks()[0]); },
         [](AppModel& m, auto& tracks, auto&) { EXPECT_EQ(m.processingQueue(), std::deque<QUuid>{tracks[0]}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        fs::remove_all(library());
        AppModel model;
        model.downloader().setConfig(noDownload());
        model.setProcessingSteps(fakeSteps());
        std::vector<QUuid> tracks, sets;
        for (int i = 0; i < 3; ++i)
            tracks.push_back(*importNow(model, sources() / "song.wav"));
        for (int i = 0; i < 2; ++i) {
            model.newSetlist();
            sets.push_back(*model.editSetId());
            for (const QUuid& id : tracks)
                model.addSong(id, sets.back());
        }
        c.act(model, tracks, sets);
        // Runs straight after act, with no wait between, while the queue still holds what act left
        // there. The wait for the worker comes last, so that the next round does not wipe the
        // library while processing is under way.
        c.check(model, tracks, sets);
        EXPECT_TRUE(waitUntil([&] { return !model.workerRunning(); }));
    }
}

TEST_F(LibraryFiles, AFullDiskKeepsTheOldSetListFileWhole)
{
    auto disk = SmallFilesystem::mount(library(), 256 << 10);
    if (!disk)
        GTEST_SKIP() << "no right to mount a small filesystem here";
    AppModel model;
    // The first save is made while there is still room, so that an earlier version exists to be
    // kept.
    model.newSetlist();
    const QUuid setId = *model.editSetId();
    disk->leaveFree(8 << 10);
    // Each song adds about 40 bytes to the file; the saves stop fitting a little past 200 songs.
    testing::internal::CaptureStdout();
    // These ids belong to no track, yet the list takes them. Each call saves the whole list again,
    // so the file grows until a save no longer fits.
    for (int i = 0; i < 400; ++i)
        model.addSong(QUuid::createUuid(), setId);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Rimshade: setlists save failed — "), std::string::npos) << out;
    auto stored = LibraryJson::decodeSetLists(QByteArray::fromStdString(readText(library() / "setlists.json")));
    ASSERT_TRUE(stored) << "the file on disk is a whole earlier version";
    ASSERT_EQ(stored->size(), 1u);
    // More than 100 songs shows that saves went on after the space was cut, and fewer than 400
    // that the last ones did not reach the file. A file cut off half-way would already have failed
    // to decode above.
    EXPECT_GT(stored->front().songs.size(), 100u);
    EXPECT_LT(stored->front().songs.size(), 400u);
}
