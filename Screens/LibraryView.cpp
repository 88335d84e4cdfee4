/*
 * Connects the model and the stored settings to the widgets that show them, and user actions back
 * to the model. A change signal leads to refresh, which updates the counts and toolbar, makes sure
 * the chosen layout exists and then gives it the sorted tracks. Clicks, menu choices and drops
 * call the model, and the screen changes when the model reports back. The menu and the delete
 * dialog are opened without blocking, so their handlers hold copies of what they need.
 */
#include "Screens/LibraryView.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Model/Settings.h"
#include "Screens/Common/OverStage.h"
#include "Screens/Library/CardGrid.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/Library/DeleteConfirmation.h"
#include "Screens/Library/LibraryToolbar.h"
#include "Screens/Library/TitleBlock.h"
#include "Screens/Library/TrackList.h"

#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QString layoutKey = QStringLiteral("libraryLayout");
const QString sortKey = QStringLiteral("librarySort");

}  // namespace

// --- DropFrame

DropFrame::DropFrame(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void DropFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Centred on the screen's edge: the widget clips the outer half away.
    painter.setPen(QPen(Theme::accent(), lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()));
}

// --- LibraryView

LibraryView::LibraryView(AppModel& app, QWidget* parent)
    : QScrollArea(parent), app_(app), page_(new QWidget), title_(new TitleBlock(page_)),
      toolbar_(new LibraryToolbar({[this] { app_.pickAudio(); }, [this] { app_.pickFolder(); },
                                   [this] { clearQueue(); }},
                                  page_)),
      notice_(new TextLabel({Fonts::archivoFamily, 15}, Theme::tertiary(), Qt::AlignLeft, TextLabel::Lines::wrap,
                            page_)),
      frame_(new DropFrame(this))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAcceptDrops(true);
    // The viewport covers the scroll area and gets the drag events first; QAbstractScrollArea
    // passes them on to the handlers below.
    viewport()->setAcceptDrops(true);
    setStyleSheet(QString());

    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(20);
    column->addWidget(title_);
    column->addWidget(toolbar_);
    column->addWidget(notice_);
    // The stretch takes the spare height, so a short library stays at the top.
    column->addStretch(1);
    // This puts the page under the viewport, which must happen before the first refresh:
    // gridVisibleArea maps between the viewport and the grid and needs one to be an ancestor of
    // the other.
    setWidget(page_);
    showStageThrough(*this);

    connect(&app_, &AppModel::realTracksChanged, this, &LibraryView::refresh);
    connect(&app_, &AppModel::searchChanged, this, &LibraryView::refresh);
    connect(&app_, &AppModel::processingQueueChanged, this, &LibraryView::refresh);
    connect(&app_, &AppModel::importNoticeChanged, this, &LibraryView::showImportNotice);
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key == layoutKey || key == sortKey)
            refresh();
    });
    // The signals report only later changes, so the present state is read once here.
    showImportNotice();
    refresh();
}

LibraryView::~LibraryView() = default;

void LibraryView::showImportNotice()
{
    notice_->setText(app_.importNotice());
    // A hidden widget takes no room in a layout, so without a notice there is no gap under the
    // toolbar.
    notice_->setVisible(!app_.importNotice().isEmpty());
}

// A queued track gets Cancel Processing and Delete Track, a ready one Reprocess Tab and Delete
// Track, and a track in another state only Delete Track.
std::vector<LibraryView::MenuItem> LibraryView::menuItems(const Track& track)
{
    std::vector<MenuItem> items;
    if (track.state == Track::State::queued)
        items.push_back({MenuAction::cancelProcessing, QStringLiteral("Cancel Processing"), false});
    if (track.state == Track::State::ready)
        items.push_back({MenuAction::reprocessTab, QStringLiteral("Reprocess Tab"), false});
    items.push_back({MenuAction::deleteTrack, QStringLiteral("Delete Track"), true});
    return items;
}

std::vector<Track> LibraryView::sorted() const
{
    return LibrarySort::sorted(app_.filteredTracks(), Settings::shared().stringValue(sortKey));
}

// Any stored value other than "grid", a missing one included, means the list.
bool LibraryView::showsGrid() const { return Settings::shared().stringValue(layoutKey) == QLatin1String("grid"); }

void LibraryView::activate(const Track& track)
{
    if (track.state == Track::State::ready) {
        app_.open(track);
        return;
    }
    // Queue first, so the processing screen opens on a track that is already queued.
    app_.enqueueProcessing(track);
    app_.setRoute(Route::processing(track.id));
}

void LibraryView::showMenu(const Track& track, const QPoint& globalPos)
{
    // The menu deletes itself once closed, and menu_ is a QPointer, so it turns null by itself
    // when that happens.
    if (menu_)
        menu_->close();
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuItem& item : menuItems(track)) {
        QAction* action = menu_->addAction(item.text);
        // The action and the track are captured by value: popup() returns at once, and by the time
        // an item is chosen the loop's item and the caller's reference may be gone.
        connect(action, &QAction::triggered, this, [this, action = item.action, track] {
            runMenuAction(action, track);
        });
    }
    menu_->popup(globalPos);
}

