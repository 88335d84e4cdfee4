// The theme's colour constants, the sticker colour rule and what the stage background paints.
#include "Design/Theme.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

namespace {

struct ColourCase {
    const char* name;
    const QColor& (*colour)();
    int red, green, blue;
    double opacity;
};

TEST(Theme, ColoursAreTheDesignValues)
{
    const ColourCase cases[] = {
        {"appBackground", Theme::appBackground, 13, 11, 10, 1},
        {"panel", Theme::panel, 20, 17, 15, 1},
        {"panelSolid", Theme::panelSolid, 26, 23, 21, 1},
        {"ink", Theme::ink, 239, 231, 216, 1},
        {"accent", Theme::accent, 240, 168, 48, 1},
        {"accentInk", Theme::accentInk, 23, 18, 15, 1},
        {"secondary", Theme::secondary, 201, 183, 156, 1},
        {"tertiary", Theme::tertiary, 229, 67, 47, 1},
        {"soft (its own constant, not a solid accent)", Theme::soft, 240, 168, 48, 0.14},
        {"paper", Theme::paper, 243, 236, 223, 1},
        {"paperInk", Theme::paperInk, 23, 18, 15, 1},
    };
    for (const auto& c : cases) {
        const QColor& colour = c.colour();
        EXPECT_EQ(colour.red(), c.red) << c.name;
        EXPECT_EQ(colour.green(), c.green) << c.name;
        EXPECT_EQ(colour.blue(), c.blue) << c.name;
        EXPECT_NEAR(colour.alphaF(), c.opacity, 1e-3) << c.name;
    }
    // Same components, separate members: the chart's ink is not the interface's accent ink object.
    EXPECT_NE(&Theme::paperInk(), &Theme::accentInk());
}

TEST(Theme, StickerColourIsTheNonNegativeRemainder)
{
    ASSERT_EQ(Theme::stickerColors().size(), 5u);
    EXPECT_EQ(Theme::stickerColors()[3], QColor(143, 127, 106));
    EXPECT_EQ(Theme::stickerColors()[4], QColor(217, 119, 74));
    struct Case {
        long long colorIndex;
        size_t expected;
    } cases[] = {
        {0, 0}, {4, 4}, {5, 0},     // the sixth import wraps around
        {12, 2}, {-1, 4}, {-5, 0},  // hand-edited library files
        {-7, 3}, {9'000'000'000LL, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Theme::stickerColor(c.colorIndex), Theme::stickerColors()[c.expected]) << c.colorIndex;
}

QImage stage(int width, int height)
{
    testApp();
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    Theme::paintStage(painter, QRectF(0, 0, width, height));
    return image;
}

TEST(Theme, StageGlowsReachOnlyTheirRadii)
{
    const int width = 1440, height = 900;
    const QImage image = stage(width, height);
    const QColor plain = Theme::appBackground();
    // Outside both radii: plain background.
    EXPECT_EQ(image.pixelColor(10, height - 10).rgb(), plain.rgb());
    EXPECT_EQ(image.pixelColor(width - 10, height - 10).rgb(), plain.rgb());
    // The warm glow is centred 90 pt above the top edge at 35 % of the width: just below the top
    // edge there it is amber, 700 pt away from the centre it has faded out.
    const QColor warm = image.pixelColor(int(0.35 * width), 2);
    EXPECT_GT(warm.red() - plain.red(), 15);
    EXPECT_GT(warm.red() - warm.blue(), 15) << "an amber tint, not grey";
    const int beyondWarm = int(-0.1 * height + 705);
    EXPECT_EQ(image.pixelColor(int(0.35 * width), beyondWarm).rgb(), plain.rgb());
    // The red glow sits on the top edge near the right corner and reaches 520 pt.
    const QColor red = image.pixelColor(int(0.95 * width), 1);
    EXPECT_GT(red.red() - red.green(), 10);
    EXPECT_EQ(image.pixelColor(int(0.95 * width) - 525, 1).rgb() == plain.rgb() ||
                  image.pixelColor(int(0.95 * width) - 525, 1).red() > plain.red(),
              true);
    EXPECT_EQ(image.pixelColor(int(0.95 * width), 530).rgb(), plain.rgb());
}

TEST(Theme, SoftOverBackgroundIsAFaintTint)
{
    testApp();
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Theme::appBackground());
    QPainter(&image).fillRect(QRect(0, 0, 4, 4), Theme::soft());
    const QColor tinted = image.pixelColor(1, 1);
    EXPECT_GT(tinted.red(), Theme::appBackground().red());
    EXPECT_LT(tinted.red(), 60) << "never a solid accent";
}

}  // namespace
