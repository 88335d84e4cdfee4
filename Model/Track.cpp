/*
 * Turns a track's fields into the short texts shown for it, builds the demo tracks and maps states
 * to and from text. The duration and progress labels both go through roundedWhole, so odd stored
 * numbers still give a label. parseState compares its input with what stateRawValue writes, which
 * keeps the two directions in step.
 */
#include "Model/Track.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds halves away from zero; hand-edited values that are not finite or too large for a
// whole number are pulled into range so a label never fails.
int64_t roundedWhole(double value)
{
    // NaN would pass through std::clamp unchanged, and llround has no defined result for it.
    if (std::isnan(value))
        return 0;
    // Far inside the range of int64_t, so llround cannot overflow.
    constexpr double limit = 1e15;
    return std::llround(std::clamp(value, -limit, limit));
}

}  // namespace

std::optional<QString> Track::durationLabel() const
{
    if (!durationSeconds)
        return std::nullopt;
    // Rounding comes before the split into minutes and seconds, so 59.6 reads "1:00" and not
    // "0:60"; a negative duration reads "0:00".
    const int64_t seconds = std::max<int64_t>(0, roundedWhole(*durationSeconds));
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

QString Track::statusLabel() const
{
    switch (state) {
    case State::queued:
        return QStringLiteral("QUEUED");
    case State::processing:
        // A progress of 0.456 reads "WORKING 46%"; arg replaces only the %1 and leaves the last
        // percent sign.
        return QStringLiteral("WORKING %1%").arg(roundedWhole(processingProgress * 100));
    case State::ready:
        return QStringLiteral("▶ READY");
    case State::unprocessed:
        break;
    }
    // For an unprocessed track, the message is all that tells a failed run from one not yet tried.
    return statusMessage.isEmpty() ? QStringLiteral("CLICK TO PROCESS") : QStringLiteral("FAILED · RETRY");
}

std::optional<QString> Track::levelLabel() const
{
    static const QString levels[] = {QStringLiteral("EASY"), QStringLiteral("MEDIUM"), QStringLiteral("HARD")};
    if (!difficulty)
        return std::nullopt;
    // Values outside 1 to 3 take the nearest level: 0 reads "EASY", 7 reads "HARD".
    return levels[std::clamp<int64_t>(*difficulty - 1, 0, 2)];
}

const std::vector<Track>& Track::demos()
{
    // A function-local static: built once, safely against concurrent first use.
    static const std::vector<Track> tracks = [] {
        struct Row { const char* title; const char* artist; int64_t bpm; double seconds; int64_t difficulty; int64_t color; };
        const Row rows[] = {
            {"Concrete Bloom", "The Bent Antennas", 128, 45, 3, 1},
            {"Night Shift Shuffle", "Tinfoil & The Volts", 96, 60, 2, 2},
            {"Kickflip Summer", "Dial Tone Youth", 150, 38, 3, 3},
            {"Slow Orbit", "Pale Comet", 74, 77, 2, 0},
        };
        std::vector<Track> demos;
        for (const Row& row : rows) {
            Track track;
            // Random, so a demo's id differs from one process to the next.
            track.id = QUuid::createUuid();
            track.title = QString::fromUtf8(row.title);
            track.artist = QString::fromUtf8(row.artist);
            track.bpm = row.bpm;
            track.durationSeconds = row.seconds;
            track.difficulty = row.difficulty;
            track.colorIndex = row.color;
            track.state = State::ready;
            track.isDemo = true;
            demos.push_back(track);
        }
        return demos;
    }();
    return tracks;
}

QString stateRawValue(Track::State state)
{
    switch (state) {
    case Track::State::unprocessed: return QStringLiteral("unprocessed");
    case Track::State::queued: return QStringLiteral("queued");
    case Track::State::processing: return QStringLiteral("processing");
    case Track::State::ready: return QStringLiteral("ready");
    }
    return {};
}

std::optional<Track::State> parseState(const QString& raw)
{
    // A state added to the enum must be listed here too, or its text would not be recognised.
    for (auto state : {Track::State::unprocessed, Track::State::queued, Track::State::processing, Track::State::ready})
        if (raw == stateRawValue(state))
            return state;
    return std::nullopt;
}
