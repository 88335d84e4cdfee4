// Imports off the main thread: the window keeps working while a song's tags are read, songs join
// the library in the order they were given, a song dropped twice is copied once, and closing the
// library while an import runs leaves nothing behind.
#include "LibraryScreenFixture.h"

#include "Screens/Common/TextLabel.h"
#include "Screens/Library/LibraryToolbar.h"

#include <QMimeData>
#include <QThreadPool>
#include <QTimer>

namespace {

class LibraryImport : public LibraryScreenFixture {
protected:
    static QUrl url(const fs::path& p) { return QUrl::fromLocalFile(LibraryPaths::toQString(p)); }

    // Drops the items on the library screen as a file manager does; whether the drop was taken.
    bool drop(const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(400, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view().viewport(), &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view().viewport(), &dropped);
        return dropped.isAccepted();
    }

    // A song whose title tag is its name, so the library's titles say which file each track is.
    fs::path song(const std::string& name)
    {
        const fs::path file = sources() / (name + ".wav");
        writeWav(file, 0.1, name, "Import Band");
        return file;
    }

    // The library's titles in order, as one text so a failure shows them.
    std::string titles()
    {
        QStringList result;
        for (const Track& t : model().realTracks())
            result << t.title;
        return result.join(", ").toStdString();
    }

    std::vector<fs::path> copies() const
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(LibraryPaths::audioDir(), ec), end; !ec && it != end; it.increment(ec))
            files.push_back(it->path().filename());
        return files;
    }

    bool allImported() { return waitUntil([&] { return !model().importing(); }); }
};

}  // namespace

TEST_F(LibraryImport, TheWindowKeepsWorkingWhileATagReadIsHeld)
{
    holdTagReads();
    ASSERT_TRUE(drop({url(song("Held"))}));
    ASSERT_TRUE(waitUntil([&] { return tagReadsHeld() == 1; })) << "the tag read never reached the import thread";
    EXPECT_EQ(tagReadsOnMainThread(), 0);
    EXPECT_EQ(copies().size(), 1u) << "the copy is made before the tags are read";
    EXPECT_TRUE(model().realTracks().empty());

    // While the read is held: timers fire, a button click reaches its picker, a search filters.
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    EXPECT_TRUE(waitUntil([&] { return timerFired; }));
    pickedFiles = {url(song("Picked"))};
    click(view().toolbar()->addSongsButton(), view().toolbar()->addSongsButton()->rect().center());
    EXPECT_EQ(audioPicks, 1);
    model().setSearch("Held");
    settle();
    EXPECT_EQ(model().search(), "Held");
    model().setSearch({});

    releaseTagReads();
    ASSERT_TRUE(allImported());
    EXPECT_EQ(titles(), "Held, Picked");
    EXPECT_EQ(tagReadsOnMainThread(), 0);
    ASSERT_TRUE(waitUntil([&] { return view().list()->rowsInOrder().size() == 2; }));
}

TEST_F(LibraryImport, SongsJoinTheLibraryInTheOrderTheyWereGiven)
{
    const fs::path folder = sources() / "album";
    writeWav(folder / "b" / "01 Intro.wav", 0.1, "01 Intro");
    writeWav(folder / "a" / "02 Song.wav", 0.1, "02 Song");
    const fs::path first = song("First"), last = song("Last"), dropped = song("Dropped Later"),
                   picked = song("Picked Later");

    holdTagReads();
    ASSERT_TRUE(drop({url(first), url(folder), url(last)}));
    ASSERT_TRUE(drop({url(dropped)}));
    pickedFiles = {url(picked)};
    model().pickAudio();
    ASSERT_TRUE(waitUntil([&] { return tagReadsHeld() == 1; }));
    releaseTagReads();
    ASSERT_TRUE(allImported());

    EXPECT_EQ(titles(), "First, 01 Intro, 02 Song, Last, Dropped Later, Picked Later");
    // A folder's songs are queued; single songs wait for a click.
    std::vector<bool> queued;
    for (const Track& t : model().realTracks())
        queued.push_back(t.state != Track::State::unprocessed);
    EXPECT_EQ(queued, (std::vector<bool>{false, true, true, false, false, false}));
    std::vector<int64_t> colours;
    for (const Track& t : model().realTracks())
        colours.push_back(t.colorIndex);
    EXPECT_EQ(colours, (std::vector<int64_t>{0, 1, 2, 3, 4, 0}));
}

