#include "Screens/SetLists/AddRowList.h"

#include "Screens/Common/Reconcile.h"

#include <QEvent>
#include <QSet>

#include <algorithm>

namespace {

// What an add row measures: equal for two tracks, the measures of one serve the other.
bool sameTexts(const Track& a, const Track& b)
{
    return a.title == b.title && a.artist == b.artist && a.bpm == b.bpm && a.durationLabel() == b.durationLabel();
}

// Widths seen while a window is dragged wider or narrower are not asked again.
constexpr size_t layoutsKept = 8;

}  // namespace

AddRowList::AddRowList(Actions actions, qreal spacing, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), spacing_(spacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AddRowList::setTracks(const std::vector<Track>& tracks)
{
    QHash<QUuid, size_t> before;
    for (size_t i = 0; i < tracks_.size(); ++i)
        before.insert(tracks_[i].id, i);
    QSet<QUuid> shown;
    AddRow::Measurer measure;
    std::vector<Track> kept;
    std::vector<AddRow::Measures> measures;
    kept.reserve(tracks.size());
    measures.reserve(tracks.size());
    for (const Track& t : tracks) {
        if (shown.contains(t.id))
            continue;
        shown.insert(t.id);
        const auto old = before.constFind(t.id);
        const bool measured = old != before.constEnd() && sameTexts(tracks_[*old], t);
        measures.push_back(measured ? measures_[*old] : measure(t));
        kept.push_back(t);
        if (AddRow* row = rows_.value(t.id))
            row->setTrack(t);
    }
    dropUnshown(rows_, shown);
    // A name keystroke syncs the editor with the same candidates: nothing to lay out again.
    if (kept == tracks_)
        return;
    tracks_ = std::move(kept);
    measures_ = std::move(measures);
    layouts_.clear();
    updateGeometry();
    relayout();
}

const AddRowList::Layout& AddRowList::layoutAt(int width) const
{
    if (auto known = layouts_.find(width); known != layouts_.end())
        return known->second;
    if (layouts_.size() >= layoutsKept)
        layouts_.clear();
    Layout layout;
    layout.tops.reserve(tracks_.size());
    layout.heights.reserve(tracks_.size());
    int y = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (i > 0)
            y += int(spacing_);
        const int height = AddRow::heightFor(tracks_[i], measures_[i], width);
        layout.tops.push_back(y);
        layout.heights.push_back(height);
        y += height;
    }
    layout.height = y;
    return layouts_.emplace(width, std::move(layout)).first->second;
}

int AddRowList::heightForWidth(int width) const
{
    // Until the list is on screen and placed nothing sees its height, yet the stacks above ask for
    // it at the made-up widths of widgets not yet placed while a screen is built and shown, and
    // laying a thousand rows out costs milliseconds for each. Meanwhile every row counts as one
    // line; then the list lays out at the width it got and tells its column.
    if (!placed_)
        return oneLineHeight();
    return layoutAt(width).height;
}

int AddRowList::oneLineHeight() const
{
    if (tracks_.empty())
        return 0;
    const int row = AddRow::heightFor(Track{}, AddRow::Measures{}, QWIDGETSIZE_MAX);
    return int(tracks_.size()) * row + int(tracks_.size() - 1) * int(spacing_);
}

QRect AddRowList::rowRect(int index) const
{
    const Layout& layout = layoutAt(width());
    if (index < 0 || size_t(index) >= layout.tops.size())
        return {};
    return QRect(0, layout.tops[size_t(index)], width(), layout.heights[size_t(index)]);
}

void AddRowList::relayout()
{
    // A hidden list is laid out once it is shown and placed.
    if (!placed_)
        return;
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (AddRow* row = rows_.value(tracks_[i].id))
            row->setGeometry(rowRect(int(i)));
    const int height = heightForWidth(width());
    if (height != lastHeight_) {
        lastHeight_ = height;
        updateGeometry();
    }
    revealVisible();
}

AddRow* AddRowList::makeRow(const Track& track)
{
    const QUuid id = track.id;
    auto* row = new AddRow([this, id] {
        if (actions_.add)
            actions_.add(id);
    }, this);
    row->setTrack(track);
    rows_.insert(id, row);
    return row;
}

void AddRowList::revealVisible()
{
    if (!placed_ || tracks_.empty())
        return;
    QRect area = actions_.visibleArea ? actions_.visibleArea(this) : rect();
    area.adjust(0, -area.height(), 0, area.height());
    const Layout& layout = layoutAt(width());
    // The first row that starts at or above the area's top may reach into it.
    const auto after = std::upper_bound(layout.tops.begin(), layout.tops.end(), area.top());
    for (size_t i = size_t(std::max<long>(0, long(after - layout.tops.begin()) - 1));
         i < tracks_.size() && layout.tops[i] <= area.bottom(); ++i) {
        if (rows_.contains(tracks_[i].id))
            continue;
        AddRow* row = makeRow(tracks_[i]);
        row->setGeometry(rowRect(int(i)));
        row->show();
    }
}

bool AddRowList::event(QEvent* event)
{
    if (event->type() == QEvent::Show) {
        // Being shown comes before being placed: the columns above place their items as they are
        // shown, outermost last. The posted call runs once this pass is over and before the
        // paint, which is posted at a lower priority.
        QMetaObject::invokeMethod(this, [this] {
            if (!isVisible() || placed_)
                return;
            placed_ = true;
            updateGeometry();  // the column asks again, now for the real height
            relayout();
        }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Hide) {
        placed_ = false;
    }
    return QWidget::event(event);
}
