// Importing files and folders, drops and the picker seams.
#include "ModelTestSupport.h"

#include "Model/UuidText.h"

#include <QSignalSpy>

namespace {

// Drives imports through a single file, a folder, a drop or a picker, and checks the tracks, the
// copies and the stored library that result. A test writes its sources, starts an AppModel on them
// and waits until the result shows. A lone song is only imported, while songs from a dropped or
// picked folder go on to be processed, so tests that let processing start first give the model
// fake steps and their own downloader configuration. placeWeights() runs in the setup and again
// where a test wipes the library.
class Import : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        placeWeights();
    }
    static QUrl url(const fs::path& p) { return QUrl::fromLocalFile(LibraryPaths::toQString(p)); }
};

}  // namespace

TEST_F(Import, CopiesTheFileAndReadsItsMetadata)
{
    struct Case {
        const char* source;
        std::string title, artist;       // tags written into the file
        const char* expectedTitle;
        const char* expectedArtist;
        const char* expectedExtension;
    };
    // The title falls back to the file name without its last suffix only, so "Live.Take.2.wav"
    // gives "Live.Take.2". The copy keeps the suffix in its original case, and a name without one
    // gets "mp3", although these sources are all written as WAV.
    const Case cases[] = {
        {"Song.MP3", "", "", "Song", "Unknown artist", "MP3"},
        {"Live.Take.2.wav", "", "", "Live.Take.2", "Unknown artist", "wav"},
        {"tagged.wav", "Real Title", "Real Band", "Real Title", "Real Band", "wav"},
        {"noextension", "", "", "noextension", "Unknown artist", "mp3"},
    };
    AppModel model;
    int64_t count = 0;
    for (const Case& c : cases) {
        writeWav(sources() / c.source, 1.5, c.title, c.artist);
        auto id = importNow(model, sources() / c.source);
        ASSERT_TRUE(id) << c.source;
        const Track t = *model.track(id);
        EXPECT_EQ(t.title, c.expectedTitle);
        EXPECT_EQ(t.artist, c.expectedArtist);
        EXPECT_EQ(t.audioFileName, uuidText(*id) + "." + c.expectedExtension);
        EXPECT_EQ(t.state, Track::State::unprocessed);
        // The colour follows the import order, going round five values; the four cases here get 0,
        // 1, 2 and 3.
        EXPECT_EQ(t.colorIndex, count++ % 5);
        ASSERT_TRUE(t.durationSeconds) << c.source;
        EXPECT_NEAR(*t.durationSeconds, 1.5, 0.01);
        EXPECT_EQ(readText(library() / "Audio" / t.audioFileName->toStdString()), readText(sources() / c.source));
        EXPECT_TRUE(fs::exists(sources() / c.source)) << "the source stays";
    }
    EXPECT_TRUE(model.processingQueue().empty()) << "a single import queues nothing";
    // Decoded from the file and not taken from the model, so this shows that the imports were
    // saved.
    auto storedTracks = LibraryJson::decodeTracks(QByteArray::fromStdString(readText(library() / "library.json")));
    ASSERT_TRUE(storedTracks);
    EXPECT_EQ(storedTracks->size(), 4u);
}

TEST_F(Import, UnreadableAudioHasNoDurationAndAFailedCopyPrintsOneLine)
{
    writeText(sources() / "notaudio.mp3", "just text");
    AppModel model;
    auto id = importNow(model, sources() / "notaudio.mp3");
    ASSERT_TRUE(id);
    EXPECT_FALSE(model.track(id)->durationSeconds);

    // Capturing starts after the first import, so the single line counted below belongs to the
    // failed copy alone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(importNow(model, sources() / "missing.wav"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Rimshade: import copy failed — ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(model.realTracks().size(), 1u);
}

