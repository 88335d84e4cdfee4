#pragma once
// Turns the recordings of one finished take into the saved take in the takes folder: an ".m4a",
// or a ".mov" when the take keeps the camera's picture.
//
// It lays the take's sources on one timeline whose zero is the moment the recording began, or the
// start of the clock file (the camera recording, else the computer-audio file) when that is
// earlier, and which ends where the clock file ends: the camera's sound and picture at their own
// timestamps (a camera recording whose first sample came late begins with a gap), the computer's
// audio and the song's stems at the offsets the recorder worked out. Everything is decoded at
// 48 kHz, summed at unity gain and encoded once as AAC; a movie copies the camera's H.264 picture
// beside it without re-encoding.
//
// Runs on a worker thread (DemoRecorder starts it there); it touches nothing but its arguments and
// the files they name. The result is written into the takes folder's scratch folder and linked to
// a free name only when complete and on the disk, so a failed export leaves no half file behind
// and a take's recordings may be deleted once mixdown() has returned.
#include "Recorder/TakeContext.h"

#include <QDateTime>
#include <QString>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace TakeMixdown {

inline constexpr int mixRateHz = 48000;
// A camera recording whose first timestamp lies further than this from the recording's start has
// timestamps on some other clock; it is taken to begin with the recording.
inline constexpr double furthestCameraLeadSeconds = 10.0;
// Sources that would add this little or less are left out.
inline constexpr double shortestSourceSeconds = 0.05;

// The takes folder's hidden place for the files of takes in the making: a take's recordings and
// the mix's unfinished file. On the takes' own disk, so a recording kept after a failed mix
// survives a restart and a long take does not fill a temporary folder held in memory; hidden, so
// the takes list never shows it.
inline std::filesystem::path scratchFolder(const std::filesystem::path& takesFolder)
{
    return takesFolder / ".scratch";
}

struct ComputerAudio {
    std::filesystem::path file;
    double offsetSeconds = 0;  // where its first sample lies on the take's timeline
};

struct Error : std::runtime_error {
    explicit Error(const QString& description_)
        : std::runtime_error(description_.toStdString()), description(description_) {}
    QString description;  // shown after "Couldn't save the take: "
};

struct Inputs {
    std::optional<std::filesystem::path> cameraFile;  // none when no capture session recorded
    TakeContext context;
    std::optional<ComputerAudio> computerAudio;
    std::optional<double> backingOffsetSeconds;  // where the song's audio began; none if it never did
    double songPositionSeconds = 0;             // the song position it began from
    // Where the camera recording's timestamp 0 lies on the timeline, from the capture's clock;
    // none: the recording's first timestamp is taken as the moment it began.
    std::optional<double> cameraTimestampZeroSeconds;
};

// One source placed on the timeline: `lengthSeconds` of its audio from `fromSeconds`, at `atSeconds`.
struct Placement {
    std::filesystem::path file;
    int audioTrack = 0;
    double atSeconds = 0;
    double fromSeconds = 0;
    double lengthSeconds = 0;
    bool operator==(const Placement&) const = default;
};

struct Plan {
    std::optional<std::filesystem::path> clockFile;
    double clockStartSeconds = 0;  // where the clock file's first timestamp lies on the timeline
    double clockSeconds = 0;       // D, the timeline's length
    std::vector<Placement> sources;
};

// Where every source goes; reads only lengths and track counts. Throws Error when there is
// neither a camera file nor a computer-audio file.
Plan plan(const Inputs& inputs);

// Mixes, encodes and saves; returns the saved take's location in `takesFolder` (created, with its
// scratch folder, if missing). `now` names the file. Throws Error with the reason.
std::filesystem::path mixdown(const Inputs& inputs, const std::filesystem::path& takesFolder, const QDateTime& now);

}  // namespace TakeMixdown
