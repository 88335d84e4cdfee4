// The studio: which entries of the takes folder it lists and in which order, what a row says, and
// its buttons (through a counting Workspace), reloads and status line.
#include "DemoScreenSupport.h"
#include "ScreenTestSupport.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/Studio/TakesPanel.h"
#include "Screens/StudioView.h"

#include "Design/Components.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks the studio against real files in the takes folder, which makeTake writes with chosen
// sizes and ages. Some tests call the listing directly and compare names; others show a
// StudioView, click its buttons and read the outcome from the panel's rows, the status line and
// the paths collected by the counting workspace. A view lists the folder as it appears, then again
// after a trash or a new last take, so a test puts its files in place before making the view
// unless it is about a stale list. The recorder's status feeds the same status line, which is why
// some tests run a fake recording first.
class Studio : public ScreenFixture {
protected:
    fs::path takes() const { return LibraryPaths::takesDir(); }

    // A file of `bytes` bytes modified `minutesAgo` minutes before a fixed moment.
    void makeTake(const fs::path& relative, int bytes, int minutesAgo)
    {
        // The relative path may name a subfolder, as "sub/inside.mov" does, so the file's own
        // parent is created and not just the takes folder.
        const fs::path file = takes() / relative;
        fs::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of this statement. The date must be set
        // after that, because a later flush would stamp the file with the current time.
        std::ofstream(file) << std::string(size_t(bytes), 'x');
        fs::last_write_time(file, base - std::chrono::minutes(minutesAgo));
    }

    // Keeps the order of the list, so one comparison checks both which takes are listed and how
    // they are sorted.
    std::vector<QString> names(const std::vector<StudioTake>& list) const
    {
        std::vector<QString> shown;
        for (const StudioTake& take : list)
            shown.push_back(LibraryPaths::toQString(take.url.filename()));
        return shown;
    }

    // Read once per test, so two files with the same minutesAgo get exactly the same time. Asking
    // the clock for each file would make the later one slightly newer.
    const fs::file_time_type base = fs::file_time_type::clock::now();
    // The views are built from the model alone, yet the paths their buttons act on are expected in
    // this object's lists. Its opens, reveals and trashes flags decide whether an action reports
    // success.
    CountingWorkspace workspace;
};

TEST_F(Studio, ListsTakesByKindNewestFirstAndSkipsTheRest)
{
    struct Entry {
        const char* name;
        int minutesAgo;
    };
    // Written out of order on purpose. By age the listed ones must come out as 1, 5 (the folder
    // made below), 10, 20 and 30 minutes, followed by the link that has no date.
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
    // The link's target does not exist, so reading its date or size fails. The entry must still be
    // listed, with the fallback values checked below.
    fs::create_symlink(takes() / "gone.mov", takes() / "dangling.m4a");  // no readable date or size

    const std::vector<StudioTake> list = listTakes(takes());
    const std::vector<QString> expected{"new.mov", "folder.mov", "CAPS.MOV", "Loud.M4a", "old.m4a", "dangling.m4a"};
    EXPECT_EQ(names(list), expected);
    // Stops the test here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_TRUE(list[2].movie());
    EXPECT_FALSE(list[3].movie());
    // The fallback date is older than any real one, which is what puts the unreadable entry last.
    EXPECT_EQ(list.back().date, StudioTake::distantPast());
    EXPECT_EQ(list.back().bytes, 0);
    EXPECT_EQ(list[0].bytes, 100);
    EXPECT_TRUE(listTakes(takes() / "missing").empty());
}

TEST_F(Studio, EqualDatesKeepTheListingOrder)
{
    for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov"})
        makeTake(name, 10, 3);
    // The order of an unsorted listing depends on the file system, so the expected names are read
    // from the folder instead of being written out. Sorting by date must leave such ties as they
    // were.
    const QStringList listed = QDir(LibraryPaths::toQString(takes())).entryList(QDir::Files, QDir::Unsorted);
    std::vector<QString> expected(listed.begin(), listed.end());
    EXPECT_EQ(names(listTakes(takes())), expected);
}

