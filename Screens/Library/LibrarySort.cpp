#include "Screens/Library/LibrarySort.h"

#include "Model/NameOrder.h"

#include <QCollator>

#include <algorithm>
#include <functional>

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
// compared by value ("Song 2" before "Song 10"). QCollator orders numbers only where it has a
// collation for the locale; in C and POSIX (C.UTF-8 included), or without ICU, its numeric mode
// does nothing, so there the file-name order, the same in every locale, decides.
std::function<int(const QString&, const QString&)> nameOrder()
{
    QCollator collator;  // the default locale: the user's
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    if (collator.compare(QStringLiteral("2"), QStringLiteral("10")) < 0)
        return [collator](const QString& a, const QString& b) { return collator.compare(a, b); };
    return [](const QString& a, const QString& b) { return NameOrder::compare(a, b); };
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
        const auto compare = nameOrder();
        const bool byTitle = order == Order::title;
        std::stable_sort(matching.begin(), matching.end(), [&](const Track& a, const Track& b) {
            return compare(byTitle ? a.title : a.artist, byTitle ? b.title : b.artist) < 0;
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