TEST_F(LibraryImport, WhatIsDroppedAgainBeforeItsImportEndsIsCopiedOnce)
{
    const fs::path folder = sources() / "album";
    writeWav(folder / "01 Intro.wav", 0.1, "01 Intro");
    writeWav(folder / "02 Song.wav", 0.1, "02 Song");
    const fs::path twice = song("Twice");

    holdTagReads();
    struct Drop {
        const char* meaning;
        QList<QUrl> urls;
    } drops[] = {
        {"a song", {url(twice)}},
        {"the same song again", {url(twice)}},
        {"the same song by another spelling of its path", {url(sources() / "album" / ".." / "Twice.wav")}},
        {"a folder", {url(folder)}},
        {"the same folder", {url(folder)}},
        {"one of the folder's songs on its own", {url(folder / "02 Song.wav")}},
    };
    for (const Drop& d : drops)
        EXPECT_TRUE(drop(d.urls)) << d.meaning;
    std::optional<QUuid> joined;
    bool called = false;
    model().importAudio(twice, [&](std::optional<QUuid> id) {
        joined = id;
        called = true;
    });
    releaseTagReads();
    ASSERT_TRUE(allImported());
    EXPECT_EQ(titles(), "Twice, 01 Intro, 02 Song");
    EXPECT_EQ(copies().size(), 3u);
    EXPECT_TRUE(called) << "a joined request hears when the song is in";
    EXPECT_EQ(joined, model().realTracks().front().id);
    EXPECT_NE(model().realTracks()[2].state, Track::State::unprocessed) << "still queued as a folder's song";

    // Once a song is in, asking again imports it again: there is no duplicate test.
    ASSERT_TRUE(drop({url(twice)}));
    ASSERT_TRUE(allImported());
    EXPECT_EQ(titles(), "Twice, 01 Intro, 02 Song, Twice");
}

TEST_F(LibraryImport, ClosingTheLibraryDuringAnImportLeavesNothingBehind)
{
    struct Case {
        const char* meaning;
        bool resultPosted;  // the import thread has handed its result back before the close
    };
    const Case cases[] = {
        {"closed while the tag read is held", false},
        {"closed after the result was posted, before the event loop took it", true},
    };
    const fs::path held = song("Held");
    for (const Case& c : cases) {
        holdTagReads();
        bool called = false;
        model().importAudio(held, [&](std::optional<QUuid>) { called = true; });
        model().importAudio(song("Waiting"), [&](std::optional<QUuid>) { called = true; });
        ASSERT_TRUE(waitUntil([&] { return tagReadsHeld() > 0; })) << c.meaning;
        if (c.resultPosted) {
            releaseTagReads();
            ImportQueue::threads().waitForDone();  // without turning the event loop
            closeModel();
        } else {
            closeModel();
            releaseTagReads();
            ImportQueue::threads().waitForDone();
        }
        settle();
        EXPECT_FALSE(called) << c.meaning;
        EXPECT_EQ(copies(), std::vector<fs::path>{}) << c.meaning;
        EXPECT_TRUE(model().realTracks().empty()) << c.meaning << ": the reopened library";
        closeModel();
    }
}

TEST_F(LibraryImport, AFailedImportIsSaidOnTheScreen)
{
    const fs::path gone = sources() / "gone.wav";
    struct Step {
        const char* meaning;
        QList<QUrl> dropped;
        bool shown;
    };
    const Step steps[] = {
        {"a song that is not there", {url(gone)}, true},
        {"a song that imports, added after", {url(song("Good"))}, false},
    };
    testing::internal::CaptureStdout();
    for (const Step& s : steps) {
        ASSERT_TRUE(drop(s.dropped)) << s.meaning;
        ASSERT_TRUE(allImported()) << s.meaning;
        settle();
        TextLabel* notice = view().importNotice();
        EXPECT_EQ(notice->isVisible(), s.shown) << s.meaning;
        EXPECT_EQ(notice->text(), model().importNotice()) << s.meaning;
        if (s.shown) {
            EXPECT_TRUE(notice->text().contains("gone.wav")) << notice->text().toStdString();
            EXPECT_GT(notice->height(), 0) << s.meaning;
        }
    }
    testing::internal::GetCapturedStdout();
}
