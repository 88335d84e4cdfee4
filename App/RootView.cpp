/*
 * Joins header, model and screens in a loop. Header signals only call the model; the model's
 * change signals then update the header and the router, so a route set from elsewhere shows up in
 * the same way.
 */
#include "App/RootView.h"

#include "App/Header.h"
#include "App/Navigation.h"
#include "App/Screens.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"

#include <QPainter>
#include <QVBoxLayout>

Rule::Rule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void Rule::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::withOpacity(Theme::ink(), 0.12));
}

RootView::RootView(QWidget* parent, ScreenRouter::Factory factory)
    : QWidget(parent), app_(std::make_unique<AppModel>()), header_(new AppHeader(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(new Rule(this));
    auto* content = new QWidget(this);
    // The stretch gives the content all height left by the header and rule: 720 − 74 − 1 = 645 at
    // the minimum size.
    column->addWidget(content, 1);

    // The default factory uses app_, which the initialiser list has already made.
    if (!factory)
        factory = [this](const Route& route) { return makeScreen(route, *app_); };
    router_ = std::make_unique<ScreenRouter>(content, std::move(factory));

    connect(header_, &AppHeader::selected, this, [this](Screen section) { app_->select(section); });
    connect(header_, &AppHeader::searchEdited, this, [this](const QString& text) { app_->setSearch(text); });
    connect(app_.get(), &AppModel::routeChanged, this, &RootView::routeChanged);
    connect(app_.get(), &AppModel::searchChanged, this, &RootView::searchChanged);
    // The signals report changes only, so the starting search and route are shown by hand.
    header_->showSearch(app_->search());
    routeChanged();
}

RootView::~RootView()
{
    // Screens read the model while they go; remove them before the model.
    router_.reset();
}

void RootView::routeChanged()
{
    header_->setSection(Navigation::sectionOf(app_->route()));
    router_->show(app_->route());
}

void RootView::searchChanged()
{
    header_->showSearch(app_->search());
    // Typing "a" on the player changes the route to the library; clearing the field changes no
    // route.
    if (Navigation::searchSwitchesToLibrary(app_->route(), app_->search()))
        app_->setRoute(Route::library());
}

void RootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Theme::paintStage(painter, rect());
}