void LibraryView::runMenuAction(MenuAction action, const Track& track)
{
    switch (action) {
    case MenuAction::cancelProcessing: app_.cancelQueued(track.id); break;
    case MenuAction::reprocessTab: app_.reprocessTranscription(track); break;
    case MenuAction::deleteTrack: setPendingDelete(track); break;
    }
}

void LibraryView::setPendingDelete(const Track& track)
{
    // Must come before pendingDelete_ is set. QDialog's reject emits finished at once, and the old
    // dialog's handler, still matching confirmation_, clears the pending track; in the other order
    // it would wipe the new request.
    if (confirmation_)
        confirmation_->reject();
    pendingDelete_ = track;
    auto* dialog = new DeleteConfirmation(track.title, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = dialog;
    const QUuid id = track.id;
    connect(dialog, &QDialog::finished, this, [this, dialog, id](int result) {
        if (confirmation_ != dialog)
            return;  // an older dialog replaced by a newer request
        // The request is cleared before the deletion, so code that reacts to the deletion finds
        // nothing pending.
        pendingDelete_.reset();
        confirmation_ = nullptr;
        if (result == QDialog::Accepted)
            app_.deleteTrack(id);
    });
    // Returns at once; the answer arrives through the finished handler.
    dialog->open();
}

void LibraryView::clearQueue()
{
    // A copy: each cancel changes the queue being walked.
    const std::deque<QUuid> waiting = app_.processingQueue();
    for (const QUuid& id : waiting)
        app_.cancelQueued(id);
}

// After the first call exactly one of grid_ and list_ is set. A call for the layout already shown
// does nothing, which is what lets the cells survive a refresh; a switch deletes the old layout
// before making the new one.
void LibraryView::showLayout(bool grid)
{
    auto* column = static_cast<QVBoxLayout*>(page_->layout());
    if (grid && !grid_) {
        delete list_;
        list_ = nullptr;
        grid_ = new CardGrid({[this](const Track& t) { activate(t); },
                              [this](const Track& t, const QPoint& p) { showMenu(t, p); },
                              [this] { app_.pickAudio(); }, [this] { return gridVisibleArea(); }},
                             page_);
        gridSlot_ = new CardGridSlot(grid_, page_);
        // The slot goes right after the notice: with title, toolbar and notice at 0 to 2 it gets
        // index 3, and the stretch moves to 4.
        column->insertWidget(column->indexOf(notice_) + 1, gridSlot_);
        // Only the slot is put in the layout, so the grid has to be shown explicitly; a child
        // added to a visible parent stays hidden otherwise. Raising it keeps it above the slot.
        grid_->show();
        grid_->raise();
    } else if (!grid && !list_) {
        delete gridSlot_;
        gridSlot_ = nullptr;
        delete grid_;
        grid_ = nullptr;
        list_ = new TrackList({[this](const Track& t) { activate(t); },
                               [this](const Track& t, const QPoint& p) { showMenu(t, p); },
                               [this] { app_.pickAudio(); }},
                              page_);
        column->insertWidget(column->indexOf(notice_) + 1, list_);
    }
}

void LibraryView::refresh()
{
    title_->setCounts(app_.realTracks().size(), app_.processingQueue().size());
    toolbar_->sync(Settings::shared().stringValue(sortKey), Settings::shared().stringValue(layoutKey),
                   app_.processingQueue().empty());
    // Comes before the tracks are handed over, since it creates the widget that takes them; the
    // else branch below relies on list_ being set.
    showLayout(showsGrid());
    const std::vector<Track> tracks = sorted();
    if (grid_)
        grid_->setTracks(tracks);
    else
        list_->setTracks(tracks, app_.search());
}

// The viewport's rectangle in the grid's coordinates. If the grid starts 200 down the page and the
// page is scrolled by 500, the area begins at y 300; unscrolled it begins at -200, above the grid.
QRect LibraryView::gridVisibleArea() const
{
    if (!grid_)
        return {};
    return QRect(grid_->mapFrom(viewport(), QPoint(0, 0)), viewport()->size());
}

void LibraryView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The frame is a child of the view, not of the page, so it stays in place while the page
    // scrolls and has to be resized by hand.
    frame_->setGeometry(rect());
    frame_->raise();
}

void LibraryView::scrollContentsBy(int dx, int dy)
{
    // The base call moves the page; only then does gridVisibleArea give the new position to the
    // grid.
    QScrollArea::scrollContentsBy(dx, dy);
    if (grid_)
        grid_->revealVisible();
}

void LibraryView::setDropTargeted(bool targeted)
{
    dropTargeted_ = targeted;
    frame_->setVisible(targeted);
    if (targeted)
        frame_->raise();
}

void LibraryView::dragEnterEvent(QDragEnterEvent* event)
{
    // Anything that carries URLs shows the frame, even what the drop will refuse.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    setDropTargeted(true);
    event->acceptProposedAction();
}

void LibraryView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void LibraryView::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void LibraryView::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the frame has to be hidden here as well.
    setDropTargeted(false);
    // The drop is accepted only if the model took it, so the source learns of a refusal.
    const bool taken = event->mimeData()->hasUrls() && app_.handleDrop(event->mimeData()->urls());
    if (taken)
        event->acceptProposedAction();
    else
        event->ignore();
}
