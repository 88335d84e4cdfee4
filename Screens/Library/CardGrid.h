#pragma once
// The grid layout: the upload card, then one TrackCard per track in the given order, in equal
// columns of at least 260 pt with 18 pt between columns and rows. Each grid row is as tall as its
// tallest cell and shorter cells are centred in it.
//
// Card heights come from TrackCard::heightFor without making the widget, so the grid knows its
// whole layout at once and makes a card only when its cell comes near the visible area
// (revealVisible). setTracks reconciles cards by track id like the list. The grid paints the
// hovered cards' glows behind them, since a glow spreads over the neighbouring cells.
//
// A hovered card lifts 3 pt and glows 18 pt around itself, and Qt clips every widget to its
// parent, so the grid widget reaches `bleed` beyond its place in the page (its contents margins):
// the cells lie in contentsRect(), and CardGridSlot holds the place in the page's layout.
//
// Made and fed by LibraryView on the main thread.
#include "Model/Track.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

class TrackCard;
class UploadCard;

class CardGrid : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const Track&)> activate;                    // onOpen and onProcess
        std::function<void(const Track&, const QPoint& global)> menu;  // a card's secondary click
        std::function<void()> pickAudio;                                // the upload card
        std::function<QRect()> visibleArea;                             // in grid coordinates
    };
    CardGrid(Actions actions, QWidget* parent = nullptr);

    static constexpr QMargins bleed{22, 20, 22, 22};
    static constexpr qreal minimumColumnWidth = 260;
    static constexpr qreal spacing = 18;
    static int columnCount(qreal width);
    static qreal columnWidth(qreal width);

    void setTracks(const std::vector<Track>& tracks);
    // Makes the cards whose cells lie within a screen's height of the visible area.
    void revealVisible();

    UploadCard* uploadCard() const { return upload_; }
    TrackCard* card(const QUuid& id) const { return cards_.value(id); }
    int cardsMade() const { return int(cards_.size()); }
    // The cell of item `index` (0 is the upload card) in grid coordinates.
    QRectF cellRect(int index) const;

    // The height of the cells' area when it is `contentWidth` wide.
    int contentHeightForWidth(int contentWidth) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {800, heightForWidth(800)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

signals:
    void contentHeightChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    struct Cell {
        QRectF rect;  // the cell's slot: column width by the card's own height, centred in its row
    };
    std::vector<Cell> layoutAt(qreal width, qreal* totalHeight) const;
    void relayout();
    void place(QWidget* widget, const QRectF& cell, const QMargins& margins);
    TrackCard* makeCard(const Track& track);

    Actions actions_;
    UploadCard* upload_;
    std::vector<Track> tracks_;
    QHash<QUuid, TrackCard*> cards_;
    std::vector<Cell> cells_;
    int laidOutHeight_ = 0;
    struct HeightCache {
        int width = -1;
        int height = 0;
    };
    mutable HeightCache heightCache_;
};

// The grid's place in the page's layout: as tall as the cells at its width. It puts the grid over
// itself, `CardGrid::bleed` wider on every side; the page's margins and spacing leave that room.
class CardGridSlot : public QWidget {
    Q_OBJECT
public:
    CardGridSlot(CardGrid* grid, QWidget* parent);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {800, heightForWidth(800)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void moveEvent(QMoveEvent*) override { placeGrid(); }
    void resizeEvent(QResizeEvent*) override { placeGrid(); }

private:
    void placeGrid();
    CardGrid* grid_;
};
