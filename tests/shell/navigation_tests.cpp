// Sections, routes and the search rule; the screen router's identity rules; the header's pills.
#include "App/Header.h"
#include "App/Navigation.h"
#include "App/PlaceholderScreen.h"
#include "App/ScreenRouter.h"
#include "Design/Components.h"
#include "QtTestApp.h"
#include "Screens/Common/TrackScreen.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

using Navigation::sectionOf;

const QUuid a = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid b = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));

TEST(Navigation, RawValuesRoundTripAndNothingElseMakesASection)
{
    // The index ties titles to Navigation::allScreens, so both must keep the same order and titles
    // needs an entry for each section.
    const char* titles[] = {"LIBRARY", "SET LISTS", "PLAYER", "STUDIO"};
    for (size_t i = 0; i < Navigation::allScreens.size(); ++i) {
        EXPECT_EQ(Navigation::rawValue(Navigation::allScreens[i]).toStdString(), titles[i]);
        EXPECT_EQ(Navigation::screenFromRawValue(titles[i]), Navigation::allScreens[i]);
    }
    // The lookup is exact: another case, a leading space or a doubled space finds nothing.
    // PROCESSING is a kind of route but no section.
    for (const char* other : {"library", " LIBRARY", "SET  LISTS", "", "PROCESSING"})
        EXPECT_FALSE(Navigation::screenFromRawValue(other).has_value()) << other;
}

// A processing route counts as part of the library, and the player is its own section with or
// without a track.
TEST(Navigation, SectionOfEveryRoute)
{
    struct Case {
        Route route;
        Screen section;
    } cases[] = {
        {Route::processing(a), Screen::library}, {Route::player(a), Screen::player},
        {Route::player(), Screen::player},       {Route::library(), Screen::library},
        {Route::setlists(), Screen::setlists},   {Route::studio(), Screen::studio},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sectionOf(c.route), c.section);
}

