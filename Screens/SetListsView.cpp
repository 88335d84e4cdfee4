/*
 * Builds one scrolling page of heading, description and the two columns, and wires it to AppModel.
 * A click in the rail only calls the model; the model's change signals then lead to refresh(),
 * which syncs the rail and the editor, so the callbacks here update no widget themselves.
 * Scrolling takes a shorter path, straight to the editor, without a sync. The static helpers work
 * from their arguments alone.
 */
#include "Screens/SetListsView.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Screens/Common/OverStage.h"
#include "Screens/Common/StackColumn.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/SetLists/SetListEditor.h"
#include "Screens/SetLists/SetListRail.h"

#include <QEvent>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

constexpr int columnsSpacing = 22;

// The rail at its fixed width beside the editor, which takes the rest; both aligned to the top,
// as tall as the taller of the two.
class Columns : public QWidget {
public:
    Columns(SetListRail* rail, SetListEditor* editor, QWidget* parent) : QWidget(parent), rail_(rail), editor_(editor)
    {
        // Both widgets exist before this one, so they are adopted here: Qt deletes them with it,
        // and their geometry is relative to it.
        rail->setParent(this);
        editor->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return std::max(rail_->heightForWidth(SetListRail::railWidth), editor_->heightForWidth(editorWidth(width)));
    }
    QSize sizeHint() const override { return {1000, heightForWidth(1000)}; }

protected:
    bool event(QEvent* event) override
    {
        // With no QLayout here, a child's updateGeometry() arrives as a LayoutRequest. Unhandled,
        // a rail or editor that grew would keep its old height until the next resize.
        if (event->type() == QEvent::LayoutRequest) {
            place();
            return true;
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Clamped so that a width smaller than the rail plus the gap gives the editor 0, not a
    // negative width.
    static int editorWidth(int width) { return std::max(0, width - SetListRail::railWidth - columnsSpacing); }

    void place()
    {
        rail_->setGeometry(0, 0, SetListRail::railWidth, rail_->heightForWidth(SetListRail::railWidth));
        const int editor = editorWidth(width());
        editor_->setGeometry(SetListRail::railWidth + columnsSpacing, 0, editor, editor_->heightForWidth(editor));
        const int height = heightForWidth(width());
        // updateGeometry() makes the parent lay out again, which can lead back here; reporting
        // only a changed height ends that loop.
        if (height != lastHeight_) {
            lastHeight_ = height;
            updateGeometry();
        }
    }

    SetListRail* rail_;
    SetListEditor* editor_;
    int lastHeight_ = -1;
};

}  // namespace

const QString SetListsView::title = QStringLiteral("SET LISTS");
const QString SetListsView::subtitle =
    QStringLiteral("Chain songs into one continuous practice run — each song rolls straight into the next");

SetListsView::SetListsView(AppModel& app, QWidget* parent)
    : QScrollArea(parent), app_(app), page_(new StackColumn(QMarginsF(30, 26, 30, 26), 6))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The page is resized to the viewport's width, so its content wraps and never scrolls
    // sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);

    auto* heading = new TextLabel({Fonts::antonFamily, 60}, Theme::ink(), Qt::AlignLeft, TextLabel::Lines::wrap, page_);
    heading->setText(title);
    auto* description = new TextLabel({Fonts::archivoFamily, 16.25}, Theme::withOpacity(Theme::ink(), 0.62),
                                      Qt::AlignLeft, TextLabel::Lines::wrap, page_);
    description->setText(subtitle);
    // Playing looks the set up by its id at the click, so an id that the model no longer knows
    // does nothing.
    rail_ = new SetListRail({[this](const QUuid& id) { app_.setEditSetId(id); },
                             [this](const QUuid& id) {
                                 if (auto set = app_.setlist(id))
                                     app_.playSetlist(*set);
                             },
                             [this] { app_.newSetlist(); }});
    // Gives the viewport in the widget's own coordinates: a widget whose top is 300 px above the
    // viewport's gets a rectangle starting at y = 300. mapFrom() needs the viewport as an
    // ancestor, which holds only after setWidget() below.
    editor_ = new SetListEditor(app_, [this](const QWidget* widget) {
        return QRect(widget->mapFrom(viewport(), QPoint(0, 0)), viewport()->size());
    });
    auto* columns = new Columns(rail_, editor_, page_);
    page_->setItems({{heading}, {description}, {columns, 18}});
    setWidget(page_);
    showStageThrough(*this);

    connect(&app_, &AppModel::setlistsChanged, this, &SetListsView::refresh);
    connect(&app_, &AppModel::editSetIdChanged, this, &SetListsView::refresh);
    connect(&app_, &AppModel::realTracksChanged, this, &SetListsView::refresh);
    // The connections report later changes only, so the first fill is done by hand.
    refresh();
}

SetListsView::~SetListsView() = default;

QString SetListsView::metaLine(const std::optional<Track>& track)
{
    if (!track)
        return {};
    // Joining a list puts the separator only between parts that exist. The cast cuts a fraction
    // off instead of rounding it.
    QStringList parts;
    if (track->bpm)
        parts << QStringLiteral("%1 BPM").arg(qlonglong(*track->bpm));
    if (auto duration = track->durationLabel())
        parts << *duration;
    return parts.join(QStringLiteral(" · "));
}

QString SetListsView::badgeText(int index) { return QStringLiteral("%1").arg(index + 1, 2, 10, QLatin1Char('0')); }

std::vector<Track> SetListsView::candidates(const std::vector<Track>& tracks, const SetList& set)
{
    // Hashing the ids once spares a walk through the set's songs for every track.
    const QSet<QUuid> inSet(set.songs.begin(), set.songs.end());
    std::vector<Track> found;
    std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(found), [&](const Track& t) {
        return t.state == Track::State::ready && !inSet.contains(t.id);
    });
    return found;
}

void SetListsView::scrollContentsBy(int dx, int dy)
{
    // The base class moves the page first, so the editor then measures the visible area at its new
    // position.
    QScrollArea::scrollContentsBy(dx, dy);
    editor_->revealVisible();
}

void SetListsView::refresh()
{
    rail_->sync(app_.setlists(), app_.editSetId(), [this](const SetList& set) { return app_.setMeta(set); });
    editor_->sync();
}
