#pragma once
// Where the window is, and the header's four sections.
#include <QUuid>

#include <optional>

struct Route {
    enum class Kind { processing, player, library, setlists, studio };

    Kind kind = Kind::library;
    std::optional<QUuid> track;  // the track of `processing` (always) or `player` (when one is open)

    static Route processing(const QUuid& id) { return {Kind::processing, id}; }
    static Route player(std::optional<QUuid> id = std::nullopt) { return {Kind::player, id}; }
    static Route library() { return {Kind::library, std::nullopt}; }
    static Route setlists() { return {Kind::setlists, std::nullopt}; }
    static Route studio() { return {Kind::studio, std::nullopt}; }

    bool operator==(const Route&) const = default;
};

// The header's sections; the processing route shows as `library`.
enum class Screen { library, setlists, player, studio };
