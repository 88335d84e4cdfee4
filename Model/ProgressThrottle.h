#pragma once
// Thins a stream of progress reports to what a screen can show: a report passes when at least
// `interval` has gone by since the last one passed; the others are held back, the latest one
// kept, to be taken when the interval is over (or when the stream ends), so the last fraction
// always arrives and never more than one passes per interval.
//
// Main thread only (AppModel's separation reports); the clock is passed in for tests.
#include <chrono>
#include <functional>
#include <optional>

class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressThrottle(Clock::duration interval = std::chrono::milliseconds(33),
                              std::function<Clock::time_point()> now = &Clock::now);

    // True when `fraction` should be shown now; otherwise it becomes the held report.
    bool admit(double fraction);
    // The held report, once, counting as one that passed now; none when nothing is held.
    std::optional<double> takeHeld();
    // How long until a held report may pass (zero when it may now).
    Clock::duration untilNextPass() const;

private:
    Clock::duration interval_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> lastPassed_;
    std::optional<double> held_;
};
