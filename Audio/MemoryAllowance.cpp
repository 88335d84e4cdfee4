/*
 * Turns a budget of fixed and per-frame bytes into a frame limit and a refusal, and reads the
 * available memory from /proc/meminfo.
 */
#include "Audio/MemoryAllowance.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

uint64_t MemoryAllowance::needBytes(int64_t frames) const
{
    return fixedBytes + uint64_t(std::max<int64_t>(frames, 0)) * bytesPerFrame;
}

int64_t MemoryAllowance::framesWithin() const
{
    // -1 makes refusal() reject even a song of zero frames.
    if (availableBytes < fixedBytes)
        return -1;
    if (bytesPerFrame == 0)
        return INT64_MAX;
    // With 100 bytes available, 20 fixed and 8 per frame, 10 frames fit.
    return int64_t(std::min<uint64_t>((availableBytes - fixedBytes) / bytesPerFrame, INT64_MAX));
}

std::optional<SeparationError> MemoryAllowance::refusal(int64_t frames) const
{
    if (frames <= framesWithin())
        return std::nullopt;
    return SeparationError::notEnoughMemory(needBytes(frames), availableBytes);
}

std::optional<uint64_t> availableMemoryBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        uint64_t kilobytes = 0;
        // The field is in units of 1024 bytes; lines that don't parse are passed over.
        if (fields >> name >> kilobytes && name == "MemAvailable:")
            return kilobytes * 1024;
    }
    return std::nullopt;
}
