// The window's content wired to a real AppModel: routes pick screens and the highlighted pill,
// typing a search switches to the library without losing the field's focus or caret, and the
// application adds its one menu command and fills the screen once per installation.
#include "App/Header.h"
#include "App/Navigation.h"
#include "App/PlaceholderScreen.h"
#include "App/RimshadeApp.h"
#include "App/RootView.h"
#include "Model/AppModel.h"
#include "Model/Settings.h"
#include "QtTestApp.h"
#include "Screens/PlayerView.h"

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A private library folder and settings store for the whole executable, set before first use.
QTemporaryDir& privateHome()
{
    // Built on the first call and destroyed at exit, which deletes the folder, so its paths hold
    // for the whole run.
    static QTemporaryDir dir;
    // A static initialiser runs once, so the lambda sets both variables on the first call and
    // later calls just return the folder. It has to follow `dir`, whose path it reads.
    static const bool set = [] {
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        qputenv("RIMSHADE_SUPPORT_DIR", (dir.path() + "/library").toUtf8());
        return true;
    }();
    Q_UNUSED(set);
    return dir;
}

struct Window {
    Window()
    {
        root.resize(1440, 900);
        root.show();
        // Handles the pending show and layout events, so that clicks and rendering meet a window
        // already laid out.
        QApplication::processEvents();
    }
    // Members are initialised in declaration order, so this has to stay above `root`. The comma
    // operator sets the environment first, then starts the application, and the RootView is built
    // after both.
    bool toolkitReady = (privateHome(), testApp(), true);  // before any widget
    RootView root;
    AppModel& app() { return root.app(); }
    QLineEdit* field() { return root.header()->searchField(); }
    PlaceholderScreen* screen() { return qobject_cast<PlaceholderScreen*>(root.router().current()); }
    // Uses the active pill's index to look up the screen, so the header's pills and `allScreens`
    // must share one order. With no active pill the index is clamped from -1 to 0: the count check
    // fails, but the lookup stays in range. With several, the last one wins.
    Screen highlighted()
    {
        int active = -1, count = 0;
        for (size_t i = 0; i < root.header()->pills().size(); ++i)
            if (root.header()->pills()[i]->isActive()) {
                active = int(i);
                ++count;
            }
        EXPECT_EQ(count, 1) << "exactly one pill is underlined";
        return Navigation::allScreens.at(size_t(std::max(active, 0)));
    }
};

// The tests just carry this id in routes; none of them adds a track under it.
const QUuid someTrack = QUuid::fromString(QStringLiteral("33333333-3333-3333-3333-333333333333"));

TEST(RootView, TypingOnAnotherSectionSwitchesToTheLibraryAndKeepsTheCaret)
{
    struct Case {
        const char* meaning;
        Route start;
        QString typed;
        Route::Kind endKind;
    } cases[] = {
        {"set lists", Route::setlists(), "a", Route::Kind::library},
        {"studio, only spaces", Route::studio(), "  ", Route::Kind::library},
        {"player with a track", Route::player(someTrack), "ab", Route::Kind::library},
        {"processing stays", Route::processing(someTrack), "ab", Route::Kind::processing},
    };
    for (const auto& c : cases) {
        Window window;
        window.app().setRoute(c.start);
        window.field()->setFocus();
        QApplication::processEvents();
        QWidget* fieldBefore = window.field();
        // The field is looked up once, so both characters of "ab" go to the same widget although
        // the first may already switch the screen. Were the caret put back to 0 after "a", the "b"
        // would land in front and the search would read "ba".
        QTest::keyClicks(window.field(), c.typed);
        EXPECT_EQ(window.app().route().kind, c.endKind) << c.meaning;
        EXPECT_EQ(window.app().search(), c.typed) << c.meaning;
        EXPECT_EQ(window.field(), fieldBefore) << "the header is not rebuilt";
        EXPECT_EQ(window.field()->cursorPosition(), c.typed.size()) << c.meaning;
        // A widget can have focus only in an active window, and some platforms activate none, so
        // the check passes there.
        EXPECT_TRUE(window.field()->hasFocus() || !QApplication::activeWindow()) << c.meaning;
        // Holds for the processing case too: that route has no pill of its own and underlines the
        // library's.
        EXPECT_EQ(window.highlighted(), Screen::library) << c.meaning;
    }
}