TEST_F(Studio, RowTexts)
{
    // Local time, so the expected 8:31 PM holds in whatever time zone the test runs.
    const QDateTime when(QDate(2026, 12, 17), QTime(20, 31), Qt::LocalTime);
    struct Case {
        const char* file;
        qint64 bytes;
        bool movie;
        QString name;
        QString meta;
    };
    // Only the last suffix is dropped for the name: "a.b.m4a" is shown as "a.b". The dots and
    // dashes inside a title stay.
    const Case cases[] = {
        {"Intro-Verse- 2 \u2013 take 2026-12-17 203100.mov", 1234567, true, "Intro-Verse- 2 \u2013 take 2026-12-17 203100",
         "Dec 17, 2026, 8:31\u202fPM \u00b7 1.2 MB"},
        {"a.b.m4a", 0, false, "a.b", "Dec 17, 2026, 8:31\u202fPM \u00b7 0 bytes"},
    };
    for (const Case& c : cases) {
        // Built by hand with no file behind it: the texts come from the path, date and size stored
        // in the take.
        const StudioTake take{fs::path(c.file), when, c.bytes};
        EXPECT_EQ(take.movie(), c.movie) << c.file;
        EXPECT_EQ(take.displayName(), c.name);
        // The locale's own short time (a narrow blank before PM in newer locale data).
        QString meta = take.metaLine(QLocale(QLocale::English, QLocale::UnitedStates));
        // Both strings get the same treatment: each plain blank becomes a narrow one, then those
        // around the dot become plain again. "8:31 PM" therefore matches with either kind of blank
        // before PM.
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
    // Lets pending events run, so a reload triggered by the new file would have had its chance
    // before the check.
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
    // "two.m4a" is one minute old and "one.mov" two, so the newer take is row 0.
    TakeRow* first = view.panel()->rows()[0];
    EXPECT_EQ(first->take().url.filename(), "two.m4a");
    EXPECT_EQ(first->button(1)->text(), "SHOW IN FOLDER");

    click(first->button(0), first->button(0)->rect().center());
    click(first->button(1), first->button(1)->rect().center());
    // Comparing the whole list also proves that the click led to exactly one call.
    EXPECT_EQ(workspace.opened, std::vector<fs::path>{takes() / "two.m4a"});
    EXPECT_EQ(workspace.revealed, std::vector<fs::path>{takes() / "two.m4a"});
    EXPECT_EQ(view.panel()->rows().size(), 2u) << "play and reveal reload nothing";

    fs::remove(takes() / "one.mov");  // removed by someone else: trashing it fails quietly
    TakeRow* second = view.panel()->rows()[1];
    // Rows are fetched from the panel again after this click, because a row pointer taken before a
    // reload need not outlive it.
    click(second->button(2), second->button(2)->rect().center());
    EXPECT_EQ(workspace.trashed, std::vector<fs::path>{takes() / "one.mov"});
    ASSERT_EQ(view.panel()->rows().size(), 1u) << "the reload after the trash drops the row";
    EXPECT_EQ(view.panel()->rows()[0]->take().url.filename(), "two.m4a");
}

TEST_F(Studio, AnActionThatDoesNothingSaysSoInTheStatusLine)
{
    const fs::path take = takes() / "take.mov";
    struct Case {
        const char* what;
        int button;  // of the take's row; -1: OPEN TAKES FOLDER
        // Points at the workspace flag that the case switches off. PLAY and OPEN TAKES FOLDER
        // share the opens flag but must show different messages.
        bool CountingWorkspace::*answer;
        QString said;
    };
    const Case cases[] = {
        {"PLAY without an application for the file", 0, &CountingWorkspace::opens, Workspace::notOpenedText(take)},
        {"SHOW IN FOLDER without a file manager", 1, &CountingWorkspace::reveals, Workspace::notShownText(take)},
        {"MOVE TO TRASH without a trash", 2, &CountingWorkspace::trashes, Workspace::notTrashedText(take)},
        {"OPEN TAKES FOLDER without a file manager", -1, &CountingWorkspace::opens,
         Workspace::takesFolderNotOpenedText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each round, since a trash that works in the last step of a round can take
        // the file away.
        makeTake("take.mov", 10, 1);
        StudioView view(model());
        showAt(view, {1100, 700});
        ASSERT_EQ(view.panel()->rows().size(), 1u);
        // Looks the button up at each press instead of keeping a pointer, because a press may
        // reload the rows.
        const auto press = [&] {
            QAbstractButton* button = c.button < 0 ? static_cast<QAbstractButton*>(view.findChild<OutlineButton*>())
                                                   : view.panel()->rows()[0]->button(c.button);
            click(button, button->rect().center());
        };
        workspace.*c.answer = false;
        press();
        EXPECT_TRUE(view.statusLine()->isVisible());
        EXPECT_EQ(view.statusLine()->text(), c.said);
        ASSERT_EQ(view.panel()->rows().size(), 1u) << "the take stays listed";

        // The recorder's next status takes the line back.
        emit model().recorder().statusChanged();
        // The signal was emitted by hand with nothing recorded, so the line returns to a recorder
        // with nothing to say and hides.
        EXPECT_FALSE(view.statusLine()->isVisible());

        // The signal has cleared the note, so the action must fail once more before its success
        // can be seen to remove it.
        press();
        ASSERT_TRUE(view.statusLine()->isVisible());
        workspace.*c.answer = true;
        press();
        EXPECT_FALSE(view.statusLine()->isVisible()) << "the same action working takes the note away";
    }
    EXPECT_TRUE(Workspace::notOpenedText(take).contains("take.mov"));
}

// The desktop's own trash, on a home folder as a fresh account has it: no ~/.local/share yet.
TEST_F(Studio, MoveToTrashMakesTheHomeTrashWhereTheFileManagerLooks)
{
    const fs::path home = LibraryPaths::fromQString(qEnvironmentVariable("HOME"));
    // Kept to be restored at the end. A null array means the variable was not set, which differs
    // from set but empty.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_HOME");
    const fs::path workingFolder = fs::current_path();
    makeTake("take one.mov", 10, 1);
    fs::current_path(home);  // where a start from a terminal or a launcher leaves it
    // The move must therefore create every missing parent folder of the trash itself.
    ASSERT_FALSE(fs::exists(home / ".local" / "share"));

    const Workspace desktop = Workspace::desktop();
    EXPECT_TRUE(desktop.moveToTrash(takes() / "take one.mov"));
    // Twenty bytes against the first file's ten, so the sizes below tell which of the two kept the
    // name and which became "take one 2.mov".
    makeTake("take one.mov", 20, 1);
    EXPECT_TRUE(desktop.moveToTrash(takes() / "take one.mov")) << "a second take of the same name";
    EXPECT_FALSE(desktop.moveToTrash(takes() / "never made.mov"));

    const fs::path trash = home / ".local" / "share" / "Trash";
    EXPECT_FALSE(fs::exists(takes() / "take one.mov"));
    EXPECT_EQ(fs::file_size(trash / "files" / "take one.mov"), 10u);
    EXPECT_EQ(fs::file_size(trash / "files" / "take one 2.mov"), 20u);
    // The mask leaves the ordinary permission bits, which must be 0700: a new trash is open to its
    // owner alone.
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string info = readText(trash / "info" / "take one.mov.trashinfo");
    // Blanks are encoded but slashes are kept, so the file name appears as "take%20one.mov" in the
    // info file.
    const QString path = QString::fromUtf8(QUrl::toPercentEncoding(LibraryPaths::toQString(takes() / "take one.mov"), "/"));
    const QRegularExpression expected("^\\[Trash Info\\]\nPath=" + QRegularExpression::escape(path)
                                      + "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$");
    EXPECT_TRUE(expected.match(QString::fromStdString(info)).hasMatch()) << info;
    EXPECT_TRUE(fs::exists(trash / "info" / "take one 2.mov.trashinfo"));
    // The working folder is the home folder here, so a trash path taken as relative would leave
    // one of these names in it.
    for (const char* stray : {"files", "info", "Trash"})
        EXPECT_FALSE(fs::exists(home / stray)) << stray;

    // XDG_DATA_HOME, when set, is where the trash is.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
    makeTake("elsewhere.m4a", 5, 1);
    // The desktop object made earlier follows the changed variable, so the trash folder is worked
    // out at each move.
    EXPECT_TRUE(desktop.moveToTrash(takes() / "elsewhere.m4a"));
    EXPECT_TRUE(fs::exists(home / "data" / "Trash" / "files" / "elsewhere.m4a"));

    // A data folder that cannot be made: the take stays, nothing stray appears.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((takes() / "take two.mov" / "data").string()));
    // The data folder would have to lie below this regular file, so it cannot be created, and the
    // move must give up with the take still in place.
    makeTake("take two.mov", 5, 1);
    EXPECT_FALSE(desktop.moveToTrash(takes() / "take two.mov"));
    EXPECT_TRUE(fs::exists(takes() / "take two.mov"));

    // The working folder and the environment belong to the whole process, so tests run later in it
    // would inherit the changes.
    fs::current_path(workingFolder);
    if (dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);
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
    // The mix ends some time after stopTake returns, so the status is polled.
    ASSERT_TRUE(waitUntil([&] { return recorder.status().startsWith("Couldn't save the take"); }));
    settle();
    EXPECT_TRUE(view.statusLine()->isVisible());
    EXPECT_EQ(view.statusLine()->text(), recorder.status());
    EXPECT_TRUE(view.panel()->showsEmptyText());

    makeTake("fresh.m4a", 10, 0);
    // The file alone changes nothing on screen; this signal is what makes the shown view list the
    // folder again.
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
        // The rounds share one folder, and a take left from the round before would change what is
        // listed.
        fs::remove_all(takes());
        FakeRecorderParts fakes = installFakeRecorder(model(), saveNamedAfterTheSong);
        makeTake("other.m4a", 10, 60);
        fakes.recordComputerAudioTake(model().recorder(), "Saved Song");
        const QString saved = model().recorder().status();
        ASSERT_EQ(saved, DemoRecorder::savedText(takes() / "Saved Song.m4a"));

        // Removed before the view exists, so only the listing done as the studio appears can
        // notice it.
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
                    // The click reloads the panel, so the loop must not go on to rows from before
                    // it.
                    break;
                }
            ASSERT_FALSE(workspace.trashed.empty());
            EXPECT_EQ(workspace.trashed.back(), takes() / c.trashed);
        }
        EXPECT_EQ(view.statusLine()->isVisible(), c.messageStays);
        // The recorder's own status must be emptied too, not just the line hidden.
        EXPECT_EQ(model().recorder().status().toStdString(), c.messageStays ? saved.toStdString() : "");
    }
}

}  // namespace
