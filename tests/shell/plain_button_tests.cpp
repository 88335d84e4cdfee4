// The plain button's shapes and states: where a click lands for each shape (a circle takes only
// its disc, a glow's margin takes nothing), how an icon widens the label (a dot in its own colour), how a stretching button
// gives way to a narrow row, and a switch flipping its look.
#include "Design/Fonts.h"
#include "Design/PlainButton.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <cmath>

namespace {

ButtonLook circle(qreal diameter, qreal glow = 0)
{
    return {.text = {Fonts::archivoFamily, 20, QFont::Bold}, .textColour = Theme::ink(),
            .minimum = QSizeF(diameter, diameter), .shape = ButtonLook::Shape::circle, .fill = Theme::accent(),
            .glow = Theme::accent(), .glowRadius = glow};
}

ButtonLook box(ButtonLook::Icon icon = ButtonLook::Icon::none)
{
    return {.text = {Fonts::archivoFamily, 13.75, QFont::Bold, 1.5}, .textColour = Theme::ink(), .padX = 14,
            .minimum = QSizeF(0, 40), .cornerRadius = 6, .stroke = Theme::ink(), .strokeWidth = 1, .icon = icon};
}

TEST(PlainButton, EachShapeTakesClicksOnItsLabelOnly)
{
    testApp();
    struct Case {
        const char* meaning;
        ButtonLook look;
        QPoint at;  // from the widget's top-left
        bool clicks;
    } cases[] = {
        {"circle: its middle", circle(48), {24, 24}, true},
        {"circle: just inside its edge", circle(48), {24, 2}, true},
        {"circle: the square's corner, outside the disc", circle(48), {3, 3}, false},
        {"glowing circle: the disc's edge past the glow's room", circle(68, 16), {16 + 34, 17}, true},
        {"glowing circle: the glow's room", circle(68, 16), {8, 50}, false},
        {"rounded rectangle: its corner", box(), {1, 1}, true},
        {"rounded rectangle: in the padding", box(), {5, 20}, true},
    };
    for (const auto& c : cases) {
        int clicks = 0;
        PlainButton button("«", c.look, [&] { ++clicks; });
        button.resize(button.sizeHint());
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(clicks, c.clicks ? 1 : 0) << c.meaning;
    }
}

TEST(PlainButton, AnIconWidensTheLabelAndAloneSitsInTheMiddle)
{
    testApp();
    const ButtonLook plain = box(), pencil = box(ButtonLook::Icon::pencil);
    const qreal icon = Shapes::iconSize(13.75);
    EXPECT_NEAR(PlainButton::labelSize("EDIT", pencil).width() - PlainButton::labelSize("EDIT", plain).width(),
                icon * 1.3 + 6, 1e-9);
    ButtonLook disc = circle(68);
    disc.icon = ButtonLook::Icon::pause;
    disc.textColour = Theme::accentInk();
    EXPECT_EQ(PlainButton::labelSize("", disc), QSizeF(68, 68)) << "the minimum holds an icon alone";

    // The pause bars are dark on the accent disc at its middle, left and right of the gap.
    PlainButton button("", disc, {});
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Theme::panel());
    button.render(&image);
    const qreal bars = Shapes::iconSize(20);  // the disc's text size sets its icon
    const QColor middle = image.pixelColor(34, 34), beside = image.pixelColor(int(std::lround(34 - bars * 0.27)), 34);
    EXPECT_GT(middle.red(), 200) << "the gap between the bars shows the disc";
    EXPECT_LT(beside.red(), 100) << "a bar";

    // A dot is a square of its height, set off by its own gap and painted in its own colour.
    ButtonLook dot = box(ButtonLook::Icon::dot);
    dot.iconHeight = 12;
    dot.iconGap = 8;
    dot.iconColour = Theme::tertiary();
    EXPECT_NEAR(PlainButton::labelSize("REC", dot).width() - PlainButton::labelSize("REC", plain).width(), 12 + 8, 1e-9);
    PlainButton rec("REC", dot, {});
    rec.resize(rec.sizeHint());
    QImage shown(rec.size(), QImage::Format_ARGB32);
    shown.fill(Theme::panel());
    rec.render(&shown);
    const qreal left = rec.width() / 2.0 - (12 + 8 + dot.text.width("REC")) / 2;
    EXPECT_EQ(shown.pixelColor(int(left + 6), rec.height() / 2), Theme::tertiary()) << "the dot's middle";
}

TEST(PlainButton, ASwitchFlipsItsLookAndAStretchingButtonGivesWay)
{
    testApp();
    PlainButton button("PADS OFF", box(), {});
    const QSize off = button.sizeHint();
    ButtonLook on = box();
    on.fill = Theme::soft();
    on.stroke = Theme::accent();
    button.setLook(on);
    EXPECT_EQ(button.look(), on);
    EXPECT_EQ(button.sizeHint(), off) << "colours alone do not resize";
    on.icon = ButtonLook::Icon::video;
    button.setLook(on);
    EXPECT_GT(button.sizeHint().width(), off.width()) << "an icon does";

    EXPECT_EQ(button.minimumSizeHint(), button.sizeHint()) << "a plain button keeps its label's width";
    button.setStretches(true);
    EXPECT_EQ(button.minimumSizeHint().width(), 0) << "a stretching one shares a narrow row";
    EXPECT_EQ(button.minimumSizeHint().height(), button.sizeHint().height());
}

}  // namespace
