#pragma once
// Between audio files and the rest of the program: songs in any common format become 44.1 kHz
// float samples, and stems go back to disk as 16-bit stereo WAV.
//
// Stateless; every call builds and releases its own decoder objects, so any thread may call any
// function at any time (the separation and transcription workers decode, the self-test writes).
#include "Audio/MemoryAllowance.h"
#include "Audio/SeparationError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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
// when it isn't audio we decode or holds no frames, and the allowance's refusal
// (SeparationError::notEnoughMemory) as soon as the frames decoded pass what it can hold.
InterleavedAudio decodeInterleaved(const std::filesystem::path& file,
                                   const std::optional<MemoryAllowance>& allowance = std::nullopt);

// decodeInterleaved folded to one channel, (L + R) / 2 per frame, for transcription.
std::vector<float> decodeMono(const std::filesystem::path& file,
                              const std::optional<MemoryAllowance>& allowance = std::nullopt);

// One float sample as a 16-bit PCM step: full scale is 32768 steps each way, NaN is silence.
int16_t toPcm16(float sample);

// Writes 2 * frames interleaved stereo floats as a 16-bit PCM WAV at 44.1 kHz. Samples are
// clamped to [-1, 1] and NaN written as silence. The file is replaced atomically: until the
// new one is complete, whatever was at `file` stays. Throws SeparationError::decodeFailed for a
// frame count a WAV file can't hold, AudioFileError when the file can't be written.
void writeWAV(const float* interleavedStereo, int64_t frames, const std::filesystem::path& file);

// One audio track of a file, read block by block as interleaved stereo float at `rateHz`, so a
// long take is mixed without holding its sources in memory. Reads on the calling thread; one
// reader per thread (the mixdown's worker).
class StreamDecoder {
public:
    // The `audioTrack`-th audio stream of the file (0 = the first). Throws like decodeInterleaved,
    // and SeparationError::decodeFailed when the file has no such track.
    StreamDecoder(const std::filesystem::path& file, int rateHz, int audioTrack = 0);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Writes up to `frames` frames (2 * frames floats) and returns how many; 0 once the track ends.
    int64_t read(float* out, int64_t frames);
    // Discards `frames` frames; returns how many were there to discard.
    int64_t skip(int64_t frames);
    // Where the track's first sample lies, in seconds from the start of the file's timeline: a
    // recorder whose sound began late leaves a gap there, which must not shift the sound.
    double startSeconds();

private:
    struct State;
    bool fill(int64_t frames);
    std::unique_ptr<State> state_;
};

// How many audio tracks the file holds; 0 for a file FFmpeg can't open.
int audioTrackCount(const std::filesystem::path& file);

// Where the file's timeline begins: its container's first timestamp in seconds (0 when it has none).
// Throws like decodeInterleaved.
double startTimeSeconds(const std::filesystem::path& file);

// The file's length in seconds as its container reports it; for a file cut short before its
// container wrote a length, the end of its last packet. Throws like decodeInterleaved.
double durationSeconds(const std::filesystem::path& file);

}  // namespace AudioIO
