// Sections, routes and the search rule; the screen router's identity rules; the header's pills.
#include "App/Header.h"
#include "App/Navigation.h"
#include "App/PlaceholderScreen.h"
#include "App/ScreenRouter.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

using Navigation::sectionOf;

const QUuid a = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid b = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));

TEST(Navigation, RawValuesRoundTripAndNothingElseMakesASection)
{
    const char* titles[] = {"LIBRARY", "SET LISTS", "PLAYER", "STUDIO"};
    for (size_t i = 0; i < Navigation::allScreens.size(); ++i) {
        EXPECT_EQ(Navigation::rawValue(Navigation::allScreens[i]).toStdString(), titles[i]);
        EXPECT_EQ(Navigation::screenFromRawValue(titles[i]), Navigation::allScreens[i]);
    }
    for (const char* other : {"library", " LIBRARY", "SET  LISTS", "", "PROCESSING"})
        EXPECT_FALSE(Navigation::screenFromRawValue(other).has_value()) << other;
}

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

// The router with placeholder screens that count how often each was built.
struct RouterFixture {
    QWidget host;
    ScreenRouter router{&host, [](const Route& route) {
                            return new PlaceholderScreen(QString::number(int(route.kind)), route.track);
                        }};
    PlaceholderScreen* screen() { return static_cast<PlaceholderScreen*>(router.current()); }
};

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
    QPointer<QWidget> previous;
    for (const auto& step : steps) {
        const int builtBefore = fixture.router.screensBuilt();
        fixture.router.show(step.route);
        EXPECT_EQ(fixture.router.screensBuilt() - builtBefore, step.freshScreen ? 1 : 0) << step.meaning;
        EXPECT_EQ(fixture.router.current() == previous.data(), !step.freshScreen) << step.meaning;
        if (step.freshScreen)
            EXPECT_TRUE(previous.isNull()) << "the old screen is gone: " << step.meaning;
        EXPECT_EQ(fixture.screen()->trackID(), step.route.track) << step.meaning;
        EXPECT_EQ(fixture.host.findChildren<PlaceholderScreen*>().size(), 1) << "exactly one screen";
        previous = fixture.router.current();
    }
}

TEST(Header, ExactlyOnePillIsUnderlinedAndNoPillMoves)
{
    testApp();
    AppHeader header;
    header.resize(1440, AppHeader::fixedHeight);
    header.show();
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
    header.showSearch("drums");
    EXPECT_EQ(field->cursorPosition(), 2);
    header.showSearch("bass");
    EXPECT_EQ(field->text().toStdString(), "bass");
    EXPECT_EQ(edited.size(), 0) << "showing the model's text is not an edit";
}

}  // namespace
