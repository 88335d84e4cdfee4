#pragma once
// The header's sections as the user sees them, and the rules that tie them to routes.
// Pure functions; main thread or tests.
#include "Model/Route.h"

#include <QString>

#include <array>
#include <optional>

namespace Navigation {

// Every section in the header's order.
inline constexpr std::array<Screen, 4> allScreens{Screen::library, Screen::setlists, Screen::player, Screen::studio};

// The section's raw value, also the pill's title: "LIBRARY", "SET LISTS", "PLAYER", "STUDIO".
QString rawValue(Screen screen);

// The section whose raw value is exactly `text` (case-sensitive, no trimming), else none.
std::optional<Screen> screenFromRawValue(const QString& text);

// The section the header highlights for a route; a processing screen belongs to the library.
Screen sectionOf(const Route& route);

// Whether a change of the search text to `text` on `route` switches to the library: only a
// non-empty text typed while another section than the library shows.
bool searchSwitchesToLibrary(const Route& route, const QString& text);

}  // namespace Navigation
