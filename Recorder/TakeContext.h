#pragma once
// What one take is recorded and mixed with. The player builds it when a take starts, from the
// track and the stored demo settings; the recorder keeps a copy. A plain value, any thread.
#include <QString>

#include <filesystem>
#include <optional>

struct TakeContext {
    QString title;                                 // the song's title; the saved file is named after it
    std::filesystem::path drumlessURL;             // the song's drumless stem
    std::optional<std::filesystem::path> drumsURL;  // its drums stem, when it has one
    bool includeBacking = true;                    // mix the drumless stem in
    bool includeOriginalDrums = false;             // mix the drums stem in
    bool video = true;                             // the take keeps the camera's picture
    bool systemAudio = false;                      // the kit sound is the computer's own audio
    double syncOffsetSeconds = 0;                  // the drummer's correction, added to both offsets
};
