#include "Audio/Timeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double columnsPerBeat = 4;
constexpr int beatsPerBar = 4;
// A downbeat matches a beat when the two times differ by less than this.
constexpr double sameTimeSeconds = 1e-6;
// Far more beats than any song puts before its first detected beat (a day at 300 bpm);
// only a damaged list asks for more, and filling it in would exhaust memory.
constexpr double maxBeatsInFront = 24.0 * 60 * 300;

}  // namespace

Timeline::Timeline(std::vector<double> beatTimesSeconds)
    : beats_(std::move(beatTimesSeconds))
{
    if (beats_.size() >= 2 && !isStrictlyIncreasingAndFinite(beats_))
        beats_ = evenGrid(fallbackBpm).beats_;
}

Timeline Timeline::evenGrid(double bpm)
{
    if (!(bpm > 0) || !std::isfinite(60 / bpm))
        bpm = fallbackBpm;
    Timeline grid;
    grid.beats_ = {0.0, 60 / bpm};
    return grid;
}

bool Timeline::isStrictlyIncreasingAndFinite(const std::vector<double>& times)
{
    for (size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i]))
            return false;
        if (i > 0 && !(times[i] > times[i - 1]))
            return false;
        // Two finite times can still be so far apart that their interval overflows.
        if (i > 0 && !std::isfinite(times[i] - times[i - 1]))
            return false;
    }
    return true;
}

double Timeline::time(double atColumn) const
{
    const size_t n = beats_.size();
    if (n < 2)
        return 0;
    // Clamp while still a double: converting an out-of-range double to an integer is undefined.
    double beat = std::floor(atColumn / columnsPerBeat);
    if (!(beat >= 0))
        beat = 0;
    beat = std::min(beat, double(n - 2));
    const auto i = size_t(beat);
    return beats_[i] + (beats_[i + 1] - beats_[i]) * (atColumn / columnsPerBeat - double(i));
}

double Timeline::column(double t) const
{
    const size_t n = beats_.size();
    if (n < 2)
        return 0;
    if (t <= beats_[0])
        return columnsPerBeat * (t - beats_[0]) / (beats_[1] - beats_[0]);
    if (t >= beats_[n - 1])
        return columnsPerBeat * ((t - beats_[n - 1]) / (beats_[n - 1] - beats_[n - 2]) + double(n - 1));
    size_t lo = 0;
    size_t hi = n - 1;
    while (hi - lo >= 2) {
        const size_t mid = (lo + hi) / 2;
        if (t >= beats_[mid])
            lo = mid;
        else
            hi = mid;
    }
    return columnsPerBeat * (double(lo) + (t - beats_[lo]) / (beats_[hi] - beats_[lo]));
}

std::vector<double> Timeline::downbeatAligned(std::vector<double> beats, const std::vector<double>& downbeats)
{
    if (beats.size() < 2 || !isStrictlyIncreasingAndFinite(beats))
        return beats;

    size_t downbeatIndex = 0;
    if (!downbeats.empty()) {
        const auto match = std::find_if(beats.begin(), beats.end(), [&](double beat) {
            return std::abs(beat - downbeats.front()) < sameTimeSeconds;
        });
        if (match != beats.end())
            downbeatIndex = size_t(match - beats.begin());
    }

    const double interval = beats[1] - beats[0];
    if (beats[0] / interval > maxBeatsInFront)
        return beats;

    // Each new first beat is one interval before the current first beat, repeated
    // subtraction rather than a product so the times are those of stepping back beat by beat.
    std::vector<double> inFront;
    double first = beats[0];
    while (downbeatIndex % beatsPerBar != 0 || first > 0) {
        first -= interval;
        inFront.push_back(first);
        ++downbeatIndex;
    }
    std::reverse(inFront.begin(), inFront.end());
    inFront.insert(inFront.end(), beats.begin(), beats.end());
    return inFront;
}
