/*
 * Provides the library's toolbar and two controls it draws itself, the add button and the
 * segmented switch. Choices travel one way: a user's pick of sort or layout is written to
 * Settings, and sync() brings stored values back into the controls without writing them again. The
 * add and clear buttons call the host's callbacks instead.
 */
#include "Screens/Library/LibraryToolbar.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Model/Settings.h"
#include "Screens/Library/LibrarySort.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

#include <cmath>

namespace {

TextStyle addSongsStyle() { return {Fonts::antonFamily, 18.75, QFont::Normal, 1.5}; }
TextStyle segmentStyle() { return {Fonts::archivoFamily, 13.75, QFont::Bold}; }
const QString addSongsTitle = QStringLiteral("+ ADD SONGS");
// In the order of the titles given to the segmented control: the index of a segment selects the
// stored text, and sync() turns the text back into an index. Reordering one list means reordering
// the other.
const QStringList layoutValues{QStringLiteral("list"), QStringLiteral("grid")};

}  // namespace

// --- AddSongsButton

AddSongsButton::AddSongsButton(QWidget* parent) : QAbstractButton(parent)
{
    setText(addSongsTitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize AddSongsButton::sizeHint() const
{
    const TextStyle style = addSongsStyle();
    // 20 on each side of the text, the same inset paintEvent() uses, and never less than 48 high.
    return {int(std::ceil(style.width(text()) + 2 * 20)), std::max(48, int(std::ceil(style.lineHeight())))};
}

void AddSongsButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent());
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    addSongsStyle().draw(painter, QRectF(rect()).adjusted(20, 0, -20, 0), Qt::AlignCenter, text(), Theme::accentInk());
}

// --- SegmentedControl

SegmentedControl::SegmentedControl(QStringList titles, QWidget* parent) : QWidget(parent), titles_(std::move(titles))
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
}

// Changes the highlight without emitting activated, which is what lets sync() call it without
// storing anything. An index of -1 highlights no segment.
void SegmentedControl::setSelected(int index)
{
    if (index == selected_)
        return;
    selected_ = index;
    update();
}

QRect SegmentedControl::segmentRect(int index) const
{
    const int n = int(titles_.size());
    // Each right edge is computed like the next segment's left edge, so rounding leaves neither
    // gap nor overlap: width 141 with two segments gives 0 to 70 and 70 to 141.
    const int left = width() * index / n;
    const int right = width() * (index + 1) / n;
    return QRect(left, 0, right - left, height());
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside all segments does nothing. The highlight moves before the signal goes out,
    // so a receiver already sees the new state, and the signal comes even for the segment that was
    // selected before.
    for (int i = 0; i < titles_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) {
            setSelected(i);
            emit activated(i);
            return;
        }
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TextStyle style = segmentStyle();
    for (int i = 0; i < titles_.size(); ++i) {
        const QRectF segment = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == selected_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::withOpacity(Theme::ink(), 0.16));
            painter.drawRoundedRect(segment, 4, 4);
        }
        style.draw(painter, segment, Qt::AlignCenter, titles_[i],
                   i == selected_ ? Theme::ink() : Theme::withOpacity(Theme::ink(), 0.62));
    }
    strokeRoundedRect(painter, rect(), 6, Theme::withOpacity(Theme::ink(), 0.25));
}

// --- LibraryToolbar

LibraryToolbar::LibraryToolbar(Actions actions, QWidget* parent)
    : QWidget(parent),
      addSongs_(new AddSongsButton(this)),
      addFolder_(new OutlineButton(QStringLiteral("ADD A FOLDER"), actions.addFolder, this)),
      clearQueue_(new OutlineButton(QStringLiteral("CLEAR QUEUE"), actions.clearQueue, this)),
      sort_(new QComboBox(this)),
      layout_(new SegmentedControl({QStringLiteral("List"), QStringLiteral("Grid")}, this))
{
    // The callback is copied into the lambda because the actions parameter is gone when the
    // constructor returns.
    connect(addSongs_, &QAbstractButton::clicked, this, [add = actions.addSongs] {
        if (add)
            add();
    });

    auto* sortBox = new QWidget(this);
    sortBox->setFixedWidth(230);
    auto* sortRow = new QHBoxLayout(sortBox);
    sortRow->setContentsMargins(0, 0, 0, 0);
    sortRow->setSpacing(8);
    auto* sortLabel = new QLabel(QStringLiteral("Sort"), sortBox);
    sortLabel->setTextFormat(Qt::PlainText);
    sortRow->addWidget(sortLabel);
    sortRow->addWidget(sort_, 1);
    // The raw value serves as both the shown text and the item data; the data is what gets stored
    // and what sync() searches for.
    for (LibrarySort::Order order : LibrarySort::allOrders)
        sort_->addItem(LibrarySort::rawValue(order), LibrarySort::rawValue(order));
    sort_->setAccessibleName(QStringLiteral("Sort"));
    // Only a choice by the user stores; a programmatic sync never does.
    connect(sort_, &QComboBox::activated, this, [this](int index) {
        Settings::shared().setValue(QStringLiteral("librarySort"), sort_->itemData(index).toString());
    });

    layout_->setFixedWidth(140);
    layout_->setAccessibleName(QStringLiteral("View"));
    connect(layout_, &SegmentedControl::activated, this, [](int index) {
        Settings::shared().setValue(QStringLiteral("libraryLayout"), layoutValues[index]);
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(addSongs_);
    row->addWidget(addFolder_);
    row->addWidget(clearQueue_);
    row->addStretch(1);
    row->addWidget(sortBox);
    row->addWidget(layout_);
    // Stays hidden until sync() reports a queue that is not empty.
    clearQueue_->hide();
}

// Shows the stored state; the texts are matched exactly, and one that matches nothing leaves its
// control with no selection.
void LibraryToolbar::sync(const QString& storedSort, const QString& storedLayout, bool queueEmpty)
{
    {
        // Keeps listeners of the combo box from taking this index change for a choice; the block
        // ends with the inner scope.
        const QSignalBlocker blocker(sort_);
        sort_->setCurrentIndex(sort_->findData(storedSort));  // -1 (none) for an unknown text
    }
    layout_->setSelected(int(layoutValues.indexOf(storedLayout)));
    clearQueue_->setVisible(!queueEmpty);
}
