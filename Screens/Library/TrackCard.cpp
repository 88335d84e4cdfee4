/*
 * Draws a track as a card and computes, from the same fonts and spacings, the height the grid must
 * give it. The track's state picks the lower row, chips when ready and progress otherwise, and
 * showsChips makes that choice for both measuring and painting. Hover changes run through
 * HoverLift, whose single eased value drives the lift, the border and the glow. Each step of it
 * repaints the card and the part of the parent where the glow falls, because the glow is drawn
 * with the parent's painter.
 */
#include "Screens/Library/TrackCard.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal sidePadding = 16;
constexpr qreal verticalPadding = 14;
constexpr qreal stackSpacing = 8;
constexpr qreal chipSpacing = 6;
constexpr qreal barHeight = 6;
constexpr qreal progressSpacing = 6;
constexpr qreal playIconPoints = 8;  // the system font size the play icon is drawn at

qreal pillHeight() { return TrackCard::pillStyle().lineHeight() + 2 * 4; }
// The tallest of the three, so each can be centred in the row. The sample text \"0\" stands for
// any chip, which keeps the height the same for a track with no tempo or duration.
qreal chipRowHeight() { return std::max({Chip::sizeFor("0").height(), pillHeight(), DifficultyDots::viewSize.height()}); }
qreal progressRowHeight()
{
    // The same stack that paintProgressRow draws: text line, gap, bar.
    return std::max(TrackCard::stateStyle().lineHeight(), TrackCard::percentStyle().lineHeight()) + progressSpacing
         + barHeight;
}

// A hand-edited progress may be anything; the bar and the percentage stay within 0 and 1.
qreal clampedProgress(double progress) { return std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0; }

}  // namespace

// --- HoverLift

HoverLift::HoverLift(QWidget* owner) : QObject(owner)
{
    animation_.setDuration(durationMs);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        value_ = v.toReal();
        emit changed();
    });
}

void HoverLift::setHovering(bool hovering)
{
    // Reversing from where the animation stands keeps the card from jumping when the pointer
    // leaves half-way through.
    animation_.stop();
    animation_.setStartValue(value_);
    // The duration is not scaled to the distance left: going back from 0.4 to 0 takes the full 150
    // ms too.
    animation_.setEndValue(hovering ? 1.0 : 0.0);
    animation_.start();
}

// --- TrackCard

TrackCard::TrackCard(Track track, std::function<void()> onOpen, std::function<void()> onProcess, QWidget* parent)
    : TrackCell(std::move(track), parent), onOpen_(std::move(onOpen)), onProcess_(std::move(onProcess)), lift_(this)
{
    connect(&lift_, &HoverLift::changed, this, [this] {
        update();
        // update() covers only the card's own widget, and the glow lies outside it. The blur
        // radius peaks at 18 and the lift at 3, 21 together, which the 24 on each side takes in.
        if (parentWidget())
            parentWidget()->update(geometry().adjusted(-24, -24, 24, 24));  // the glow around it
    });
}

TextStyle TrackCard::titleStyle() { return {Fonts::archivoFamily, 19.375, QFont::Bold}; }
TextStyle TrackCard::artistStyle() { return {Fonts::archivoFamily, 15.625}; }
TextStyle TrackCard::stateStyle() { return {Fonts::monoFamily, 12.5, QFont::Bold}; }
TextStyle TrackCard::percentStyle() { return {Fonts::monoFamily, 12.5}; }
TextStyle TrackCard::pillStyle() { return {Fonts::monoFamily, 12.5, QFont::Bold}; }

// The height of the card alone: paintMargins comes on top, so a widget needs 4 + 1 = 5 more for
// cardRect to come out this tall. The sum follows paintBody from the band downwards, and a spacing
// changed in one has to change in the other.
qreal TrackCard::heightFor(const Track& track)
{
    // Two possible heights, from fixed fonts: worked out once, since the grid asks for every
    // track's height on each layout pass.
    static const auto height = [](qreal lower) {
        return bandHeight + 2 * verticalPadding + titleStyle().lineHeight() + stackSpacing
             + artistStyle().lineHeight() + stackSpacing + lower;
    };
    static const qreal withChips = height(chipRowHeight());
    static const qreal withProgress = height(progressRowHeight());
    return showsChips(track) ? withChips : withProgress;
}

bool TrackCard::showsChips(const Track& track) { return track.state == Track::State::ready; }

