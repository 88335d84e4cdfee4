#include "Screens/Library/LibrarySort.h"

#include <QCollator>

#include <algorithm>

namespace LibrarySort {

QString rawValue(Order order)
{
    switch (order) {
    case Order::recent: return QStringLiteral("Recently added");
    case Order::title: return QStringLiteral("Title");
    case Order::artist: return QStringLiteral("Artist");
    case Order::bpm: return QStringLiteral("BPM");
    case Order::level: return QStringLiteral("Difficulty");
    }
    return {};
}

std::optional<Order> fromRawValue(const QString& raw)
{
    for (Order order : allOrders)
        if (rawValue(order) == raw)
            return order;
    return std::nullopt;
}

namespace {

// Names ordered the way a file manager orders them: the user's locale, case ignored, digit runs
// compared by value ("Song 2" before "Song 10").
QCollator nameCollator()
{
    QCollator collator;  // the default locale: the user's
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

template <typename Key>
void sortByOptional(std::vector<Track>& tracks, Key key)
{
    std::stable_sort(tracks.begin(), tracks.end(), [&](const Track& a, const Track& b) {
        const auto& x = key(a);
        const auto& y = key(b);
        return x && (!y || *x < *y);
    });
}

}  // namespace

std::vector<Track> sorted(std::vector<Track> matching, const QString& storedSort)
{
    const Order order = fromRawValue(storedSort).value_or(Order::recent);
    switch (order) {
    case Order::recent:
        std::reverse(matching.begin(), matching.end());
        break;
    case Order::title:
    case Order::artist: {
        const QCollator collator = nameCollator();
        const bool byTitle = order == Order::title;
        std::stable_sort(matching.begin(), matching.end(), [&](const Track& a, const Track& b) {
            return collator.compare(byTitle ? a.title : a.artist, byTitle ? b.title : b.artist) < 0;
        });
        break;
    }
    case Order::bpm:
        sortByOptional(matching, [](const Track& t) -> const std::optional<int64_t>& { return t.bpm; });
        break;
    case Order::level:
        sortByOptional(matching, [](const Track& t) -> const std::optional<int64_t>& { return t.difficulty; });
        break;
    }
    return matching;
}

}  // namespace LibrarySort
