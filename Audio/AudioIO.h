#pragma once
// Between audio files and the rest of the program: songs in any common format become 44.1 kHz
// float samples, and stems go back to disk as 16-bit stereo WAV.
//
// Stateless; every call builds and releases its own decoder objects, so any thread may call any
// function at any time (the separation and transcription workers decode, the self-test writes).
#include "Audio/SeparationError.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace AudioIO {

inline constexpr int sampleRateHz = 44100;

// Stereo samples at 44.1 kHz, interleaved L0, R0, L1, R1, ...: samples.size() == 2 * frames.
struct InterleavedAudio {
    std::vector<float> samples;
    int64_t frames = 0;
};

// The whole file (MP3, WAV, AIFF, M4A/AAC, FLAC, ...) at 44.1 kHz stereo float. A mono source
// plays on both sides at full level; more than two channels are mixed down to two.
// Throws AudioFileError when the file can't be opened or read, SeparationError::decodeFailed
// when it isn't audio we decode or holds no frames.
InterleavedAudio decodeInterleaved(const std::filesystem::path& file);

// decodeInterleaved folded to one channel, (L + R) / 2 per frame, for transcription.
std::vector<float> decodeMono(const std::filesystem::path& file);

// Writes 2 * frames interleaved stereo floats as a 16-bit PCM WAV at 44.1 kHz. Samples are
// clamped to [-1, 1] and NaN written as silence. The file is replaced atomically: until the
// new one is complete, whatever was at `file` stays. Throws SeparationError::decodeFailed for a
// frame count a WAV file can't hold, AudioFileError when the file can't be written.
void writeWAV(const float* interleavedStereo, int64_t frames, const std::filesystem::path& file);

}  // namespace AudioIO
