// What an import meets on a real disk: special files under song names, names that are not UTF-8,
// links inside an added folder, and failures the user must hear about.
#include "ModelTestSupport.h"

#include "Model/UuidText.h"

#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Runs imports and folder walks against a real temporary tree holding FIFOs, symbolic links,
// devices and raw byte names, then compares what the model reports with what lies on disk. fifo()
// and link() build the odd entries and return their path, so a case table can create an entry
// while naming it. importAll() starts a group of imports and collects one answer per file, and
// audioFolder() gives the directory side of the comparison. Imports finish later, so a test that
// starts one waits before it reads tracks, notices or files.
class ImportFiles : public LibraryFixture {
protected:
    // Opening for writing with O_NONBLOCK fails at once with ENXIO when nobody has the FIFO open
    // for reading, so the loop cannot itself hang. With a reader waiting it succeeds, and closing
    // the descriptor ends that reader's input. The FIFO paths are used before the base teardown
    // runs.
    void TearDown() override
    {
        // A reader left waiting in a FIFO's open() (a broken run) gets its end of file and goes.
        for (const fs::path& fifo : fifos_)
            if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
        LibraryFixture::TearDown();
    }

    fs::path fifo(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        EXPECT_EQ(::mkfifo(file.c_str(), 0644), 0);
        fifos_.push_back(file);
        return file;
    }
    static fs::path link(const fs::path& file, const fs::path& target)
    {
        fs::create_directories(file.parent_path());
        // The target is stored as written and need not exist; a relative one is resolved from the
        // link's own folder. create_symlink takes the target first, the reverse of this helper's
        // order.
        fs::create_symlink(target, file);
        return file;
    }

    // Imports every file in one go, as a drop of several files does, and waits for each answer
    // (without holding references a late answer could reach after a broken run gave up).
    static std::vector<std::optional<QUuid>> importAll(AppModel& model, const std::vector<fs::path>& files)
    {
        struct Answers {
            std::vector<std::optional<QUuid>> ids;
            size_t count = 0;
        };
        auto answers = std::make_shared<Answers>();
        answers->ids.resize(files.size());
        for (size_t i = 0; i < files.size(); ++i)
            model.importAudio(files[i], [answers, i](std::optional<QUuid> id) {
                // The index keeps the answers in the order of files, however they arrive. A failed
                // import and one still unanswered both read as nullopt, so count is what tells
                // when all have answered.
                answers->ids[i] = id;
                ++answers->count;
            });
        EXPECT_TRUE(waitUntil([&] { return answers->count == files.size(); }))
            << answers->count << " of " << files.size() << " imports answered";
        return answers->ids;
    }

    // Every name in "Audio", hidden ones too (a partial copy shows here).
    static std::vector<fs::path> audioFolder()
    {
        std::vector<fs::path> names;
        std::error_code ec;
        // With the error_code forms a missing "Audio" folder gives an empty list and a failed step
        // ends the loop; neither throws.
        for (fs::directory_iterator it(LibraryPaths::audioDir(), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    static QUrl nativeUrl(const fs::path& file)
    {
        return QUrl::fromEncoded("file://" + QByteArray::fromStdString(file.native()).toPercentEncoding("/"));
    }

private:
    std::vector<fs::path> fifos_;
};

}  // namespace

TEST_F(ImportFiles, OnlySongsThatAreRegularFilesAreCopied)
{
    writeWav(sources() / "real.wav", 0.2);
    struct Case {
        const char* meaning;
        fs::path file;
        bool imported;
    };
    // A copier that went by the name would wait on the FIFO, never finish with /dev/zero, and
    // could stop early on the status file, whose reported size is 0. The real song comes last, so
    // it also shows that the refusals before it do not hold up later imports.
    const Case cases[] = {
        {"a FIFO named like a song", fifo(sources() / "song.mp3"), false},
        {"a link to /dev/zero", link(sources() / "zero.mp3", "/dev/zero"), false},
        {"a link to a file that holds more than its size says",
         link(sources() / "status.mp3", "/proc/self/status"), false},
        {"a link to a folder", link(sources() / "folder.mp3", sources()), false},
        {"a link to a song", link(sources() / "linked.wav", sources() / "real.wav"), true},
        {"a song after all of them", sources() / "real.wav", true},
    };
    std::vector<fs::path> files;
    for (const Case& c : cases)
        files.push_back(c.file);
    AppModel model;
    const std::vector<std::optional<QUuid>> ids = importAll(model, files);
    ASSERT_EQ(ids.size(), std::size(cases));
    std::vector<fs::path> copies;
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i].has_value(), cases[i].imported) << cases[i].meaning;
        if (!ids[i])
            continue;
        const Track t = *model.track(ids[i]);
        copies.push_back(LibraryPaths::fromQString(*t.audioFileName));
        EXPECT_EQ(readText(LibraryPaths::audioDir() / copies.back()), readText(sources() / "real.wav"))
            << cases[i].meaning;
    }
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(audioFolder(), copies) << "nothing but the songs' copies is left in Audio";
    // The link and the song it points to hold the same bytes, yet each gives its own track:
    // imports are not merged by content.
    EXPECT_EQ(model.realTracks().size(), 2u);
}

