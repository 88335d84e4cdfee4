/*
 * Walks the items in the same way twice: heightForWidth() adds up their heights without moving
 * anything, and place() does the same sums and sets geometries. The two must stay in step, or the
 * reported height no longer fits what is placed. New items, a LayoutRequest and showing the column
 * clear the cached heights before placing; a resize places without clearing, since the cache is
 * keyed by width.
 */
#include "Screens/Common/StackColumn.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

StackColumn::StackColumn(QMarginsF padding, qreal spacing, qreal maxWidth, QWidget* parent)
    : QWidget(parent), padding_(padding), spacing_(spacing), maxWidth_(maxWidth)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StackColumn::setItems(std::vector<Item> items)
{
    for (const Item& item : items) {
        // New children of a shown column start hidden without being hidden on purpose: show them.
        QWidget* w = item.widget;
        // Read before setParent(), which hides the widget by itself and would blur the difference.
        const bool keptHidden = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (w->parentWidget() != this)
            w->setParent(this);  // hides it
        if (!keptHidden && w->isHidden())
            w->show();
    }
    items_ = std::move(items);
    heights_.clear();
    place();
}

qreal StackColumn::columnWidth(qreal width) const
{
    return std::max<qreal>(0, std::min(maxWidth_, width - padding_.left() - padding_.right()));
}

qreal StackColumn::columnLeft(qreal width) const
{
    // Half of the room that the cap leaves over goes to the left. With a width of 1000, side
    // paddings of 20 and a cap of 600, the room is 960 and the column starts at 20 + 180 = 200.
    const qreal room = width - padding_.left() - padding_.right();
    return padding_.left() + std::max<qreal>(0, (room - columnWidth(width)) / 2);
}

int StackColumn::itemHeight(const QWidget* widget, int width)
{
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

int StackColumn::itemWidth(const Item& item, int columnWidth) const
{
    return item.fullWidth ? columnWidth : std::min(columnWidth, item.widget->sizeHint().width());
}

int StackColumn::heightForWidth(int width) const
{
    if (auto known = heights_.constFind(width); known != heights_.constEnd())
        return *known;
    const int column = int(std::floor(columnWidth(width)));
    qreal y = padding_.top();
    bool first = true;
    for (const Item& item : items_) {
        if (item.widget->isHidden())
            continue;
        // The first visible item gets no spacing, but its top margin still counts. Paddings of 10,
        // a spacing of 8 and two items 20 and 30 high give 10 + 20 + 8 + 30 + 10 = 78.
        y += (first ? 0 : spacing_) + item.topMargin + itemHeight(item.widget, itemWidth(item, column));
        first = false;
    }
    const int height = int(std::ceil(y + padding_.bottom()));
    heights_.insert(width, height);
    return height;
}

QSize StackColumn::sizeHint() const
{
    const int width = maxWidth_ < QWIDGETSIZE_MAX ? int(maxWidth_ + padding_.left() + padding_.right()) : 800;
    return {width, heightForWidth(width)};
}

void StackColumn::place()
{
    // A hidden column is placed when it is shown: laying a thousand rows out at the default size
    // of a widget not yet in a window would measure every text for nothing.
    if (!isVisible())
        return;
    const int column = int(std::floor(columnWidth(width())));
    const qreal left = columnLeft(width());
    qreal y = padding_.top();
    bool first = true;
    for (const Item& item : items_) {
        if (item.widget->isHidden())
            continue;
        y += (first ? 0 : spacing_) + item.topMargin;
        const int w = itemWidth(item, column);
        const int h = itemHeight(item.widget, w);
        item.widget->setGeometry(int(std::round(left)), int(std::round(y)), w, h);
        y += h;
        first = false;
    }
    // The owner (a scroll area or an outer column) learns a new height from here.
    const int height = heightForWidth(width());
    // Starts at -1, so the first placement counts as a change; later ones that keep the height do
    // not trouble the owner.
    if (height != lastHeight_) {
        lastHeight_ = height;
        updateGeometry();
    }
}

bool StackColumn::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        heights_.clear();
        place();
        if (event->type() == QEvent::LayoutRequest)
            return true;
    }
    return QWidget::event(event);
}

void StackColumn::resizeEvent(QResizeEvent*) { place(); }
