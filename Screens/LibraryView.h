#pragma once
// The library screen: the title block with the counts, the toolbar, a line about imports that
// failed (shown only then), and the tracks that match the header's search as a list (TrackList)
// or a grid of cards (CardGrid), in the stored order. The whole screen takes dropped songs and
// folders, and it owns the delete confirmation that the track menu asks for.
//
// The screen keeps no library data: on every change of the model's tracks, search or queue, or of
// a stored setting, it sorts the model's tracks again and hands them to the list or the grid,
// which reconcile their cells by track id (nothing is rebuilt, so scroll, hover and an open menu
// survive a progress report).
//
// Made by makeScreen (App/Screens.cpp) for the library route; main thread only.
#include "Model/Track.h"
#include "Screens/Library/DeleteConfirmation.h"
#include "Screens/Library/LibrarySort.h"

#include <QMenu>
#include <QPointer>
#include <QScrollArea>

#include <optional>
#include <vector>

class AppModel;
class CardGrid;
class CardGridSlot;
class LibraryToolbar;
class TextLabel;
class TitleBlock;
class TrackList;

// The 3-pt accent frame shown while a drag hovers over the screen; lets every mouse event through.
class DropFrame : public QWidget {
    Q_OBJECT
public:
    explicit DropFrame(QWidget* parent);
    static constexpr qreal lineWidth = 3;

protected:
    void paintEvent(QPaintEvent*) override;
};

class LibraryView : public QScrollArea {
    Q_OBJECT
public:
    explicit LibraryView(AppModel& app, QWidget* parent = nullptr);
    ~LibraryView() override;

    using Sort = LibrarySort::Order;

    // The context menu's items for a track, in order; a pure function of its state.
    enum class MenuAction { cancelProcessing, reprocessTab, deleteTrack };
    struct MenuItem {
        MenuAction action;
        QString text;
        bool destructive;
        bool operator==(const MenuItem&) const = default;
    };
    static std::vector<MenuItem> menuItems(const Track& track);

    // The tracks the list or grid shows now: the search's matches in the stored order.
    std::vector<Track> sorted() const;
    bool showsGrid() const;

    // A cell's click: a ready track opens in the player; any other is queued (if unprocessed)
    // and then its processing screen opens.
    void activate(const Track& track);
    // Opens the track's context menu at `globalPos` (built from this track, now).
    void showMenu(const Track& track, const QPoint& globalPos);
    // Runs one menu action on the track.
    void runMenuAction(MenuAction action, const Track& track);
    // Sets the pending deletion, which opens the confirmation.
    void setPendingDelete(const Track& track);
    const std::optional<Track>& pendingDelete() const { return pendingDelete_; }
    void clearQueue();

    bool dropTargeted() const { return dropTargeted_; }

    // Parts, for tests and the benchmark.
    TitleBlock* titleBlock() const { return title_; }
    LibraryToolbar* toolbar() const { return toolbar_; }
    TrackList* list() const { return list_; }
    CardGrid* grid() const { return grid_; }
    DropFrame* dropFrame() const { return frame_; }
    TextLabel* importNotice() const { return notice_; }
    QMenu* openMenu() const { return menu_; }
    DeleteConfirmation* confirmation() const { return confirmation_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void refresh();
    void showImportNotice();
    void showLayout(bool grid);
    void setDropTargeted(bool targeted);
    QRect gridVisibleArea() const;

    AppModel& app_;
    QWidget* page_;
    TitleBlock* title_;
    LibraryToolbar* toolbar_;
    TextLabel* notice_;  // imports that failed since the user last added songs; hidden when none
    TrackList* list_ = nullptr;
    CardGrid* grid_ = nullptr;
    CardGridSlot* gridSlot_ = nullptr;
    DropFrame* frame_;
    QPointer<QMenu> menu_;
    QPointer<DeleteConfirmation> confirmation_;
    std::optional<Track> pendingDelete_;
    bool dropTargeted_ = false;
};
