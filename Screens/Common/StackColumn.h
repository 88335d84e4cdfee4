#pragma once
// A vertical stack for the painted screens: its items top to bottom, a spacing between neighbours
// plus each item's own top margin, the whole padded and at most `maxWidth` wide, centred in the
// widget. An item spans the column's width, or keeps its preferred width when it is aligned to the
// leading edge. Heights follow widths (heightForWidth), so wrapped texts push what is below them
// down; hidden items take no room and no spacing.
//
// Qt's box layouts cap an item's width but cannot centre a capped column and still report the
// height of its wrapped items for a width; this does both, in a few lines. Items that change their
// size call updateGeometry(), which reaches this widget as a LayoutRequest.
//
// Main thread only.
#include <QHash>
#include <QMarginsF>
#include <QWidget>

#include <vector>

class StackColumn : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QWidget* widget = nullptr;
        qreal topMargin = 0;      // on top of the spacing
        bool fullWidth = true;    // false: the widget's preferred width, at the leading edge
    };

    StackColumn(QMarginsF padding, qreal spacing, qreal maxWidth = QWIDGETSIZE_MAX, QWidget* parent = nullptr);

    // The items in order; each widget becomes a child of this column and shows unless it was hidden
    // on purpose (hidden items take no room). Widgets that were items and are no longer are left to
    // their owner.
    void setItems(std::vector<Item> items);
    const std::vector<Item>& items() const { return items_; }

    // Measures and places the items again, for an owner that showed or hid one.
    void relayout()
    {
        heights_.clear();
        place();
    }

    // The column's content width inside a widget of `width`, and where it starts.
    qreal columnWidth(qreal width) const;
    qreal columnLeft(qreal width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    static int itemHeight(const QWidget* widget, int width);
    int itemWidth(const Item& item, int columnWidth) const;
    void place();

    QMarginsF padding_;
    qreal spacing_;
    qreal maxWidth_;
    std::vector<Item> items_;
    int lastHeight_ = -1;
    // Heights by width since the items last changed: the ancestors ask for the height several
    // times per pass, and a column of a thousand rows must not measure them each time. Cleared by
    // setItems, by a LayoutRequest (an item's updateGeometry) and when the column is shown (items
    // of a hidden column change without telling it).
    mutable QHash<int, int> heights_;
};
