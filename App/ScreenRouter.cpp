#include "App/ScreenRouter.h"

#include "App/TrackScreen.h"

#include <QStackedLayout>

ScreenRouter::ScreenRouter(QWidget* host, Factory factory)
    : host_(host), layout_(new QStackedLayout(host)), factory_(std::move(factory))
{
    layout_->setContentsMargins(0, 0, 0, 0);
}

ScreenRouter::~ScreenRouter() { delete current_.data(); }

void ScreenRouter::show(const Route& route)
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
    if (current_) {
        layout_->removeWidget(current_);
        delete current_.data();  // its view state goes with it
    }
    current_ = fresh;
    kind_ = route.kind;
}
