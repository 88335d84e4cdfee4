/*
 * Paints two widgets whose height follows their width: a title block with a large percentage at
 * its right, and a bordered panel with text on the left and a child button on the right. Each
 * measures its texts with the same style functions that later draw them, so the reported height
 * and the painted lines agree. The setters store new texts, tell the parent layout if the height
 * moved, and ask for a repaint.
 */
#include "Screens/Processing/ProcessingParts.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Metrics.h"
#include "Design/PlainButton.h"
#include "Design/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Shared by both widgets, and counted both when measuring and when painting; the two uses have to
// stay equal or the lower line is cut off.
constexpr qreal titleSpacing = 4;

ButtonLook openPlayerLook()
{
    return {.text = {Fonts::archivoFamily, 15, QFont::Bold}, .textColour = Theme::accentInk(), .padX = 16, .padY = 10,
            .shape = ButtonLook::Shape::capsule, .fill = Theme::accent(),
            .glow = Theme::withOpacity(Theme::accent(), 0.6), .glowRadius = 12};
}

}  // namespace

// --- ProcessingTitle

const QString ProcessingTitle::heading = QStringLiteral("COOKING YOUR TRACK");

ProcessingTitle::ProcessingTitle(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TextStyle ProcessingTitle::headingStyle() { return {Fonts::antonFamily, 45}; }
TextStyle ProcessingTitle::titleStyle() { return {Fonts::monoFamily, 13.75}; }
TextStyle ProcessingTitle::percentStyle() { return {Fonts::antonFamily, 67.5}; }

// Equal texts return early, so a repeated call neither measures nor repaints.
void ProcessingTitle::setTexts(const QString& title, const QString& percent)
{
    if (title == title_ && percent == percent_)
        return;
    // Taken before the members change, because heightForWidth reads them. The percentage counts as
    // well: going from "9%" to "100%" narrows the left column and may wrap the heading onto
    // another line.
    const int before = heightForWidth(width());
    title_ = title;
    percent_ = percent;
    if (heightForWidth(width()) != before)
        updateGeometry();
    update();
}

// The percentage is measured on one line and takes what it needs; the left column gets the rest.
// The floor of 1 keeps the wrapping width positive while the widget is still narrower than the
// percentage.
qreal ProcessingTitle::leftWidth(qreal width) const
{
    return std::max<qreal>(1, width - percentStyle().width(percent_) - Metrics::defaultSpacing);
}

int ProcessingTitle::heightForWidth(int width) const
{
    const qreal left = headingStyle().wrappedHeight(heading, leftWidth(width)) + titleSpacing
                     + titleStyle().wrappedHeight(title_, leftWidth(width));
    // Rounded up, so a fraction of a pixel is not cut from the last line: 80.2 becomes 81.
    return int(std::ceil(std::max(left, percentStyle().lineHeight())));
}

void ProcessingTitle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal left = leftWidth(width());
    const qreal headingH = headingStyle().wrappedHeight(heading, left);
    headingStyle().drawWrapped(painter, QRectF(0, 0, left, headingH), Qt::AlignLeft, heading, Theme::ink());
    // The rectangle is as tall as the widget but starts below the heading, so it runs past the
    // bottom edge; the height from heightForWidth is what makes the title fit.
    titleStyle().drawWrapped(painter, QRectF(0, headingH + titleSpacing, left, height()), Qt::AlignLeft, title_,
                             Theme::withOpacity(Theme::ink(), 0.62));
    percentStyle().draw(painter, QRectF(0, 0, width(), height()), Qt::AlignRight | Qt::AlignTop, percent_,
                        Theme::accent());
}

// --- DoneCard

const QString DoneCard::heading = QStringLiteral("CHART'S READY.");

// The button has to exist before anything is measured, as textWidth and heightForWidth both ask it
// for its label and look. As a child of the card it is deleted with it.
DoneCard::DoneCard(std::function<void()> openPlayer, QWidget* parent)
    : QWidget(parent), open_(new PlainButton(QStringLiteral("OPEN PLAYER ▶"), openPlayerLook(), std::move(openPlayer), this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TextStyle DoneCard::headingStyle() { return {Fonts::antonFamily, 27.5}; }
TextStyle DoneCard::statsStyle() { return {Fonts::monoFamily, 12.5}; }

void DoneCard::setStats(const QString& stats)
{
    if (stats == stats_)
        return;
    const int before = heightForWidth(width());
    stats_ = stats;
    if (heightForWidth(width()) != before)
        updateGeometry();
    update();
}

qreal DoneCard::textWidth(qreal width) const
{
    // The bare label is measured, not the button's size hint, so the glow margin takes no room
    // from the text.
    const qreal button = PlainButton::labelSize(open_->text(), open_->look()).width();
    return std::max<qreal>(1, width - 2 * padding - button - Metrics::defaultSpacing);
}

qreal DoneCard::textHeight(qreal width) const
{
    return headingStyle().wrappedHeight(heading, textWidth(width)) + titleSpacing
         + statsStyle().wrappedHeight(stats_, textWidth(width));
}

int DoneCard::heightForWidth(int width) const
{
    // A short text leaves the button to set the height: text 30 and button 40 give 2 * 18 + 40 =
    // 76.
    const qreal button = PlainButton::labelSize(open_->text(), open_->look()).height();
    return int(std::ceil(2 * padding + std::max(textHeight(width), button)));
}

void DoneCard::resizeEvent(QResizeEvent*)
{
    // The button's widget reaches into the card's padding: its glow is painted in a margin of its own.
    const QSize hint = open_->sizeHint();
    const int margin = open_->glowMargin();
    // Adding the margin back puts the visible edge on the padding line. With width 760, hint 200
    // and margin 12, x is 554 and the widget ends at 754; less the 12 of glow that is 742, or 760
    // - 18.
    open_->setGeometry(int(std::round(width() - padding - hint.width() + margin)),
                       int(std::round((height() - hint.height()) / 2.0)), hint.width(), hint.height());
}

void DoneCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedPanel(painter, rect(), cornerRadius, Theme::panelSolid(), Theme::accent(), 1.5);

    const qreal w = textWidth(width());
    // textHeight takes the full card width and narrows it itself; passing w here would subtract
    // the padding and the button twice.
    qreal y = (height() - textHeight(width())) / 2;
    const qreal headingH = headingStyle().wrappedHeight(heading, w);
    headingStyle().drawWrapped(painter, QRectF(padding, y, w, headingH), Qt::AlignLeft, heading, Theme::ink());
    y += headingH + titleSpacing;
    statsStyle().drawWrapped(painter, QRectF(padding, y, w, height() - y), Qt::AlignLeft, stats_,
                             Theme::withOpacity(Theme::ink(), 0.7));
}