TEST(RootView, ClearingTheSearchNeverChangesTheScreen)
{
    Window window;
    // The search comes before the route: in the other order it could move the window to the
    // library, and the test would not start in the studio.
    window.app().setSearch("x");
    window.app().setRoute(Route::studio());
    QWidget* studio = window.root.router().current();
    window.field()->setFocus();
    // Backspace deletes what is left of the caret, so the caret must first stand behind the "x".
    QTest::keyClick(window.field(), Qt::Key_End);
    QTest::keyClick(window.field(), Qt::Key_Backspace);
    EXPECT_EQ(window.app().search(), QString());
    EXPECT_EQ(window.app().route(), Route::studio());
    EXPECT_EQ(window.root.router().current(), studio);
}

TEST(RootView, PillsAndLogoRouteThroughTheModel)
{
    Window window;
    window.app().setRoute(Route::player(someTrack));
    // Kept to compare addresses: the same pointer after the click means the screen was reused
    // while its track was dropped.
    QWidget* player = window.root.router().current();
    QTest::mouseClick(window.root.header()->pills()[2], Qt::LeftButton);  // PLAYER again
    EXPECT_EQ(window.app().route(), Route::player());
    EXPECT_EQ(window.root.router().current(), player) << "the player stays, handed no id";
    auto* playerScreen = qobject_cast<PlayerView*>(player);
    ASSERT_TRUE(playerScreen);
    EXPECT_EQ(playerScreen->trackID(), std::nullopt);
    QTest::mouseClick(window.root.header()->pills()[3], Qt::LeftButton);
    EXPECT_EQ(window.app().route(), Route::studio());
    EXPECT_EQ(window.highlighted(), Screen::studio);
    QTest::mouseClick(window.root.header()->logo(), Qt::LeftButton);
    EXPECT_EQ(window.app().route(), Route::library());
    EXPECT_EQ(window.highlighted(), Screen::library);
}

TEST(RootView, OneHairlineBetweenHeaderAndScreen)
{
    Window window;
    QImage image(window.root.size(), QImage::Format_ARGB32);
    window.root.render(&image);
    // The header takes rows 0 to fixedHeight - 1, so the rule is expected in the first row beneath
    // it. The rows on either side must be darker, which makes the line one pixel thick.
    const int ruleY = AppHeader::fixedHeight;
    const QColor rule = image.pixelColor(700, ruleY);
    const QColor above = image.pixelColor(700, ruleY - 1);
    const QColor below = image.pixelColor(700, ruleY + 1);
    EXPECT_GT(rule.lightness(), below.lightness()) << "a faint ink line";
    EXPECT_GT(rule.lightness(), above.lightness());
    EXPECT_LT(rule.lightness(), 80) << "ink at low opacity, not solid";
}

TEST(RimshadeApp, UpdateCommandFillOnceAndOneWindow)
{
    privateHome();
    testApp();
    Settings& settings = Settings::shared();
    settings.setValue("didFillScreen", false);  // a first run, also when the program runs this test again
    // Attached after the reset above, so that write is not counted among the application's own.
    QSignalSpy settingWrites(&settings, &Settings::changed);

    RimshadeApp rimshade;
    QApplication::processEvents();
    // A second pass gives events raised during the first their turn before the results are read.
    QApplication::processEvents();
    EXPECT_TRUE(settings.boolValue("didFillScreen"));
    EXPECT_EQ(rimshade.window()->rootView()->minimumSize(), QSize(1100, 720));

    // Later calls return at once: the window keeps the size it was given.
    rimshade.window()->resize(1200, 800);
    // Read back rather than taken as 1200 x 800, since the window system may grant another size.
    const QSize chosen = rimshade.window()->size();
    rimshade.fillScreenOnce();
    rimshade.window()->hide();
    rimshade.window()->show();
    QApplication::processEvents();
    EXPECT_EQ(rimshade.window()->size(), chosen);
    int fillWrites = 0;
    // The signal's first argument is the key, so writes of other settings do not disturb the
    // count.
    for (const auto& write : settingWrites)
        fillWrites += write[0].toString() == "didFillScreen";
    EXPECT_EQ(fillWrites, 1);

    // The one menu command, and it runs the updater (no feed set: no traffic).
    QList<QAction*> commands;
    for (QAction* menu : rimshade.window()->menuBar()->actions())
        commands += menu->menu()->actions();
    // Stops the test here on a mismatch, because the lines below index the first command.
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0]->text().toStdString(), "Check for Updates…");
    EXPECT_TRUE(commands[0]->shortcut().isEmpty());
    QSignalSpy checks(&rimshade.updater(), &Updater::checkStarted);
    commands[0]->trigger();
    // Read without running the event loop, so the check must start within `trigger()` itself.
    EXPECT_EQ(checks.size(), 1);

    // Top-level widgets also include menus and other popups, hence the cast to count main windows.
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        windows += qobject_cast<QMainWindow*>(top) != nullptr;
    EXPECT_EQ(windows, 1);
}

}  // namespace
