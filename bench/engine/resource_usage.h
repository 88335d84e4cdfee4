// Wall time, CPU time (all threads) and peak resident memory of the process, for the engine's
// benchmark and separation tools. Read on the calling thread with getrusage.
#pragma once

#include <chrono>

namespace rimshade::bench {

double cpuSeconds();
double peakRssMiB();

// Started at construction; report() prints "<what>: wall W s, cpu C s, peak RSS R MiB" to stderr.
struct Stopwatch {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    double wallSeconds() const;
    void report(const char* what) const;
};

} // namespace rimshade::bench