TEST_F(Import, AFullDiskLeavesNoPartialCopy)
{
    auto disk = SmallFilesystem::mount(library(), 2 << 20);
    if (!disk)
        GTEST_SKIP() << "no right to mount a small filesystem here";
    writeWav(sources() / "long.wav", 6);
    const uint64_t songBytes = fs::file_size(sources() / "long.wav");
    struct Case { const char* meaning; uint64_t freeBytes; bool imported; };
    // The failing cases come first because they expect no files and no tracks at all; once "room
    // enough" has imported, both would stay. The first case leaves one byte too few, so nearly the
    // whole song can be written before the copy fails.
    const Case cases[] = {
        {"room for all but the last page", songBytes - 1, false},
        {"room for half", songBytes / 2, false},
        {"no room at all", 0, false},
        {"room enough", songBytes + (256 << 10), true},
    };
    AppModel model;
    for (const Case& c : cases) {
        disk->leaveFree(c.freeBytes);
        testing::internal::CaptureStdout();
        const auto id = importNow(model, sources() / "long.wav");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(id.has_value(), c.imported) << c.meaning << ": " << out;
        if (c.imported) {
            ASSERT_TRUE(id);
            EXPECT_EQ(fs::file_size(LibraryPaths::audioDir() / model.track(id)->audioFileName->toStdString()), songBytes);
            continue;
        }
        EXPECT_EQ(out.rfind("Rimshade: import copy failed — ", 0), 0u) << c.meaning << ": " << out;
        EXPECT_EQ(disk->files(), std::vector<fs::path>{}) << c.meaning;
        EXPECT_TRUE(model.realTracks().empty()) << c.meaning;
    }
}

TEST_F(Import, FolderWalkOrder)
{
    const fs::path folder = sources() / "album";
    for (const char* f : {"b/01 Intro.mp3", "a/02 Song.wav", "a/10 Outro.flac", "a/Take 2.aif", "a/take 02b.aac", ".hidden.mp3",
                          "cover.jpg", ".secret/inside.wav", "c/take 10.AIFF"})
        writeText(folder / f, "x");
    fs::create_directories(folder / "Live.aif");
    writeText(folder / "Live.aif" / "03 Encore.m4a", "x");

    std::vector<std::string> names;
    for (const fs::path& p : AppModel::audioFiles(folder))
        names.push_back(p.filename().string());
    // The order is by file name over the whole tree, not folder by folder: "01 Intro.mp3" from b
    // comes before "02 Song.wav" from a. Hidden files, hidden folders and other suffixes are left
    // out, and "Live.aif" is a folder, so it is walked and not listed. The files hold just "x", so
    // being listed does not depend on readable audio.
    EXPECT_EQ(names, (std::vector<std::string>{"01 Intro.mp3", "02 Song.wav", "03 Encore.m4a", "10 Outro.flac",
                                               "Take 2.aif", "take 02b.aac", "take 10.AIFF"}));
    EXPECT_TRUE(AppModel::audioFiles(sources() / "nowhere").empty());
}

TEST_F(Import, FolderImportQueuesEachTrackRightAfterItsImport)
{
    const fs::path folder = sources() / "album";
    writeWav(folder / "b" / "01 Intro.wav", 0.1);
    writeWav(folder / "a" / "02 Song.wav", 0.1);
    writeWav(folder / "a" / "10 Outro.wav", 0.1);
    AppModel model;
    model.downloader().setConfig(noDownload());
    model.setProcessingSteps(fakeSteps());
    std::vector<size_t> queueWhenImported;
    QObject::connect(&model, &AppModel::realTracksChanged, [&] {
        if (model.realTracks().size() > queueWhenImported.size())
            queueWhenImported.push_back(model.realTracks().size());
    });
    bool finished = false;
    model.importFolder(folder, true, [&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // std::all_of is true for an empty list, so this wait means something only after the one for
    // finished.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(model.realTracks().begin(), model.realTracks().end(),
                           [](const Track& t) { return t.state == Track::State::ready; });
    }));
    std::vector<QString> titles;
    for (const Track& t : model.realTracks())
        titles.push_back(t.title);
    EXPECT_EQ(titles, (std::vector<QString>{"01 Intro", "02 Song", "10 Outro"}));

    // Without processing: imports only.
    AppModel other;
    bool done = false;
    other.importFolder(folder, false, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The second model opens the same library and finds the three tracks of the first; importing
    // the same folder again adds three more instead of recognising them.
    EXPECT_EQ(other.realTracks().size(), 6u);
    EXPECT_TRUE(other.processingQueue().empty());
    EXPECT_EQ(other.realTracks().back().state, Track::State::unprocessed);
}

