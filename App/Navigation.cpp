/*
 * Plain switches and one lookup tie routes, sections and titles together, with no state kept
 * between calls.
 */
#include "App/Navigation.h"

namespace Navigation {

QString rawValue(Screen screen)
{
    switch (screen) {
    case Screen::library: return QStringLiteral("LIBRARY");
    case Screen::setlists: return QStringLiteral("SET LISTS");
    case Screen::player: return QStringLiteral("PLAYER");
    case Screen::studio: return QStringLiteral("STUDIO");
    }
    // Reached only by a value outside the enumeration; it gives an empty title.
    return {};
}

std::optional<Screen> screenFromRawValue(const QString& text)
{
    // Searching through rawValue keeps both directions in step: "PLAYER" finds the player,
    // "Player" finds nothing.
    for (Screen screen : allScreens)
        if (rawValue(screen) == text)
            return screen;
    return std::nullopt;
}

Screen sectionOf(const Route& route)
{
    switch (route.kind) {
    case Route::Kind::processing:
    case Route::Kind::library: return Screen::library;
    case Route::Kind::player: return Screen::player;
    case Route::Kind::setlists: return Screen::setlists;
    case Route::Kind::studio: return Screen::studio;
    }
    return Screen::library;
}

bool searchSwitchesToLibrary(const Route& route, const QString& text)
{
    // Emptying the field leaves the user on the current section.
    return !text.isEmpty() && sectionOf(route) != Screen::library;
}

}  // namespace Navigation
