// The studio: which entries of the takes folder it lists and in which order, what a row says, and
// its buttons (through a counting Workspace), reloads and status line.
#include "DemoScreenSupport.h"
#include "ScreenTestSupport.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/Studio/TakesPanel.h"
#include "Screens/StudioView.h"

#include "Design/Components.h"

#include <QSignalSpy>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class Studio : public ScreenFixture {
protected:
    fs::path takes() const { return LibraryPaths::takesDir(); }

    // A file of `bytes` bytes modified `minutesAgo` minutes before a fixed moment.
    void makeTake(const fs::path& relative, int bytes, int minutesAgo)
    {
        const fs::path file = takes() / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << std::string(size_t(bytes), 'x');
        fs::last_write_time(file, base - std::chrono::minutes(minutesAgo));
    }

    std::vector<QString> names(const std::vector<StudioTake>& list) const
    {
        std::vector<QString> shown;
        for (const StudioTake& take : list)
            shown.push_back(LibraryPaths::toQString(take.url.filename()));
        return shown;
    }

    const fs::file_time_type base = fs::file_time_type::clock::now();
    CountingWorkspace workspace;
};

TEST_F(Studio, ListsTakesByKindNewestFirstAndSkipsTheRest)
{
    struct Entry {
        const char* name;
        int minutesAgo;
    };
    const Entry entries[] = {
        {"old.m4a", 30},
        {"new.mov", 1},
        {"CAPS.MOV", 10},          // listed, a movie
        {"Loud.M4a", 20},          // listed, audio
        {"song.wav", 0},           // other extensions: not takes
        {"clip.mp4", 0},
        {"tap.caf", 0},
        {"noextension", 0},
        {".hidden.mov", 0},        // hidden
        {"sub/inside.mov", 0},     // inside a subfolder
    };
    for (const Entry& e : entries)
        makeTake(e.name, 100, e.minutesAgo);
    fs::create_directories(takes() / "folder.mov");  // a folder named like a take is listed
    fs::last_write_time(takes() / "folder.mov", base - std::chrono::minutes(5));
    fs::create_symlink(takes() / "gone.mov", takes() / "dangling.m4a");  // no readable date or size

    const std::vector<StudioTake> list = listTakes(takes());
    const std::vector<QString> expected{"new.mov", "folder.mov", "CAPS.MOV", "Loud.M4a", "old.m4a", "dangling.m4a"};
    EXPECT_EQ(names(list), expected);
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_TRUE(list[2].movie());
    EXPECT_FALSE(list[3].movie());
    EXPECT_EQ(list.back().date, StudioTake::distantPast());
    EXPECT_EQ(list.back().bytes, 0);
    EXPECT_EQ(list[0].bytes, 100);
    EXPECT_TRUE(listTakes(takes() / "missing").empty());
}

TEST_F(Studio, EqualDatesKeepTheListingOrder)
{
    for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov"})
        makeTake(name, 10, 3);
    const QStringList listed = QDir(LibraryPaths::toQString(takes())).entryList(QDir::Files, QDir::Unsorted);
    std::vector<QString> expected(listed.begin(), listed.end());
    EXPECT_EQ(names(listTakes(takes())), expected);
}

TEST_F(Studio, RowTexts)
{
    const QDateTime when(QDate(2026, 12, 17), QTime(20, 31), Qt::LocalTime);
    struct Case {
        const char* file;
        qint64 bytes;
        bool movie;
        QString name;
        QString meta;
    };
    const Case cases[] = {
        {"Intro-Verse- 2 \u2013 take 2026-12-17 203100.mov", 1234567, true, "Intro-Verse- 2 \u2013 take 2026-12-17 203100",
         "Dec 17, 2026, 8:31\u202fPM \u00b7 1.2 MB"},
        {"a.b.m4a", 0, false, "a.b", "Dec 17, 2026, 8:31\u202fPM \u00b7 0 bytes"},
    };
    for (const Case& c : cases) {
        const StudioTake take{fs::path(c.file), when, c.bytes};
        EXPECT_EQ(take.movie(), c.movie) << c.file;
        EXPECT_EQ(take.displayName(), c.name);
        // The locale's own short time (a narrow blank before PM in newer locale data).
        QString meta = take.metaLine(QLocale(QLocale::English, QLocale::UnitedStates));
        meta.replace(u' ', u'\u202f').replace(QStringLiteral("\u202f\u00b7\u202f"), QStringLiteral(" \u00b7 "));
        QString expected = c.meta;
        expected.replace(u' ', u'\u202f').replace(QStringLiteral("\u202f\u00b7\u202f"), QStringLiteral(" \u00b7 "));
        EXPECT_EQ(meta, expected);
    }
}