QStringList TrackCard::chipTexts(const Track& track)
{
    QStringList texts;
    if (track.bpm)
        texts << QStringLiteral("%1 BPM").arg(*track.bpm);
    if (auto duration = track.durationLabel())
        texts << *duration;
    return texts;
}

QString TrackCard::stateWord(const Track& track)
{
    switch (track.state) {
    case Track::State::processing: return QStringLiteral("PROCESSING…");
    case Track::State::queued: return QStringLiteral("QUEUED");
    // Ready tracks would land here as well, but paintBody asks for the word only when showsChips
    // is false.
    default: return QStringLiteral("CLICK TO PROCESS");
    }
}

qreal TrackCard::barFraction(const Track& track)
{
    // Progress counts only while processing: a queued track that still carries 0.4 shows an empty
    // bar and 0%.
    return track.state == Track::State::processing ? clampedProgress(track.processingProgress) : 0.0;
}

QString TrackCard::percentText(const Track& track)
{
    // Rounded to the nearest whole: 0.456 gives 46%, and 0.996 already reads 100%.
    return QStringLiteral("%1%").arg(std::llround(barFraction(track) * 100));
}

qreal TrackCard::lift() const { return HoverLift::liftPoints * lift_.value(); }
// Linear between the resting 0.12 and the lifted 0.3: half-way through it is 0.21.
qreal TrackCard::borderOpacity() const { return 0.12 + (0.3 - 0.12) * lift_.value(); }
qreal TrackCard::glowOpacity() const { return 0.25 * lift_.value(); }
qreal TrackCard::glowRadius() const { return 18 * lift_.value(); }

QRectF TrackCard::cardRect() const
{
    const QMargins m = paintMargins();
    // The lift moves the top edge and leaves the size alone. At rest the card starts 4 below the
    // widget's top, fully lifted 4 - 3 = 1 below it, which still leaves room for the border.
    return QRectF(m.left(), m.top() - lift(), width() - m.left() - m.right(), height() - m.top() - m.bottom());
}

// The resting rectangle, without the lift. If it rose with the card, a pointer on the bottom edge
// would drop out as the card lifted, come back in as it sank, and the hover would flicker.
QRect TrackCard::hitRect() const { return rect().marginsRemoved(paintMargins()); }

void TrackCard::hoverChanged() { lift_.setHovering(hovering()); }

void TrackCard::clicked()
{
    // The state at the moment of the click decides, not the state the card was made with.
    if (track().state == Track::State::ready) {
        if (onOpen_)
            onOpen_();
    } else if (onProcess_) {
        onProcess_();
    }
}

void TrackCard::paintGlow(QPainter& painter) const
{
    if (glowOpacity() <= 0)
        return;
    // cardRect is in widget coordinates, and pos() shifts it into the parent's, where this painter
    // works. The colour peaks at 0.25 * 0.6 = 0.15 opacity.
    Shapes::paintGlow(painter, cardRect().translated(pos()), cornerRadius, glowRadius(),
                      Theme::withOpacity(Theme::accent(), glowOpacity() * 0.6));
}

void TrackCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    QPainterPath outline;
    outline.addRoundedRect(card, cornerRadius, cornerRadius);

    painter.save();
    // The band and the panel are filled as plain rectangles; the clip gives them the card's
    // rounded corners.
    painter.setClipPath(outline);
    painter.fillRect(card, Theme::panelSolid());
    paintBody(painter, card);
    // Clipped to the same shape: only the inner half of the 1-pt border shows.
    painter.setPen(QPen(Theme::withOpacity(Theme::ink(), borderOpacity()), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);
    painter.restore();
}

void TrackCard::paintBody(QPainter& painter, const QRectF& card) const
{
    const Track& t = track();
    const QColor sticker = Theme::stickerColor(t.colorIndex);

    const QRectF band(card.left(), card.top(), card.width(), bandHeight);
    // Centred on the middle of the band's top edge, so the colour fades outwards and down. The
    // band's bottom middle is 96 of 160 away, 60% of the way to the panel colour; beyond 160 only
    // the panel colour remains.
    QRadialGradient gradient(QPointF(band.center().x(), band.top()), 160);
    gradient.setColorAt(0, Theme::withOpacity(sticker, 0.55));
    gradient.setColorAt(1, Theme::panelSolid());
    painter.fillRect(band, gradient);
    // 14 in from the band's left and bottom edges: its top is 96 - 14 - 52 = 30 below the band's
    // top.
    Swatch::paint(painter, QRectF(band.left() + 14, band.bottom() - 14 - 52, 52, 52), sticker,
                  Shapes::swatchInitial(t.title));

    qreal y = band.bottom() + verticalPadding;
    const qreal left = card.left() + sidePadding;
    const qreal width = card.width() - 2 * sidePadding;
    titleStyle().drawElided(painter, QRectF(left, y, width, titleStyle().lineHeight()), Qt::AlignLeft | Qt::AlignTop,
                            t.title, Theme::ink());
    y += titleStyle().lineHeight() + stackSpacing;
    artistStyle().drawElided(painter, QRectF(left, y, width, artistStyle().lineHeight()),
                             Qt::AlignLeft | Qt::AlignTop, t.artist, Theme::withOpacity(Theme::ink(), 0.62));
    y += artistStyle().lineHeight() + stackSpacing;
    if (showsChips(t))
        paintChipRow(painter, QRectF(left, y, width, chipRowHeight()));
    else
        paintProgressRow(painter, QRectF(left, y, width, progressRowHeight()));
}

