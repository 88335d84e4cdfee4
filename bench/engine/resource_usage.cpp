/*
 * Reads the process's counters from getrusage and /proc, and lets Stopwatch report wall time, CPU
 * time and faults as differences from the values it took at construction.
 */
#include "bench/engine/resource_usage.h"

#include <sys/resource.h>
#include <unistd.h>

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
    // Linux gives ru_maxrss in KiB; it is a high-water mark and doesn't drop when memory is freed.
    return double(usage.ru_maxrss) / 1024.0;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double residentMiB()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The first two fields are total and resident pages; 2560 resident pages of 4096 bytes
        // make 10 MiB.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Stopwatch::wallSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
}

void Stopwatch::report(const char* what) const
{
    // The peak covers the process's whole life, not just the time since construction.
    std::fprintf(stderr, "%s: wall %.3f s, cpu %.2f s, peak RSS %.0f MiB, %ld page faults\n", what, wallSeconds(),
                 cpuSeconds() - cpu, peakRssMiB(), minorFaults() - faults);
}

} // namespace rimshade::bench
