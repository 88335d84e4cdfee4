#pragma once
// The whole content of the window: it makes and owns the window's one AppModel, paints the stage
// behind everything, and stacks the header, a 1-pt rule and the one screen of the current route.
//
// Main thread only. Route and search changes update the header and the screen in place; the widget
// tree is never rebuilt, so the search field keeps its focus and caret while typing switches screens.
#include "App/ScreenRouter.h"

#include <QWidget>

#include <memory>

class AppHeader;
class AppModel;

class RootView : public QWidget {
    Q_OBJECT
public:
    // `factory` builds each route's screen; by default makeScreen (App/Screens.h).
    explicit RootView(QWidget* parent = nullptr, ScreenRouter::Factory factory = {});
    ~RootView() override;

    AppModel& app() const { return *app_; }
    AppHeader* header() const { return header_; }
    ScreenRouter& router() { return *router_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void routeChanged();
    void searchChanged();

    std::unique_ptr<AppModel> app_;
    AppHeader* header_;
    std::unique_ptr<ScreenRouter> router_;
};

// The hairline under the header: 1 pt of ink at opacity 0.12 across the full width.
class Rule : public QWidget {
public:
    explicit Rule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};
