/*
 * Paints the heading as one widget and works out its height from the same text styles and
 * spacings, so what the layout measures and what is drawn agree. setCounts brings in two numbers,
 * and the count strings are rebuilt from them wherever they are measured or drawn. The description
 * gets the width those strings leave over, so a change in the counts can change how it wraps,
 * where its last baseline lies and how tall the block has to be.
 */
#include "Screens/Library/TitleBlock.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"

#include <QPainter>

#include <cmath>

namespace {

TextStyle titleStyle() { return {Fonts::antonFamily, 60}; }
TextStyle descriptionStyle() { return {Fonts::archivoFamily, 16.25}; }
TextStyle countStyle() { return {Fonts::monoFamily, 13.75}; }
constexpr qreal titleSpacing = 6;
constexpr qreal countsSpacing = 12;

}  // namespace

const QString TitleBlock::title = QStringLiteral("THE LIBRARY");
const QString TitleBlock::description =
    QStringLiteral("Drop in a song you own. We pull the drums out and write the chart. Nothing leaves this computer.");

TitleBlock::TitleBlock(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString TitleBlock::countText(size_t tracks) { return QStringLiteral("%1 TRACKS").arg(qulonglong(tracks)); }

QString TitleBlock::queueText(size_t waiting)
{
    return waiting == 0 ? QString() : QStringLiteral(" · %1 IN THE QUEUE").arg(qulonglong(waiting));
}

void TitleBlock::setCounts(size_t tracks, size_t waiting)
{
    if (tracks == tracks_ && waiting == waiting_)
        return;
    const bool widthChanged = countText(tracks) != countText(tracks_) || queueText(waiting) != queueText(waiting_);
    tracks_ = tracks;
    waiting_ = waiting;
    if (widthChanged)
        updateGeometry();  // a wider count may wrap the description onto another line
    update();
}

qreal TitleBlock::countsWidth() const
{
    return countStyle().width(countText(tracks_)) + countStyle().width(queueText(waiting_));
}

// Never less than 1: in a block narrower than the counts and the gap the difference would be
// negative. With counts 200 wide, a width of 1000 leaves 1000 - 200 - 12 = 788.
qreal TitleBlock::descriptionWidth(qreal width) const { return std::max<qreal>(1, width - countsWidth() - countsSpacing); }

int TitleBlock::heightForWidth(int width) const
{
    // Rounded up, since line heights are fractions and a truncated height would cut into the last
    // line.
    return int(std::ceil(titleStyle().lineHeight() + titleSpacing
                         + descriptionStyle().wrappedHeight(description, descriptionWidth(width))));
}

int TitleBlock::oneLineHeight() const
{
    return int(std::ceil(titleStyle().lineHeight() + titleSpacing + descriptionStyle().lineHeight()));
}

qreal TitleBlock::descriptionLastBaseline() const
{
    const TextStyle style = descriptionStyle();
    const qsizetype lines = style.wrapped(description, descriptionWidth(width())).size();
    // Three wrapped lines put the last baseline two line heights and one ascent below the
    // description's top.
    return titleStyle().lineHeight() + titleSpacing + (lines - 1) * style.lineHeight() + style.ascent();
}

qreal TitleBlock::countsBaseline() const { return descriptionLastBaseline(); }

void TitleBlock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const TextStyle big = titleStyle();
    big.draw(painter, QRectF(0, 0, width(), big.lineHeight()), Qt::AlignLeft | Qt::AlignTop, title, Theme::ink());
    const qreal descriptionTop = big.lineHeight() + titleSpacing;
    descriptionStyle().drawWrapped(painter, QRectF(0, descriptionTop, descriptionWidth(width()), height()),
                                   Qt::AlignLeft, description, Theme::withOpacity(Theme::ink(), 0.62));

    // Last-text-baseline alignment: the counts stand on the description's last line.
    const TextStyle counts = countStyle();
    // Text is drawn from the top of its rectangle, so the top sits one ascent above the shared
    // baseline.
    const QRectF line(0, countsBaseline() - counts.ascent(), width(), counts.lineHeight());
    const QString queue = queueText(waiting_);
    const qreal queueWidth = counts.width(queue);
    // The right edge moves left by the suffix's width: two draws in two colours read as one
    // string.
    counts.draw(painter, line.adjusted(0, 0, -queueWidth, 0), Qt::AlignRight | Qt::AlignTop, countText(tracks_),
                Theme::withOpacity(Theme::ink(), 0.62));
    if (!queue.isEmpty())
        counts.draw(painter, line, Qt::AlignRight | Qt::AlignTop, queue, Theme::accent());
}
