#pragma once
// The screen the root view shows for each route. Main thread only.
#include "Model/Route.h"

#include <QWidget>

class AppModel;

// Builds the screen of `route` for the window's model.
QWidget* makeScreen(const Route& route, AppModel& app);
