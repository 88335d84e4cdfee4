/*
 * Turns raw mouse events into hover changes, clicks and menu requests, each tested against
 * hitRect, so the margin around a card does not react. Subclasses supply the rectangle and the
 * reactions.
 */
#include "Screens/Library/TrackCell.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMouseEvent>

PointerCell::PointerCell(QWidget* parent) : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is down, and crossing the hit rectangle's
    // edge inside the widget would go unnoticed.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

void PointerCell::setHovering(bool hovering)
{
    if (hovering == hovering_)
        return;
    hovering_ = hovering;
    hoverChanged();
}

void PointerCell::enterEvent(QEnterEvent* event) { setHovering(hitRect().contains(event->position().toPoint())); }
void PointerCell::leaveEvent(QEvent*) { setHovering(false); }
void PointerCell::mouseMoveEvent(QMouseEvent* event) { setHovering(hitRect().contains(event->position().toPoint())); }

void PointerCell::mousePressEvent(QMouseEvent* event)
{
    // Any other button, or a press in the margin, clears the flag, so the release that follows is
    // no click.
    pressed_ = event->button() == Qt::LeftButton && hitRect().contains(event->position().toPoint());
    event->accept();
}

void PointerCell::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = pressed_ && event->button() == Qt::LeftButton && hitRect().contains(event->position().toPoint());
    pressed_ = false;
    // Last: the click may take the screen, and this cell with it, away.
    if (click)
        clicked();
}

void PointerCell::contextMenuEvent(QContextMenuEvent* event)
{
    if (onContextMenu && hitRect().contains(event->pos()))
        onContextMenu(event->globalPos());
    // Accepted even without a menu, so the event does not travel on to the parent.
    event->accept();
}

TrackCell::TrackCell(Track track, QWidget* parent) : PointerCell(parent), track_(std::move(track)) {}

void TrackCell::setTrack(const Track& track)
{
    if (track == track_)
        return;
    track_ = track;
    update();
}
