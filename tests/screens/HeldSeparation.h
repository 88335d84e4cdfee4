#pragma once
// A separation step held open on a latch: run on the separation thread, it reports each fraction
// that the main thread hands it through send() and returns once release() opens the latch. The
// screen fixture holds its processing track with it, the screen benchmarks their busy track.
#include "Model/ProcessingSteps.h"

#include <condition_variable>
#include <deque>
#include <mutex>

struct HeldSeparation {
    // Separation thread: reports each handed fraction until the latch opens.
    void hold(const ProcessingSteps::Progress& progress)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return open_ || !reports_.empty(); });
            if (reports_.empty())
                return;
            const double fraction = reports_.front();
            reports_.pop_front();
            lock.unlock();
            progress(fraction, "reported by the test");
            lock.lock();
        }
    }
    void send(double fraction)
    {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(fraction);
        }
        changed_.notify_all();
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<double> reports_;
    bool open_ = false;
};
