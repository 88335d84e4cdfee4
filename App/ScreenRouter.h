#pragma once
// Keeps exactly one screen in its host for the current route.
//
// A route of another kind removes the old screen with all its view state and builds a fresh one;
// a route of the same kind keeps the screen and hands it the new track id (TrackScreen). There is
// no transition: the old screen goes at once from view. It is deleted later, from the event loop,
// because the route change often comes from inside it (a button's action that sends the user back
// to the library) and that code is still running when show() returns.
//
// show() is not re-entered: a route change made while it runs (by a screen's constructor, or by a
// screen handed a new id) is remembered and applied, the latest one only, once the current change
// has finished. A screen that is a LeavingScreen is told to leave() as it is taken out of view (or
// as the router goes with the window), while the model it reads is still there. Main thread only.
#include "Model/Route.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QStackedLayout;

class ScreenRouter {
public:
    // Builds the screen of a route; the router parents and owns it.
    using Factory = std::function<QWidget*(const Route&)>;

    ScreenRouter(QWidget* host, Factory factory);
    ~ScreenRouter();  // removes every screen, so owners can drop what screens read right after

    void show(const Route& route);
    QWidget* current() const { return current_; }
    int screensBuilt() const { return built_; }

private:
    void apply(const Route& route);
    // Takes `screen` out of view; the event loop deletes it once the code running inside it returns.
    void retire(QWidget* screen);

    QWidget* host_;
    QStackedLayout* layout_;
    Factory factory_;
    QPointer<QWidget> current_;
    std::optional<Route::Kind> kind_;
    int built_ = 0;
    bool showing_ = false;
    std::optional<Route> pending_;           // asked for while showing_
    std::vector<QPointer<QWidget>> retired_;  // out of view, deletion posted
};
