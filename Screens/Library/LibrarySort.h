#pragma once
// The library's five orders and the sorted track sequence that the list and the grid show.
// Pure functions of the tracks and the stored text; main thread (the name order follows the locale).
#include "Model/Track.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace LibrarySort {

enum class Order { recent, title, artist, bpm, level };

inline constexpr std::array<Order, 5> allOrders{Order::recent, Order::title, Order::artist, Order::bpm,
                                                 Order::level};

// The raw value: the picker's text and the stored "librarySort" text.
QString rawValue(Order order);
// Exact, case-sensitive match of one raw value; anything else (empty text included) is none.
std::optional<Order> fromRawValue(const QString& raw);

// `matching` (the search's result, in library order) in the order the stored text names. An
// unknown text and "Recently added" reverse it; the other orders sort stably, so ties keep library
// order; a missing BPM or difficulty sorts last.
std::vector<Track> sorted(std::vector<Track> matching, const QString& storedSort);

}  // namespace LibrarySort