TEST_F(Studio, EmptyFolderOpenCreatesItAndTheListStaysUntilReload)
{
    StudioView view(model());
    showAt(view, {1100, 700});
    EXPECT_TRUE(view.panel()->showsEmptyText());
    EXPECT_FALSE(fs::exists(takes())) << "listing creates nothing";
    EXPECT_FALSE(view.statusLine()->isVisible());

    auto* open = view.findChild<OutlineButton*>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), "OPEN TAKES FOLDER");
    click(open, open->rect().center());
    EXPECT_TRUE(fs::is_directory(takes()));
    ASSERT_EQ(workspace.opened.size(), 1u);
    EXPECT_EQ(workspace.opened[0], takes());

    makeTake("later.m4a", 10, 0);
    settle();
    EXPECT_TRUE(view.panel()->showsEmptyText()) << "the folder is not watched";
}

TEST_F(Studio, RowButtonsPlayRevealAndTrash)
{
    makeTake("one.mov", 10, 2);
    makeTake("two.m4a", 10, 1);
    StudioView view(model());
    showAt(view, {1100, 700});
    ASSERT_EQ(view.panel()->rows().size(), 2u);
    TakeRow* first = view.panel()->rows()[0];
    EXPECT_EQ(first->take().url.filename(), "two.m4a");
    EXPECT_EQ(first->button(1)->text(), "SHOW IN FOLDER");

    click(first->button(0), first->button(0)->rect().center());
    click(first->button(1), first->button(1)->rect().center());
    EXPECT_EQ(workspace.opened, std::vector<fs::path>{takes() / "two.m4a"});
    EXPECT_EQ(workspace.revealed, std::vector<fs::path>{takes() / "two.m4a"});
    EXPECT_EQ(view.panel()->rows().size(), 2u) << "play and reveal reload nothing";

    fs::remove(takes() / "one.mov");  // removed by someone else: trashing it fails quietly
    TakeRow* second = view.panel()->rows()[1];
    click(second->button(2), second->button(2)->rect().center());
    EXPECT_EQ(workspace.trashed, std::vector<fs::path>{takes() / "one.mov"});
    ASSERT_EQ(view.panel()->rows().size(), 1u) << "the reload after the trash drops the row";
    EXPECT_EQ(view.panel()->rows()[0]->take().url.filename(), "two.m4a");
}

TEST_F(Studio, ANewLastTakeReloadsWhileShownAndTheStatusFollowsTheRecorder)
{
    FakeRecorderParts fakes = installFakeRecorder(model());
    StudioView view(model());
    showAt(view, {1100, 700});
    EXPECT_TRUE(view.panel()->showsEmptyText());

    // A computer-audio take on the fake tap, mixed for real into the takes folder.
    fakes.tap->firstHost = 1.0;
    fakes.tap->writeFile = [](const fs::path& file) {
        std::ofstream(file) << "not audio";  // the mix fails on it: the status says so
    };
    DemoRecorder& recorder = model().recorder();
    recorder.start("", "system", false);
    TakeContext ctx;
    ctx.title = "Song";
    ctx.video = false;
    ctx.systemAudio = true;
    recorder.startTake(ctx);
    recorder.stopTake();
    ASSERT_TRUE(waitUntil([&] { return recorder.status().startsWith("Couldn't save the take"); }));
    settle();
    EXPECT_TRUE(view.statusLine()->isVisible());
    EXPECT_EQ(view.statusLine()->text(), recorder.status());
    EXPECT_TRUE(view.panel()->showsEmptyText());

    makeTake("fresh.m4a", 10, 0);
    emit recorder.lastTakeChanged();
    EXPECT_EQ(view.panel()->rows().size(), 1u);
}

// "Saved …" names the last take: it stays while that take is in the folder and goes with it,
// whoever removed it; the studio sees that when it lists the folder.
TEST_F(Studio, TheSavedMessageGoesWhenItsTakeLeavesTheFolder)
{
    struct Case {
        const char* name;
        const char* trashed;  // the row's file name, or none: removed outside the studio
        bool messageStays;
    } cases[] = {
        {"the saved take trashed", "Saved Song.m4a", false},
        {"another take trashed", "other.m4a", true},
        {"the saved take removed by another program, seen when the studio shows", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(takes());
        FakeRecorderParts fakes = installFakeRecorder(model(), saveNamedAfterTheSong);
        makeTake("other.m4a", 10, 60);
        fakes.recordComputerAudioTake(model().recorder(), "Saved Song");
        const QString saved = model().recorder().status();
        ASSERT_EQ(saved, DemoRecorder::savedText(takes() / "Saved Song.m4a"));

        if (!c.trashed)
            fs::remove(takes() / "Saved Song.m4a");
        StudioView view(model());
        showAt(view, {1100, 700});
        if (c.trashed) {
            ASSERT_TRUE(view.statusLine()->isVisible());
            EXPECT_EQ(view.statusLine()->text(), saved);
            for (TakeRow* row : view.panel()->rows())
                if (row->take().url.filename() == c.trashed) {
                    click(row->button(2), row->button(2)->rect().center());
                    break;
                }
            ASSERT_FALSE(workspace.trashed.empty());
            EXPECT_EQ(workspace.trashed.back(), takes() / c.trashed);
        }
        EXPECT_EQ(view.statusLine()->isVisible(), c.messageStays);
        EXPECT_EQ(model().recorder().status().toStdString(), c.messageStays ? saved.toStdString() : "");
    }
}

}  // namespace