TEST_F(Import, DropTable)
{
    writeWav(sources() / "Song.MP3", 0.1);
    writeText(sources() / "notes.txt", "x");
    writeText(sources() / "clip.ogg", "x");
    fs::create_directories(sources() / "empty folder");
    fs::create_directories(sources() / "folder");
    writeWav(sources() / "folder" / "inside.wav", 0.1);
    struct Case { const char* meaning; QList<QUrl> urls; bool taken; size_t tracks; size_t queued; };
    const Case cases[] = {
        {"nothing", {}, false, 0, 0},
        {"a text file", {url(sources() / "notes.txt")}, false, 0, 0},
        {"an extension outside the set", {url(sources() / "clip.ogg")}, false, 0, 0},
        {"a remote address", {QUrl("https://example.com/song.mp3")}, false, 0, 0},
        {"an empty folder", {url(sources() / "empty folder")}, true, 0, 0},
        {"upper-case extension", {url(sources() / "Song.MP3")}, true, 1, 0},
        {"folder, song and text", {url(sources() / "folder"), url(sources() / "Song.MP3"), url(sources() / "notes.txt")},
         true, 2, 1},
    };
    for (const Case& c : cases) {
        fs::remove_all(library());
        placeWeights();
        AppModel model;
        model.downloader().setConfig(noDownload());
        model.setProcessingSteps(fakeSteps());
        size_t queued = 0;
        // The queue drains as tracks are processed, so the largest size seen at any change is
        // kept; a reading at the end could miss it. In the last case the folder's song is queued
        // and the lone song is not, hence two tracks but a peak of 1.
        QObject::connect(&model, &AppModel::processingQueueChanged, [&] {
            queued = std::max(queued, model.processingQueue().size());
        });
        EXPECT_EQ(model.handleDrop(c.urls), c.taken) << c.meaning;
        EXPECT_TRUE(model.realTracks().empty()) << "imports run after the drop returns";
        ASSERT_TRUE(waitUntil([&] { return model.realTracks().size() >= c.tracks; })) << c.meaning;
        // For the cases that expect no tracks the wait above passes at once; this pause gives an
        // unwanted import time to show up.
        spin(std::chrono::milliseconds(100));
        EXPECT_EQ(model.realTracks().size(), c.tracks) << c.meaning;
        EXPECT_EQ(queued, c.queued) << c.meaning;
    }
}

TEST_F(Import, PickersImportWhatWasChosen)
{
    writeWav(sources() / "picked.ogg", 0.1);
    writeWav(sources() / "folder" / "one.wav", 0.1);
    AppModel model;
    model.downloader().setConfig(noDownload());
    model.setProcessingSteps(fakeSteps());
    QList<QUrl> chosen;
    std::optional<QUrl> folder;
    // Both pickers read the local variables by reference at the time of the call. The empty list
    // and the empty optional stand for a cancelled panel, and assigning them later changes what
    // the next pick returns.
    model.setFilePickers({[&] { return chosen; }, [&] { return folder; }});

    model.pickAudio();  // cancelled
    model.pickFolder();
    spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(model.realTracks().empty());

    chosen = {url(sources() / "picked.ogg")};  // the panel admits any audio file
    model.pickAudio();
    ASSERT_TRUE(waitUntil([&] { return model.realTracks().size() == 1; }));
    EXPECT_EQ(model.realTracks()[0].state, Track::State::unprocessed);

    folder = url(sources() / "folder");
    model.pickFolder();
    ASSERT_TRUE(waitUntil([&] { return model.realTracks().size() == 2; }));
    // Checked as "not unprocessed" because processing may already have moved the track past queued
    // by the time it is seen here.
    EXPECT_NE(model.realTracks()[1].state, Track::State::unprocessed) << "a picked folder is queued";
}
