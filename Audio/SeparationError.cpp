/*
 * Builds the separation errors through one factory per kind, each pairing a message for the user
 * with a kind and code. textForm() gives the short form, which names the kind instead of
 * explaining it.
 */
#include "Audio/SeparationError.h"

#include <cstdio>

namespace {

// Decimal gigabytes with one decimal: 2340000000 gives "2.3 GB", and anything well under 50 MB
// reads "0.0 GB". Even the largest uint64_t fits the buffer.
std::string gigabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    return text;
}

}  // namespace

SeparationError::SeparationError(Kind kind, int32_t code, const std::string& description)
    : std::runtime_error(description), kind_(kind), code_(code)
{
}

// The one factory that takes a code; the others pass 0.
SeparationError SeparationError::native(int32_t code)
{
    return SeparationError(Kind::native, code, "Separation failed (code " + std::to_string(code) + ").");
}

SeparationError SeparationError::decodeFailed()
{
    return SeparationError(Kind::decodeFailed, 0, "Couldn't decode the audio file.");
}

SeparationError SeparationError::invalidSamples()
{
    return SeparationError(Kind::invalidSamples, 0,
                           "The song holds invalid samples (not a number or infinite), so it can't be separated.");
}

SeparationError SeparationError::notEnoughMemory(uint64_t neededBytes, uint64_t availableBytes)
{
    return SeparationError(Kind::notEnoughMemory, 0,
                           "Not enough memory to separate this song: it needs about " + gigabytes(neededBytes)
                               + ", and " + gigabytes(availableBytes) + " are free.");
}

SeparationError SeparationError::cancelled()
{
    return SeparationError(Kind::cancelled, 0, "Separation cancelled.");
}

// Only native carries its code, as in "native(-3)".
std::string SeparationError::textForm() const
{
    switch (kind_) {
    case Kind::native:
        return "native(" + std::to_string(code_) + ")";
    case Kind::decodeFailed:
        return "decodeFailed";
    case Kind::invalidSamples:
        return "invalidSamples";
    case Kind::notEnoughMemory:
        return "notEnoughMemory";
    case Kind::cancelled:
        return "cancelled";
    }
    // Reached only by a value without a case above; with no default, a compiler can warn about a
    // kind left out of the switch.
    return "unknown";
}
