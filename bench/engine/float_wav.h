// A minimal WAV writer for the separation tools: 32-bit IEEE float samples, so a source estimate
// reaches the file unrounded and unclipped for comparison with another implementation.
#pragma once

#include <cstdint>
#include <filesystem>

namespace rimshade::bench {

// Writes `frames` frames of `channels` interleaved floats at sampleRate Hz (format tag 3).
// Returns false when the file cannot be written completely.
bool writeFloatWav(const std::filesystem::path& file, const float* interleaved, std::int64_t frames, int channels,
                   int sampleRate);

} // namespace rimshade::bench
