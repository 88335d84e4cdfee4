/*
 * Swaps child widgets in the host's stacked layout as routes arrive. show() passes routes one at a
 * time to apply(), which keeps the current widget or has the factory build another, and retire()
 * takes out the one replaced. Widgets are held as QPointers, so one deleted elsewhere reads as
 * null.
 */
#include "App/ScreenRouter.h"

#include "Screens/Common/TrackScreen.h"

#include <QStackedLayout>

ScreenRouter::ScreenRouter(QWidget* host, Factory factory)
    : host_(host), layout_(new QStackedLayout(host)), factory_(std::move(factory))
{
    layout_->setContentsMargins(0, 0, 0, 0);
}

ScreenRouter::~ScreenRouter()
{
    // Screens whose deletion is still posted go now too: they may read what the owner drops next.
    for (const QPointer<QWidget>& screen : retired_)
        delete screen.data();
    if (auto* leaving = dynamic_cast<LeavingScreen*>(current_.data()))
        leaving->leave();
    delete current_.data();
}

void ScreenRouter::show(const Route& route)
{
    if (showing_) {
        pending_ = route;
        return;
    }
    showing_ = true;
    std::optional<Route> next = route;
    while (next) {
        apply(*next);
        // Taking the route empties pending_ before the next pass: if B and then C arrive while A
        // is applied, only C follows.
        next = std::exchange(pending_, std::nullopt);
    }
    showing_ = false;
}

void ScreenRouter::apply(const Route& route)
{
    if (current_ && kind_ == route.kind) {
        if (auto* screen = dynamic_cast<TrackScreen*>(current_.data()))
            screen->showTrack(route.track);
        return;
    }
    QWidget* fresh = factory_(route);
    fresh->setParent(host_);
    ++built_;
    layout_->addWidget(fresh);
    layout_->setCurrentWidget(fresh);
    if (current_)
        retire(current_);
    current_ = fresh;
    kind_ = route.kind;
}

void ScreenRouter::retire(QWidget* screen)
{
    if (auto* leaving = dynamic_cast<LeavingScreen*>(screen))
        leaving->leave();
    layout_->removeWidget(screen);
    screen->hide();
    // Entries the event loop has already deleted are dropped, so the list doesn't grow with each
    // change.
    std::erase_if(retired_, [](const QPointer<QWidget>& gone) { return gone.isNull(); });
    retired_.emplace_back(screen);
    screen->deleteLater();  // its view state goes with it
}
