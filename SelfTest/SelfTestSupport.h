#pragma once
// The pieces of the self-test mode that decide without running anything: which test the
// environment selects, how its numeric variables are read (and refused), the excerpt window, and
// the texts the tests print or write. Pure functions; main thread or tests.
#include "Audio/NoteEvent.h"

#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace SelfTest {

enum class Mode { none, setlist, deleteTrack, queue, folder, render, transcribe, audio };

// The first test whose variable is present, in the order set list, delete, queue, folder,
// render, transcribe, audio. A delete value that is not canonical UUID text is passed over; a
// separation run without a weights path selects nothing (the application starts normally).
Mode chooseMode(const QProcessEnvironment& environment);

// Canonical UUID text: 32 hexadecimal digits grouped 8-4-4-4-12 with hyphens, either case. Unlike
// the library's id parser it takes the nil UUID too: any well-formed id runs the delete test.
bool isCanonicalUuid(const QString& text);

// A numeric variable as read: absent or not a number (use the default), a usable value, or a
// value that parses but lies outside what the test can use (refused with a failure line).
struct NotANumber {};
struct Refused {};
template <typename T>
using Reading = std::variant<NotANumber, T, Refused>;

// The excerpt length of the separation test: a number of seconds that is finite, not negative,
// and at most a day of audio (a larger frame count would be no song, and its conversion to frames
// could overflow).
inline constexpr double maxExcerptSeconds = 86'400;
Reading<double> readSeconds(const QProcessEnvironment& environment);

// A bar number of the chart test, base-10: not negative and at most a million bars (far past any
// song), so bar × 16 columns stays exact in the timeline's arithmetic.
inline constexpr int64_t maxBar = 1'000'000;
Reading<int64_t> readBar(const QProcessEnvironment& environment, const QString& name);

// The frames of the excerpt: `seconds` worth, starting 30 s in when the song is long enough, else
// as late as its length allows, the whole song when it is shorter.
struct FrameWindow {
    int64_t startFrame = 0;
    int64_t frameCount = 0;
    bool operator==(const FrameWindow&) const = default;
};
FrameWindow excerptWindow(int64_t totalFrames, double seconds);

// "progress 42% <stage>\n": the fraction × 100 truncated toward zero.
std::string progressLine(double fraction, const std::string& stage);

// "35:12 36:40 42:96": note count per pitch, ascending pitch.
std::string pitchHistogram(const std::vector<NoteEvent>& notes);

// The transcription file: one compact JSON object with "bpm", "beats" and "notes".
QByteArray transcriptionJson(int64_t bpm, const std::vector<double>& beats, const std::vector<NoteEvent>& notes);

// RIMSHADE_SELFTEST_OUT when present, else the system's temporary folder.
std::filesystem::path outputFolder(const QProcessEnvironment& environment);

}  // namespace SelfTest
