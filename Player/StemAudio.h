#pragma once
// The two stems of a song as the player's mixer reads them: 16-bit stereo frames at 44.1 kHz.
//
// Our own stems are 16-bit stereo WAVs at 44.1 kHz and are read into memory as they are (a
// six-minute pair takes about 130 MB); any other file is decoded whole (AudioIO) and converted.
// Only regular files are opened. Nothing is mapped: the audio thread touches only memory the
// stem owns, whatever happens to the file on disk.
// Opened on the main thread (PlayerEngine::load); read-only afterwards, so the audio thread reads
// the frames without locks while the engine keeps the stems alive.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct Stem {
    const int16_t* samples = nullptr;  // interleaved left, right
    int64_t frames = 0;
    std::shared_ptr<const void> storage;  // the samples behind `samples`

    // None when the file is missing, unreadable, not a regular file or not audio.
    static std::shared_ptr<const Stem> open(const std::filesystem::path& file);
    // Frames already in memory (tests, the decoded path).
    static std::shared_ptr<const Stem> fromSamples(std::vector<int16_t> interleaved);
};

// What the mixer plays: the drumless mix always, the drums when the song has them.
struct StemPair {
    std::shared_ptr<const Stem> drumless;
    std::shared_ptr<const Stem> drums;  // may be null
};
