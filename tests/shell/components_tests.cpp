// Edge cases of the shared small views: dot counts, swatch letter sizes, the outline button's
// size and click area, and the two looks of a chip.
#include "Design/Components.h"
#include "Design/Theme.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

namespace {

QImage grab(QWidget& widget)
{
    widget.resize(widget.sizeHint());
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Theme::appBackground());
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(DifficultyDots, LevelLightsTheFirstDotsAndNeverChangesTheSize)
{
    testApp();
    struct Case {
        int level;
        int lit;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {2'000'000, 3}};
    for (const auto& c : cases) {
        DifficultyDots dots(c.level);
        EXPECT_EQ(dots.size(), QSize(30, 8)) << c.level;
        int lit = 0;
        for (int i = 0; i < 3; ++i) {
            const bool isLit = dots.dotColour(i) == Theme::accent();
            EXPECT_EQ(isLit, i < c.lit) << "level " << c.level << " dot " << i;
            lit += isLit;
        }
        EXPECT_EQ(lit, c.lit);
        // The painted dots agree: the centre of each dot is amber only when lit.
        const QImage image = grab(dots);
        for (int i = 0; i < 3; ++i) {
            const QPoint centre = DifficultyDots::dotRect(i).center().toPoint();
            const QColor pixel = image.pixelColor(centre);
            EXPECT_EQ(pixel.red() > 200 && pixel.blue() < 100, i < c.lit) << c.level << " dot " << i;
        }
    }
    EXPECT_EQ(DifficultyDots::dotRect(2).right(), 30);
}

TEST(Swatch, LetterIsHalfTheSizeAndTheCornerStaysFour)
{
    testApp();
    for (qreal side : {48.0, 52.0}) {
        Swatch swatch(Theme::stickerColors()[1], "Q", side);
        EXPECT_EQ(swatch.size(), QSize(int(side), int(side)));
        EXPECT_DOUBLE_EQ(swatch.letterStyle().size, side / 2);
        EXPECT_EQ(swatch.letterStyle().family.toStdString(), "Anton");
        const QImage image = grab(swatch);
        // The corner pixel lies outside a 4-pt radius; a pixel 4 pt in lies inside it.
        EXPECT_EQ(image.pixelColor(0, 0).rgb(), Theme::appBackground().rgb());
        EXPECT_EQ(image.pixelColor(4, 4).rgb(), Theme::stickerColors()[1].rgb());
        EXPECT_EQ(image.pixelColor(int(side) - 5, 4).rgb(), Theme::stickerColors()[1].rgb());
    }
    EXPECT_EQ(Swatch::cornerRadius, 4);
}

TEST(OutlineButton, OneLetterKeepsTheMinimumAndTheWholeRectangleClicks)
{
    testApp();
    int clicks = 0;
    OutlineButton button("A", [&] { ++clicks; });
    const QSize size = button.sizeHint();
    EXPECT_GE(size.height(), 44);
    EXPECT_NEAR(size.width(), 36 + OutlineButton::textStyle().width("A"), 1.0);
    button.resize(size);
    button.show();
    // Between the outline and the text, at the corners of the padding, and on the text itself.
    const QPoint points[] = {{2, 2}, {size.width() - 2, size.height() - 2}, {size.width() / 2, size.height() / 2},
                             {3, size.height() / 2}};
    for (const QPoint& p : points)
        QTest::mouseClick(&button, Qt::LeftButton, {}, p);
    EXPECT_EQ(clicks, 4);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton, {}, points[2]);
    EXPECT_EQ(clicks, 4) << "a disabled button ignores clicks";
}

TEST(Chip, FilledAndOutlinedLooks)
{
    testApp();
    Chip filled("128 BPM", true);
    EXPECT_EQ(filled.textColour(), Theme::accentInk());
    EXPECT_EQ(filled.fillColour(), Theme::ink());
    EXPECT_EQ(filled.outlineColour().alpha(), 0);
    Chip outlined("128 BPM", false);
    EXPECT_EQ(outlined.textColour(), Theme::ink());
    EXPECT_EQ(outlined.fillColour().alpha(), 0);
    EXPECT_NEAR(outlined.outlineColour().alphaF(), 0.3, 1e-3);
    // Padding: 10 pt left and right, 6 pt top and bottom around the text.
    EXPECT_NEAR(Chip::sizeFor("X").width(), Chip::textStyle().width("X") + 20, 1e-9);
    EXPECT_NEAR(Chip::sizeFor("X").height(), Chip::textStyle().lineHeight() + 12, 1e-9);
    // Painted: a solid light tag inside versus no fill inside the outline.
    const QImage solid = grab(filled);
    const QImage hollow = grab(outlined);
    EXPECT_EQ(solid.pixelColor(3, 3).rgb(), Theme::ink().rgb());
    EXPECT_EQ(hollow.pixelColor(3, 3).rgb(), Theme::appBackground().rgb());
}

}  // namespace