// The rule needs text that isn't empty and a section other than the library. The text isn't
// trimmed, so three spaces switch too; a processing screen already belongs to the library, so
// typing there stays put.
TEST(Navigation, SearchSwitchesToTheLibraryOnlyFromOtherSections)
{
    struct Case {
        const char* meaning;
        Route route;
        const char* text;
        bool switches;
    } cases[] = {
        {"first character on the set lists", Route::setlists(), "a", true},
        {"pasted text on the player", Route::player(a), "Back in Black", true},
        {"only spaces on the studio", Route::studio(), "   ", true},
        {"player without a track", Route::player(), "x", true},
        {"typing on a processing screen keeps it", Route::processing(a), "a", false},
        {"typing on the library", Route::library(), "a", false},
        {"clearing never moves", Route::setlists(), "", false},
        {"clearing on the player", Route::player(a), "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Navigation::searchSwitchesToLibrary(c.route, c.text), c.switches) << c.meaning;
}

// Runs what the event loop runs next: here, the deletion of screens the router took out of view.
void deleteRetiredScreens() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The router with placeholder screens that count how often each was built.
struct RouterFixture {
    // Declared before the router, which takes its address; members are destroyed in reverse, so
    // the router goes while the host still exists.
    QWidget host;
    ScreenRouter router{&host, [](const Route& route) {
                            return new PlaceholderScreen(QString::number(int(route.kind)), route.track);
                        }};
    PlaceholderScreen* screen() { return static_cast<PlaceholderScreen*>(router.current()); }
};

// Each step starts from the screen the last one left, so their order matters. A kept screen must
// still take on the track of the new route, down to none for Route::player().
TEST(ScreenRouter, SameKindKeepsTheScreenAndAKindChangeBuildsAFreshOne)
{
    testApp();
    struct Step {
        const char* meaning;
        Route route;
        bool freshScreen;
    } steps[] = {
        {"first screen", Route::library(), true},
        {"library to processing", Route::processing(a), true},
        {"processing to another processing keeps it", Route::processing(b), false},
        {"processing to player", Route::player(a), true},
        {"player to another track keeps it", Route::player(b), false},
        {"choosing PLAYER hands it no id", Route::player(), false},
        {"player to set lists", Route::setlists(), true},
        {"set lists to library", Route::library(), true},
        {"library to set lists", Route::setlists(), true},
        {"and back: a fresh library", Route::library(), true},
    };
    RouterFixture fixture;
    // Becomes null when its widget is deleted, which is how the test sees the old screen go. It
    // starts out null, so the first step counts as a fresh screen.
    QPointer<QWidget> previous;
    for (const auto& step : steps) {
        const int builtBefore = fixture.router.screensBuilt();
        fixture.router.show(step.route);
        EXPECT_EQ(fixture.router.screensBuilt() - builtBefore, step.freshScreen ? 1 : 0) << step.meaning;
        // Compared before the old screen is deleted, so a new screen can't pass for the old one by
        // reusing its address.
        EXPECT_EQ(fixture.router.current() == previous.data(), !step.freshScreen) << step.meaning;
        if (step.freshScreen && previous)
            EXPECT_FALSE(previous->isVisibleTo(&fixture.host)) << "the old screen is out of view: " << step.meaning;
        // No event loop runs here, so the deferred deletion is carried out by hand before the
        // screens are counted.
        deleteRetiredScreens();
        if (step.freshScreen)
            EXPECT_TRUE(previous.isNull()) << "the old screen is gone: " << step.meaning;
        EXPECT_EQ(fixture.screen()->trackID(), step.route.track) << step.meaning;
        EXPECT_EQ(fixture.host.findChildren<PlaceholderScreen*>().size(), 1) << "exactly one screen";
        previous = fixture.router.current();
    }
}

// A screen of a route of its own kind whose constructor may run `onBuilt` and whose one button
// runs `onClick`, both handed the screen itself.
class ActingScreen : public QWidget {
public:
    using Act = std::function<void(ActingScreen&)>;
    // onBuilt runs inside the constructor, before the factory has handed this screen to the
    // router. onClick is copied into the button's handler because the argument may be a temporary.
    // An empty onClick throws when called, so click only a screen of the acting kind.
    ActingScreen(Route::Kind kind, const Act& onBuilt, const Act& onClick)
        : kind(kind), button(new OutlineButton(QStringLiteral("DELETE"), [this, onClick] { onClick(*this); }, this))
    {
        button->resize(button->sizeHint());
        if (onBuilt)
            onBuilt(*this);
    }
    Route::Kind kind;
    OutlineButton* button;
    int clicksHandled = 0;
};

// A router whose screens are ActingScreens; each test says what the screen of one kind does.
struct ActingRouter {
    // While unset it equals no kind, so no screen acts. Set it and the two actions before show(),
    // because a screen takes them when it is built.
    std::optional<Route::Kind> actingKind;
    ActingScreen::Act onBuilt, onClick;
    QWidget host;
    ScreenRouter router{&host, [this](const Route& route) {
                            const bool acts = route.kind == actingKind;
                            return new ActingScreen(route.kind, acts ? onBuilt : nullptr, acts ? onClick : nullptr);
                        }};
    ActingScreen* screen() { return static_cast<ActingScreen*>(router.current()); }
    // Counts retired screens too until their deletion runs.
    int screensInHost() { return int(host.findChildren<ActingScreen*>(Qt::FindDirectChildrenOnly).size()); }
    // isVisibleTo asks whether a screen would show if the host did, so the count also works for a
    // host that is never shown.
    int screensInView()
    {
        int visible = 0;
        for (ActingScreen* screen : host.findChildren<ActingScreen*>(Qt::FindDirectChildrenOnly))
            visible += screen->isVisibleTo(&host);
        return visible;
    }
};

// The click handler runs inside the screen that its own show() call retires. Were that screen
// deleted at once, the increment after show() would write to freed memory; deferred deletion keeps
// it alive until deleteRetiredScreens().
TEST(ScreenRouter, AButtonWhoseActionLeavesItsScreenFinishesOnALiveScreen)
{
    testApp();
    ActingRouter fixture;
    fixture.actingKind = Route::Kind::processing;
    // The action sends the user back to the library, then goes on using its own screen, as a
    // delete does when it reads the track id again after the route changed.
    fixture.onClick = [&fixture](ActingScreen& screen) {
        fixture.router.show(Route::library());
        ++screen.clicksHandled;
    };
    fixture.host.resize(400, 300);
    fixture.host.show();
    fixture.router.show(Route::processing(a));
    QPointer<ActingScreen> processing = fixture.screen();
    QTest::mouseClick(processing->button, Qt::LeftButton);

    ASSERT_TRUE(processing) << "the screen lives until the event loop turns";
    EXPECT_EQ(processing->clicksHandled, 1);
    EXPECT_EQ(fixture.screen()->kind, Route::Kind::library);
    EXPECT_EQ(fixture.screensInView(), 1);
    deleteRetiredScreens();
    EXPECT_TRUE(processing.isNull());
    EXPECT_EQ(fixture.screensInHost(), 1);
}

// show(studio) runs the factory, whose onBuilt calls show() again before the first call is done.
// The inner request has to wait: the count is still 1, for the library. Once the studio is in
// place the set lists are built too, which makes 3.
TEST(ScreenRouter, ARouteChangeMadeWhileShowingIsAppliedAfterwards)
{
    testApp();
    ActingRouter fixture;
    fixture.actingKind = Route::Kind::studio;
    // The studio sends the user on to the set lists while it is being built.
    QPointer<ActingScreen> studio;
    fixture.onBuilt = [&fixture, &studio](ActingScreen& screen) {
        // Kept here because the router's current screen is already the set lists when show(studio)
        // returns.
        studio = &screen;
        fixture.router.show(Route::setlists());
        EXPECT_EQ(fixture.router.screensBuilt(), 1) << "the set lists wait until the studio is shown";
    };
    fixture.router.show(Route::library());
    fixture.router.show(Route::studio());

    EXPECT_EQ(fixture.screen()->kind, Route::Kind::setlists) << "the window shows what the route says";
    EXPECT_EQ(fixture.router.screensBuilt(), 3);
    EXPECT_EQ(fixture.screensInView(), 1);
    deleteRetiredScreens();
    EXPECT_TRUE(studio.isNull());
    EXPECT_EQ(fixture.screensInHost(), 1);
}

TEST(Header, ExactlyOnePillIsUnderlinedAndNoPillMoves)
{
    testApp();
    AppHeader header;
    header.resize(1440, AppHeader::fixedHeight);
    header.show();
    // Lets the layout settle, so the recorded places are the final ones.
    QApplication::processEvents();
    std::vector<QRect> places;
    for (NavPill* pill : header.pills())
        places.push_back(pill->geometry());
    for (Screen section : Navigation::allScreens) {
        header.setSection(section);
        QApplication::processEvents();
        int underlined = 0;
        for (size_t i = 0; i < header.pills().size(); ++i) {
            NavPill* pill = header.pills()[i];
            const bool active = Navigation::allScreens[i] == section;
            EXPECT_EQ(pill->isActive(), active);
            // An inactive pill has a fully transparent underline and text of less than full alpha.
            EXPECT_EQ(pill->underlineColour().alpha() > 0, active);
            EXPECT_EQ(pill->textColour().alphaF() == 1.0f, active);
            EXPECT_EQ(pill->geometry(), places[i]) << "pills keep their place";
            underlined += pill->underlineColour().alpha() > 0;
        }
        EXPECT_EQ(underlined, 1);
    }
    EXPECT_EQ(header.height(), 74);
    EXPECT_EQ(header.pills()[0]->text().toStdString(), "LIBRARY");
}

TEST(Header, PillsAndLogoReportTheChosenSection)
{
    testApp();
    AppHeader header;
    header.resize(1440, AppHeader::fixedHeight);
    // Neither click below picks the studio, so section() can show that a click only emits selected
    // and leaves the section to whoever calls setSection().
    header.setSection(Screen::studio);
    header.show();
    QSignalSpy chosen(&header, &AppHeader::selected);
    QTest::mouseClick(header.pills()[1], Qt::LeftButton, {}, QPoint(2, 2));  // inside the padding
    QTest::mouseClick(header.logo(), Qt::LeftButton, {}, QPoint(Logo::iconSize + 2, 5));  // in the gap
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0][0].value<Screen>(), Screen::setlists);
    EXPECT_EQ(chosen[1][0].value<Screen>(), Screen::library);
    EXPECT_EQ(header.section(), Screen::studio) << "the header keeps no state of its own";
}

