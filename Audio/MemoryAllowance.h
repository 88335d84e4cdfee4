#pragma once
// How much of the computer's memory a song's work may take, and the refusal when it needs more.
// A header can understate a song's length (a few kilobytes that claim one second may decode to
// hours), so the check made on the header's length before decoding is kept up while the samples
// arrive (AudioIO's decoders take an allowance).
//
// Plain values; any thread.
#include "Audio/SeparationError.h"

#include <cstdint>
#include <optional>

struct MemoryAllowance {
    uint64_t availableBytes = 0;  // what the computer can hand out
    uint64_t fixedBytes = 0;      // what the work takes whatever the song's length
    uint64_t bytesPerFrame = 0;   // what each frame of the song costs at the work's peak

    uint64_t needBytes(int64_t frames) const;
    // The most frames that fit.
    int64_t framesWithin() const;
    // SeparationError::notEnoughMemory for a song of `frames`; none when they fit.
    std::optional<SeparationError> refusal(int64_t frames) const;
};

// What the kernel says it could hand out without swapping; none where it doesn't say.
std::optional<uint64_t> availableMemoryBytes();
