/*
 * Lays out the upload card and the track cards in rows, and makes track cards only when their
 * cells come near the visible area. setTracks() and resizing both end in relayout(), which
 * computes the cells, places the existing cards, announces a changed height and then calls
 * revealVisible() for cards still to be made. In the cells index 0 is the upload card, so track i
 * sits at cell i + 1. CardGridSlot takes part in the page's layout for the grid and moves the grid
 * along with itself.
 */
#include "Screens/Library/CardGrid.h"

#include "Screens/Library/TrackCard.h"
#include "Screens/Library/UploadCard.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>

CardGrid::CardGrid(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), upload_(new UploadCard([this] {
          if (actions_.pickAudio)
              actions_.pickAudio();
      }, this))
{
    // The height follows the width alone: the page's layout asks heightForWidth, and no fixed
    // minimum taken from the size hint's width may stretch the page below the last row.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setContentsMargins(bleed);
}

int CardGrid::columnCount(qreal width)
{
    // n columns have only n - 1 gaps, so one spacing is added to the width before dividing. 800
    // gives 818 / 278 = 2.94, so 2 columns of 391; 1094 gives exactly 4 of 260. Below 260 there is
    // still one column, as narrow as the width.
    return std::max(1, int(std::floor((width + spacing) / (minimumColumnWidth + spacing))));
}

qreal CardGrid::columnWidth(qreal width)
{
    const int n = columnCount(width);
    return (width - (n - 1) * spacing) / n;
}

// Works from heights alone, without needing any card widget, and returns cells relative to the
// content's corner; relayout() shifts them into grid coordinates.
std::vector<CardGrid::Cell> CardGrid::layoutAt(qreal width, qreal* totalHeight) const
{
    const int n = columnCount(width);
    const qreal column = columnWidth(width);
    const size_t count = tracks_.size() + 1;
    std::vector<Cell> cells(count);
    std::vector<qreal> heights(count);
    heights[0] = UploadCard::heightFor(column);
    for (size_t i = 1; i < count; ++i)
        heights[i] = TrackCard::heightFor(tracks_[i - 1]);
    qreal top = 0;
    for (size_t rowStart = 0; rowStart < count; rowStart += size_t(n)) {
        const size_t rowEnd = std::min(count, rowStart + size_t(n));
        const qreal rowHeight = *std::max_element(heights.begin() + long(rowStart), heights.begin() + long(rowEnd));
        for (size_t i = rowStart; i < rowEnd; ++i) {
            const qreal x = qreal(i - rowStart) * (column + spacing);
            // Centres the cell in its row: a height of 100 in a row of 140 starts 20 below the
            // row's top.
            cells[i].rect = QRectF(x, top + (rowHeight - heights[i]) / 2, column, heights[i]);
        }
        top += rowHeight + spacing;
    }
    // Each row adds a spacing after itself; the last one is taken off again.
    if (totalHeight)
        *totalHeight = top - spacing;
    return cells;
}

int CardGrid::contentHeightForWidth(int contentWidth) const
{
    // Layouts ask several times per pass; the answer changes only with the width or the tracks.
    if (contentWidth != heightCache_.width) {
        qreal total = 0;
        layoutAt(contentWidth, &total);
        heightCache_ = {contentWidth, int(std::ceil(total))};
    }
    return heightCache_.height;
}

int CardGrid::heightForWidth(int width) const
{
    return contentHeightForWidth(width - bleed.left() - bleed.right()) + bleed.top() + bleed.bottom();
}

QRectF CardGrid::cellRect(int index) const
{
    return index >= 0 && size_t(index) < cells_.size() ? cells_[size_t(index)].rect : QRectF();
}

