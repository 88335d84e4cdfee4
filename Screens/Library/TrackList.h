#pragma once
// The list layout: a panel with the column headings, a divider, then one TrackRow and a divider
// per track in the given order, or, with no track to show, the empty-state button (a message that
// opens the file picker, disabled while a search is typed). The panel paints its own background
// and outline.
//
// Made and fed by LibraryView on the main thread. Every row is built at once (no lazy rows), and
// setTracks reconciles rows by track id: a kept row takes the new track and moves to its new
// place, so a progress report rebuilds nothing and hover survives.
#include "Model/Track.h"

#include <QAbstractButton>
#include <QHash>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

class TrackRow;

// The list's empty state: its message alone, without chrome, at least 120 pt high.
class EmptyStateButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit EmptyStateButton(QWidget* parent = nullptr);
    static constexpr int minimumHeight = 120;
    // The message for the search text as typed (not trimmed).
    static QString message(const QString& search);

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class TrackList : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const Track&)> activate;                       // a row's click
        std::function<void(const Track&, const QPoint& global)> menu;     // a row's secondary click
        std::function<void()> pickAudio;                                   // the empty state's click
    };
    TrackList(Actions actions, QWidget* parent = nullptr);

    static constexpr int headerHeight = 44;
    void setTracks(const std::vector<Track>& tracks, const QString& search);

    // The row showing `id`, if any; tests and the benchmark reach rows through it.
    TrackRow* row(const QUuid& id) const { return rows_.value(id); }
    const std::vector<TrackRow*>& rowsInOrder() const { return order_; }
    EmptyStateButton* emptyState() const { return empty_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return contentHeight(); }
    QSize sizeHint() const override { return {800, contentHeight()}; }
    QSize minimumSizeHint() const override { return {0, contentHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int contentHeight() const;
    void placeChildren();

    Actions actions_;
    QHash<QUuid, TrackRow*> rows_;
    std::vector<TrackRow*> order_;
    EmptyStateButton* empty_;
};