void TrackCard::paintChipRow(QPainter& painter, const QRectF& row) const
{
    const Track& t = track();
    const TextStyle pill = pillStyle();
    const QString play = QStringLiteral("PLAY");
    const qreal iconHeight = Shapes::iconSize(playIconPoints);
    // The width of an equilateral triangle whose side is the icon's height: 10 high gives about
    // 8.66 wide.
    const qreal iconWidth = iconHeight * std::sqrt(3.0) / 2;
    // Left padding, icon, gap, word, right padding. The icon and word rectangles below use the
    // same 9 and 3.
    const QSizeF pillSize(9 + iconWidth + 3 + pill.width(play) + 9, pillHeight());
    const QRectF pillRect(row.right() - pillSize.width(), row.center().y() - pillSize.height() / 2, pillSize.width(),
                          pillSize.height());

    // Chips and dots run from the left; anything that would reach the pill is left out rather
    // than drawn under it.
    qreal x = row.left();
    const qreal limit = pillRect.left() - chipSpacing;
    for (const QString& text : chipTexts(t)) {
        const QSizeF size = Chip::sizeFor(text);
        // Stops at the first chip that does not fit, so a later, narrower one never takes its
        // place; the dots are still tried from the same x. In a row 200 wide with a pill of 60 the
        // limit is 134: a chip of 70 moves x to 76, one of 60 would end at 136 and is dropped, and
        // dots 50 wide end at 126 and are drawn.
        if (x + size.width() > limit)
            break;
        Chip::paint(painter, QPointF(x, row.center().y() - size.height() / 2), text, false);
        x += size.width() + chipSpacing;
    }
    if (t.difficulty && x + DifficultyDots::viewSize.width() <= limit)
        DifficultyDots::paint(painter, QPointF(x, row.center().y() - DifficultyDots::viewSize.height() / 2),
                              *t.difficulty);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent());
    painter.drawRoundedRect(pillRect, 4, 4);
    const QRectF icon(pillRect.left() + 9, pillRect.center().y() - iconHeight / 2, iconWidth, iconHeight);
    painter.fillPath(Shapes::playIcon(icon), Theme::accentInk());
    painter.restore();
    pill.draw(painter, QRectF(icon.right() + 3, pillRect.top(), pill.width(play), pillRect.height()),
              Qt::AlignLeft | Qt::AlignVCenter, play, Theme::accentInk());
}

void TrackCard::paintProgressRow(QPainter& painter, const QRectF& row) const
{
    const Track& t = track();
    const QColor muted = Theme::withOpacity(Theme::ink(), 0.62);
    const qreal textHeight = std::max(stateStyle().lineHeight(), percentStyle().lineHeight());
    const QRectF line(row.left(), row.top(), row.width(), textHeight);
    const QString percent = percentText(t);
    percentStyle().draw(painter, line, Qt::AlignRight | Qt::AlignVCenter, percent, muted);
    // The percentage keeps its full width and the state word is shortened, ending at least 8
    // before it.
    stateStyle().drawElided(painter, line.adjusted(0, 0, -percentStyle().width(percent) - 8, 0),
                            Qt::AlignLeft | Qt::AlignVCenter, stateWord(t), muted);

    const QRectF bar(row.left(), line.bottom() + progressSpacing, row.width(), barHeight);
    Shapes::fillCapsule(painter, bar, Theme::withOpacity(Theme::ink(), 0.1));
    Shapes::fillCapsule(painter, QRectF(bar.topLeft(), QSizeF(bar.width() * barFraction(t), barHeight)),
                        Theme::accent());
}
