#pragma once
// What the library's rows and cards share.
//
// PointerCell: a custom-painted cell that tracks the pointer over its hit rectangle (a card
// reserves a painting margin around it), calls clicked() for a left click released inside, and
// hands a secondary click to onContextMenu. TrackCell adds the track it shows (a copy, replaced in
// place by its container). A cell changes nothing in the model itself.
//
// Made and fed by the list or the grid on the main thread.
#include "Model/Track.h"

#include <QWidget>

#include <functional>

class PointerCell : public QWidget {
    Q_OBJECT
public:
    explicit PointerCell(QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    // Called with the global position of a secondary click; the container builds the menu.
    std::function<void(const QPoint& globalPos)> onContextMenu;

protected:
    virtual QRect hitRect() const { return rect(); }
    virtual void hoverChanged() { update(); }
    virtual void clicked() = 0;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovering(bool hovering);

    bool hovering_ = false;
    bool pressed_ = false;
};

class TrackCell : public PointerCell {
    Q_OBJECT
public:
    explicit TrackCell(Track track, QWidget* parent = nullptr);

    const Track& track() const { return track_; }
    // Takes the changed track and repaints only when something differs; the widget, its hover
    // and its place stay, so a progress report moves a bar and nothing else.
    void setTrack(const Track& track);

private:
    Track track_;
};
