// The drawing helpers the screens share: elided and wrapped text, the swatch initial, the dashed
// pen, capsules, the two icons and the disabled look.
#include "Design/Shapes.h"
#include "Design/TextStyle.h"
#include "Design/Theme.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

bool lit(const QImage& image, int x, int y) { return qRed(image.pixel(x, y)) > 128; }

}  // namespace

TEST(SwatchInitial, FirstGraphemeUpperCasedWithTheFullMapping)
{
    testApp();
    struct Case {
        QString title;
        QString initial;
        const char* meaning;
    } cases[] = {
        {"", "?", "empty title"},
        {QString::fromUtf8("ßtraße"), "SS", "sharp s becomes two letters"},
        {" x", " ", "not trimmed: a blank letter"},
        {QString::fromUtf8("élan"), QString::fromUtf8("É"), "precomposed accent"},
        {QString::fromUtf8("e\u0301cho"), QString::fromUtf8("E\u0301"), "combining accent stays with its letter"},
        {QString::fromUtf8("\U0001F941 drums"), QString::fromUtf8("\U0001F941"), "a surrogate pair is one character"},
        {"<b>x</b>", "<", "markup is plain text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shapes::swatchInitial(c.title), c.initial) << c.meaning;
}

TEST(DashedPen, PatternIsInPenWidthsWithFlatEnds)
{
    testApp();
    const QPen pen = Shapes::dashedPen(Theme::accent(), 2, 6, 4);
    EXPECT_EQ(pen.dashPattern(), (QList<qreal>{3, 2}));
    EXPECT_EQ(pen.capStyle(), Qt::FlatCap);
    EXPECT_EQ(pen.joinStyle(), Qt::MiterJoin);
    EXPECT_DOUBLE_EQ(pen.widthF(), 2);

    // Painted along a line: 6 lit pixels, 4 dark, starting with a dash.
    QImage image = blank(60, 10);
    QPainter painter(&image);
    painter.setPen(Shapes::dashedPen(Qt::white, 2, 6, 4));
    painter.drawLine(QPointF(0, 5), QPointF(60, 5));
    painter.end();
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(lit(image, x, 5), x % 10 < 6) << "x " << x;
}

TEST(Capsule, EndsAreHalfCircles)
{
    testApp();
    QImage image = blank(100, 20);
    QPainter painter(&image);
    Shapes::fillCapsule(painter, QRectF(0, 0, 100, 20), Qt::white);
    Shapes::fillCapsule(painter, QRectF(0, 0, 0, 20), Qt::red);  // an empty bar paints nothing
    painter.end();
    EXPECT_FALSE(lit(image, 1, 1));      // outside the left half-circle
    EXPECT_FALSE(lit(image, 98, 18));    // outside the right one
    EXPECT_TRUE(lit(image, 1, 10));      // the round end's middle
    EXPECT_TRUE(lit(image, 50, 1));      // the straight edge
    EXPECT_EQ(Shapes::capsule(QRectF(0, 0, 100, 6)).boundingRect(), QRectF(0, 0, 100, 6));
}

TEST(Icons, StayInsideTheirBoxAndFillTheirCentre)
{
    testApp();
    const QRectF box(10, 10, 20, 20);
    struct Case {
        const char* name;
        QPainterPath path;
    } cases[] = {{"play", Shapes::playIcon(box)}, {"plus", Shapes::plusIcon(box, 4)}};
    for (const auto& c : cases) {
        EXPECT_TRUE(box.adjusted(-0.01, -0.01, 0.01, 0.01).contains(c.path.boundingRect())) << c.name;
        EXPECT_TRUE(c.path.contains(box.center())) << c.name;
    }
    // The play triangle points right: its tip is at the centre's height, its back edge on the left.
    const QRectF play = Shapes::playIcon(box).boundingRect();
    EXPECT_TRUE(Shapes::playIcon(box).contains(QPointF(play.right() - 0.5, box.center().y())));
    EXPECT_FALSE(Shapes::playIcon(box).contains(QPointF(play.right() - 0.5, box.top() + 1)));
    // The plus leaves its corners empty.
    EXPECT_FALSE(Shapes::plusIcon(box, 4).contains(QPointF(box.left() + 1, box.top() + 1)));
}

TEST(DisabledLook, IsTheColourAtFortyPercent)
{
    testApp();
    EXPECT_NEAR(Shapes::disabled(Theme::ink()).alphaF(), 0.4, 0.002);
    EXPECT_EQ(Shapes::disabled(Theme::ink()).rgb(), Theme::ink().rgb());
}

TEST(TextStyleLines, ElidedFitsAndWrappedKeepsEveryWord)
{
    testApp();
    const TextStyle style{"Archivo", 16.25};
    const QString sentence = "Drop in a song you own. We pull the drums out and write the chart.";
    struct Case {
        qreal width;
        bool cut;
    } cases[] = {{2000, false}, {120, true}, {0, true}};
    for (const auto& c : cases) {
        const QString line = style.elided(sentence, c.width);
        EXPECT_LE(style.width(line), std::max<qreal>(c.width, 0) + 0.5) << c.width;
        EXPECT_EQ(line != sentence, c.cut) << c.width;
        if (c.cut && !line.isEmpty())
            EXPECT_TRUE(line.endsWith(QChar(0x2026))) << c.width;
    }

    const QStringList lines = style.wrapped(sentence, 200);
    EXPECT_GT(lines.size(), 1);
    for (const QString& line : lines)
        EXPECT_LE(style.width(line), 200.5) << line.toStdString();
    EXPECT_EQ(lines.join(' '), sentence);
    EXPECT_EQ(style.wrapped(sentence, 5000), QStringList{sentence});
    EXPECT_DOUBLE_EQ(style.wrappedHeight(sentence, 200), lines.size() * style.lineHeight());
    // A word longer than the width is broken inside rather than spilling.
    for (const QString& line : style.wrapped("Supercalifragilisticexpialidocious", 60))
        EXPECT_LE(style.width(line), 60.5);
}