TEST_F(ImportFiles, NamesThatAreNotUtf8)
{
    const fs::path folder = sources() / "album";
    const fs::path cafe = folder / "caf\xe9.wav";  // Latin-1, as an old disk or archive names it
    writeWav(cafe, 0.2);
    struct Case {
        const char* meaning;
        std::function<void(AppModel&)> start;
    };
    const Case cases[] = {
        {"imported on its own", [&](AppModel& m) { m.importAudio(cafe); }},
        {"listed by a folder", [&](AppModel& m) { m.importFolder(folder, false); }},
        {"dropped", [&](AppModel& m) { EXPECT_TRUE(m.handleDrop({nativeUrl(cafe)})); }},
        {"picked", [&](AppModel& m) {
             m.setFilePickers({[&] { return QList<QUrl>{nativeUrl(cafe)}; }, {}});
             m.pickAudio();
         }},
    };
    for (const Case& c : cases) {
        // Emptied before the model is made, so that the single track expected below can come from
        // this case alone.
        fs::remove_all(library());
        AppModel model;
        c.start(model);
        ASSERT_TRUE(waitUntil([&] { return !model.importing(); })) << c.meaning;
        ASSERT_EQ(model.realTracks().size(), 1u) << c.meaning;
        const Track t = model.realTracks().front();
        EXPECT_EQ(readText(LibraryPaths::audioDir() / LibraryPaths::fromQString(*t.audioFileName)), readText(cafe))
            << c.meaning;
        // Only the prefix is checked: the byte 0xE9 has no UTF-8 reading here, and the test leaves
        // open what stands for it in the title.
        EXPECT_TRUE(t.title.startsWith("caf")) << c.meaning;
        EXPECT_TRUE(model.importNotice().isEmpty()) << c.meaning << ": " << model.importNotice().toStdString();
    }
    fs::remove_all(folder);  // QTemporaryDir removes by text names, which miss this one
}

TEST_F(ImportFiles, AFailedImportIsShownUntilTheUserAddsSongsAgain)
{
    writeWav(sources() / "good.wav", 0.1);
    const QUrl missing = QUrl::fromLocalFile(LibraryPaths::toQString(sources() / "gone.wav"));
    const QUrl other = QUrl::fromLocalFile(LibraryPaths::toQString(sources() / "lost.flac"));
    const QUrl good = QUrl::fromLocalFile(LibraryPaths::toQString(sources() / "good.wav"));
    struct Case {
        const char* meaning;
        QList<QUrl> dropped;
        std::vector<QString> noticeHas;  // empty: no notice
    };
    // One model goes through the cases in turn, so the third starts with the notice of the second
    // on show. In the second, three files are dropped and two fail: the number in the notice
    // counts failures, and its text names the later one.
    const Case cases[] = {
        {"one song that is not there", {missing}, {"gone.wav"}},
        {"two of them", {missing, good, other}, {"2 songs", "lost.flac"}},
        {"a song that imports: the old notice goes", {good}, {}},
    };
    AppModel model;
    QSignalSpy changes(&model, &AppModel::importNoticeChanged);
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        changes.clear();
        ASSERT_TRUE(model.handleDrop(c.dropped)) << c.meaning;
        ASSERT_TRUE(waitUntil([&] { return !model.importing(); })) << c.meaning;
        const QString notice = model.importNotice();
        EXPECT_EQ(notice.isEmpty(), c.noticeHas.empty()) << c.meaning << ": " << notice.toStdString();
        for (const QString& part : c.noticeHas)
            EXPECT_TRUE(notice.contains(part)) << c.meaning << ": " << notice.toStdString();
        EXPECT_GE(changes.count(), 1) << c.meaning;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << "each failure still has its console line:\n" << out;
}

TEST_F(ImportFiles, LinkedSongsInAFolderAreImported)
{
    const fs::path folder = sources() / "album";
    const fs::path outside = sources() / "elsewhere";
    writeWav(folder / "01 Real.wav", 0.1);
    writeWav(outside / "Outside.wav", 0.1);
    writeWav(outside / "In A Linked Folder.wav", 0.1);
    link(folder / "02 Linked.wav", outside / "Outside.wav");
    link(folder / "sub" / "03 Relative.wav", "../01 Real.wav");
    link(folder / "04 Loop.wav", "04 Loop.wav");
    link(folder / "05 Broken.wav", sources() / "nowhere.wav");
    link(folder / "06 Zero.mp3", "/dev/zero");
    link(folder / "Outside Folder", outside);
    link(folder / "Around", ".");  // walking it would never end
    fifo(folder / "07 Pipe.wav");

    std::vector<std::string> names;
    for (const fs::path& p : AppModel::audioFiles(folder))
        names.push_back(p.filename().string());
    // The names are those of the links, not of their targets, and a song reached twice is listed
    // twice: "03 Relative.wav" leads back to "01 Real.wav". "In A Linked Folder.wav" is absent
    // because linked folders are not entered, which also keeps the walk out of "Around".
    EXPECT_EQ(names, (std::vector<std::string>{"01 Real.wav", "02 Linked.wav", "03 Relative.wav"}));
}

TEST_F(ImportFiles, TheWalkStopsWhenAskedTo)
{
    const fs::path folder = sources() / "album";
    writeWav(folder / "a" / "one.wav", 0.1);
    writeWav(folder / "b" / "two.wav", 0.1);
    struct Case {
        const char* meaning;
        bool stop;
        size_t listed;
    };
    for (const Case& c : {Case{"going on", false, 2}, Case{"stopped", true, 0}}) {
        // The flag is already raised when the walk begins; the stopped case then expects an empty
        // list although two songs are there.
        const std::atomic<bool> stop = c.stop;
        EXPECT_EQ(AppModel::audioFiles(folder, stop).size(), c.listed) << c.meaning;
    }
}
