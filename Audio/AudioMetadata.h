#pragma once
// Duration, title and artist of an audio file, from its container and stream metadata.
// Any thread; opens the file, reads its headers and closes it.
#include <filesystem>
#include <optional>
#include <string>

struct AudioMetadata {
    std::optional<double> durationSeconds;  // only when positive and finite
    std::string title;                      // last non-empty title tag, else empty
    std::string artist;                     // last non-empty artist tag, else empty
};

// An unreadable file gives no duration and empty texts.
AudioMetadata readAudioMetadata(const std::filesystem::path& file);
