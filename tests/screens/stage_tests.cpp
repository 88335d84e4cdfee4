// The window's stage, with its warm and red glows, shows through every screen where the screen
// draws nothing of its own: each case puts one screen in the window's root and compares a point of
// the screen's empty margin with the stage alone.
#include "PlayerScreenSupport.h"

#include "App/RootView.h"
#include "Design/Theme.h"
#include "Screens/LibraryView.h"
#include "Screens/Player/ChartSheet.h"
#include "Screens/ProcessingView.h"
#include "Screens/SetListsView.h"
#include "Screens/StudioView.h"

#include <QPainter>

namespace {

enum class Screen { library, processing, setLists, studio, player };

class StageThroughScreens : public PlayerFixture, public ::testing::WithParamInterface<Screen> {
protected:
    QWidget* make(Screen screen)
    {
        switch (screen) {
        case Screen::library: return new LibraryView(model());
        case Screen::processing: return new ProcessingView(model(), std::nullopt);
        case Screen::setLists: return new SetListsView(model());
        case Screen::studio: return new StudioView(model());
        case Screen::player: break;
        }
        return makeView(song_).release();
    }
    // Where the screen draws nothing: the top-left corner of the screen, or of the player's chart
    // area, which lies below the player's header.
    static QWidget* emptyArea(Screen kind, QWidget* screen)
    {
        return kind == Screen::player ? static_cast<PlayerView*>(screen)->sheet() : screen;
    }
    void SetUp() override
    {
        PlayerFixture::SetUp();
        song_ = addTrack();  // before the model reads the library
    }

private:
    QUuid song_;
};

// Close enough to be the same paint: gradients may round one step apart.
bool sameColour(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 && std::abs(a.blue() - b.blue()) <= 1;
}

TEST_P(StageThroughScreens, TheGlowShowsInTheScreensEmptyMargin)
{
    QWidget* screen = nullptr;
    RootView root(nullptr, [&](const Route&) { return screen = make(GetParam()); });
    showAt(root, {1440, 900});
    ASSERT_TRUE(screen);
    const QPoint probe = emptyArea(GetParam(), screen)->mapTo(&root, QPoint(12, 12));

    QImage stage(root.size(), QImage::Format_ARGB32);
    QPainter painter(&stage);
    Theme::paintStage(painter, QRectF(stage.rect()));
    painter.end();
    const QColor expected = stage.pixelColor(probe);
    ASSERT_FALSE(sameColour(expected, Theme::appBackground())) << "the probe must lie in a glow";

    const QColor shown = grab(root).pixelColor(probe);
    EXPECT_TRUE(sameColour(shown, expected))
        << "at " << probe.x() << "," << probe.y() << " shows " << shown.name().toStdString()
        << ", the stage there is " << expected.name().toStdString();
}

std::string screenName(const ::testing::TestParamInfo<Screen>& info)
{
    const char* names[] = {"library", "processing", "setLists", "studio", "playerChart"};
    return names[int(info.param)];
}

void PrintTo(Screen screen, std::ostream* out) { *out << screenName({screen, 0}); }

INSTANTIATE_TEST_SUITE_P(Screens, StageThroughScreens,
                         ::testing::Values(Screen::library, Screen::processing, Screen::setLists, Screen::studio,
                                           Screen::player),
                         screenName);

}  // namespace
