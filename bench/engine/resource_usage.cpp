#include "bench/engine/resource_usage.h"

#include <sys/resource.h>

#include <cstdio>

namespace rimshade::bench {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double Stopwatch::wallSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
}

void Stopwatch::report(const char* what) const
{
    std::fprintf(stderr, "%s: wall %.2f s, cpu %.2f s, peak RSS %.0f MiB\n", what, wallSeconds(), cpuSeconds() - cpu,
                 peakRssMiB());
}

} // namespace rimshade::bench
