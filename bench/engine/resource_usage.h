// Wall time, CPU time (all threads) and peak resident memory of the process, for the engine's
// benchmark and separation tools. Read on the calling thread with getrusage.
#pragma once

#include <chrono>

namespace rimshade::bench {

double cpuSeconds();
double peakRssMiB();
// Page faults served without I/O so far: each first write of a fresh page (zeroed by the kernel).
long minorFaults();
// Memory the process holds now, in MiB.
double residentMiB();

// Started at construction; report() prints "<what>: wall W s, cpu C s, peak RSS R MiB, F page
// faults" to stderr, F counted since construction.
struct Stopwatch {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    long faults = minorFaults();
    double wallSeconds() const;
    void report(const char* what) const;
};

} // namespace rimshade::bench
