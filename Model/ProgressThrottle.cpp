/*
 * Measures the wait from the last report that passed, whether through admit or takeHeld, so both
 * share one interval.
 */
#include "Model/ProgressThrottle.h"

#include <algorithm>
#include <utility>

ProgressThrottle::ProgressThrottle(Clock::duration interval, std::function<Clock::time_point()> now)
    : interval_(interval), now_(std::move(now))
{
}

bool ProgressThrottle::admit(double fraction)
{
    if (untilNextPass() > Clock::duration::zero()) {
        held_ = fraction;
        return false;
    }
    lastPassed_ = now_();
    // The held report is older than this one; showing it later would move the display back.
    held_.reset();
    return true;
}

std::optional<double> ProgressThrottle::takeHeld()
{
    if (held_)
        lastPassed_ = now_();
    return std::exchange(held_, std::nullopt);
}

ProgressThrottle::Clock::duration ProgressThrottle::untilNextPass() const
{
    // Nothing has passed yet, so the first report need not wait.
    if (!lastPassed_)
        return Clock::duration::zero();
    return std::max(Clock::duration::zero(), interval_ - (now_() - *lastPassed_));
}