TrackCard* CardGrid::makeCard(const Track& track)
{
    // The callbacks hold the id and look the card up when they fire, so they pass on the track
    // last given by setTrack() and do nothing once the card has left cards_.
    const QUuid id = track.id;
    // The click and the menu use the card's track as it is at that moment.
    auto activate = [this, id] {
        if (TrackCard* current = cards_.value(id); current && actions_.activate)
            actions_.activate(current->track());
    };
    auto* card = new TrackCard(track, activate, activate, this);
    card->onContextMenu = [this, id](const QPoint& global) {
        if (TrackCard* current = cards_.value(id); current && actions_.menu)
            actions_.menu(current->track(), global);
    };
    cards_.insert(id, card);
    return card;
}

void CardGrid::setTracks(const std::vector<Track>& tracks)
{
    // The cached height was computed from the old tracks, and the same width would otherwise
    // return it again.
    heightCache_ = {};
    tracks_.clear();
    QSet<QUuid> shown;
    for (const Track& t : tracks) {
        if (shown.contains(t.id))
            continue;  // a hand-edited library may repeat an id: one card for it
        shown.insert(t.id);
        tracks_.push_back(t);
        // Only cards that exist are updated here; new tracks get theirs in revealVisible(),
        // reached through relayout().
        if (TrackCard* card = cards_.value(t.id))
            card->setTrack(t);
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (!shown.contains(it.key())) {
            // Hidden at once because deleteLater() waits for the event loop, and the old card
            // would stay on screen until then.
            it.value()->hide();
            it.value()->deleteLater();
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    relayout();
}

void CardGrid::resizeEvent(QResizeEvent*) { relayout(); }

// The widget is larger than its cell by the card's paint margins, which leaves room to draw
// outside the cell without being clipped.
void CardGrid::place(QWidget* widget, const QRectF& cell, const QMargins& m)
{
    const QRect slot = cell.toAlignedRect();
    widget->setGeometry(slot.adjusted(-m.left(), -m.top(), m.right(), m.bottom()));
}

void CardGrid::relayout()
{
    qreal total = 0;
    const QRect content = contentsRect();
    cells_ = layoutAt(content.width(), &total);
    for (Cell& cell : cells_)
        cell.rect.translate(content.topLeft());
    place(upload_, cells_[0].rect, UploadCard::paintMargins());
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (TrackCard* card = cards_.value(tracks_[i].id))
            place(card, cells_[i + 1].rect, TrackCard::paintMargins());
    // Announced only on a real change, so a relayout that leaves the height alone does not set off
    // another layout pass.
    if (int(std::ceil(total)) != laidOutHeight_) {
        laidOutHeight_ = int(std::ceil(total));
        updateGeometry();
        emit contentHeightChanged();
    }
    revealVisible();
    update();
}

void CardGrid::revealVisible()
{
    QRect area = actions_.visibleArea ? actions_.visibleArea() : rect();
    // One area height is added above and below: a visible range of 0 to 600 becomes -600 to 1200,
    // so cards exist before they scroll into view. Cards scrolled away are kept.
    area.adjust(0, -area.height(), 0, area.height());
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const QRectF& cell = cells_[i + 1].rect;
        if (!cell.intersects(area) || cards_.contains(tracks_[i].id))
            continue;
        TrackCard* card = makeCard(tracks_[i]);
        place(card, cell, TrackCard::paintMargins());
        card->show();
    }
}

void CardGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (TrackCard* card : cards_)
        if (card->isVisible())
            card->paintGlow(painter);
}

// --- CardGridSlot

CardGridSlot::CardGridSlot(CardGrid* grid, QWidget* parent) : QWidget(parent), grid_(grid)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The slot covers the same place in the page as the grid's cells, so mouse events have to pass
    // through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(grid, &CardGrid::contentHeightChanged, this, &QWidget::updateGeometry);
}

int CardGridSlot::heightForWidth(int width) const { return grid_->contentHeightForWidth(width); }

void CardGridSlot::placeGrid()
{
    // geometry() is in the parent's coordinates, so grid and slot must share one parent. A slot
    // 800 wide gives a grid 844 wide, whose contents are 800 again.
    grid_->setGeometry(geometry().marginsAdded(CardGrid::bleed));
}
