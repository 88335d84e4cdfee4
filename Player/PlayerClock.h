#pragma once
// The player's one seam to time: the host clock and repeating timers.
//
// The engine reads the time and schedules its count-in and tick timers only through a
// PlayerClock, so tests drive it with a manual clock that fires due timers on demand, and the
// fake output of those tests runs on the same clock. Main thread only.
#include <functional>
#include <memory>

// A scheduled repeating timer; destroying the handle cancels it, also from inside its own firing.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

class PlayerClock {
public:
    virtual ~PlayerClock() = default;
    // Host-clock seconds: steady_clock, the clock the recorder stamps its takes with.
    virtual double now() const = 0;
    // Calls `fire` every `periodSeconds`, the first time one period from now, until the handle goes.
    virtual std::unique_ptr<RepeatingTimer> repeat(double periodSeconds, std::function<void()> fire) = 0;
};

// steady_clock and precise QTimers on the calling thread's event loop.
class SteadyPlayerClock final : public PlayerClock {
public:
    double now() const override;
    std::unique_ptr<RepeatingTimer> repeat(double periodSeconds, std::function<void()> fire) override;

    // steady_clock seconds, the same numbers as now(); for code that has no clock object.
    static double hostSeconds();
};
