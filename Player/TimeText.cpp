/*
 * Formats seconds as minutes and seconds for display, so 75.4 gives 1:15.
 */
#include "Player/TimeText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TimeText {

QString mmss(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    const double rounded = std::round(seconds);  // halves away from zero
    // Converting a double outside the int64_t range is undefined, hence the clamp first.
    const auto whole = int64_t(std::clamp(rounded, -9.0e15, 9.0e15));
    return QString::asprintf("%lld:%02lld", (long long)(whole / 60), (long long)(whole % 60));
}

}  // namespace TimeText