TEST(Header, ShowingTheSameSearchKeepsTheCaret)
{
    testApp();
    AppHeader header;
    QSignalSpy edited(&header, &AppHeader::searchEdited);
    QLineEdit* field = header.searchField();
    EXPECT_EQ(field->placeholderText().toStdString(), "Search your tracks");
    field->setText("drums");
    field->setCursorPosition(2);
    // QLineEdit::setText moves the caret to the end, here from 2 to 5, so showSearch must leave
    // the field alone when the text is the same.
    header.showSearch("drums");
    EXPECT_EQ(field->cursorPosition(), 2);
    header.showSearch("bass");
    EXPECT_EQ(field->text().toStdString(), "bass");
    // The spy also watched the test's own setText, so searchEdited must not follow changes of the
    // text made by the program.
    EXPECT_EQ(edited.size(), 0) << "showing the model's text is not an edit";
}

}  // namespace

// A screen that counts its leave() calls into a log that outlives it.
class LeavingPlaceholder : public PlaceholderScreen, public LeavingScreen {
public:
    // Keeps a reference to the log, so the log must be declared outside the scope of the screens.
    LeavingPlaceholder(const Route& route, std::vector<std::string>& log)
        : PlaceholderScreen(QString::number(int(route.kind)), route.track), log_(log), kind_(int(route.kind))
    {
    }
    // Writes the number of the route's kind: in the expected logs 1 is the player, 2 the library
    // and 4 the studio, so reordering Route::Kind breaks them.
    void leave() override { log_.push_back("leave " + std::to_string(kind_)); }

private:
    std::vector<std::string>& log_;
    int kind_;
};

TEST(ScreenRouter, AScreenLeavesOnceWhenItsRouteGoesOrTheWindowCloses)
{
    testApp();
    struct Step {
        const char* meaning;
        Route route;
        std::vector<std::string> leaves;
    } steps[] = {
        {"first screen", Route::player(a), {}},
        {"another track keeps the screen", Route::player(b), {}},
        {"another kind: the player leaves", Route::library(), {"leave 1"}},
        {"and the library leaves in turn", Route::studio(), {"leave 2"}},
    };
    std::vector<std::string> log;
    {
        QWidget host;
        host.show();
        ScreenRouter router{&host, [&log](const Route& route) { return new LeavingPlaceholder(route, log); }};
        for (const auto& step : steps) {
            log.clear();
            router.show(step.route);
            // Deletes the retired screen before the log is read, so a second leave() during its
            // destruction would show up.
            deleteRetiredScreens();
            EXPECT_EQ(log, step.leaves) << step.meaning;
        }
        // Cleared so that only what the closing writes is left. At the brace the router is
        // destroyed first, then the host.
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"leave 4"})) << "closing the window ends the last screen";
}
