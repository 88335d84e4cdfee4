#pragma once
// Keeps exactly one screen in its host for the current route.
//
// A route of another kind removes the old screen with all its view state and builds a fresh one;
// a route of the same kind keeps the screen and hands it the new track id (TrackScreen). There is
// no transition: the old screen goes at once. Main thread only.
#include "Model/Route.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

class ScreenRouter {
public:
    // Builds the screen of a route; the router parents and owns it.
    using Factory = std::function<QWidget*(const Route&)>;

    ScreenRouter(QWidget* host, Factory factory);
    ~ScreenRouter();  // removes the screen, so owners can drop what screens read right after

    void show(const Route& route);
    QWidget* current() const { return current_; }
    int screensBuilt() const { return built_; }

private:
    QWidget* host_;
    QStackedLayout* layout_;
    Factory factory_;
    QPointer<QWidget> current_;
    std::optional<Route::Kind> kind_;
    int built_ = 0;
};
