/*
 * Turns a track's notes and stored files into the tab grid the player draws. build() asks the
 * model for the notes first and stops there without any; otherwise it pairs the clamped tempo with
 * a beat list, stored or evenly spaced, and passes both to TabGrid. The edits are not read inside
 * build(): the caller fetches them with readEdits() and hands them in.
 */
#include "Screens/Player/PlayerChart.h"

#include "Model/AppModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PlayerChart {

int chartBpm(const Track& track)
{
    if (!track.bpm)
        return 120;
    return int(std::clamp<int64_t>(*track.bpm, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::vector<double> evenBeats(int bpm, std::optional<double> durationSeconds)
{
    const double step = 60.0 / std::max(bpm, 1);
    const double wanted = durationSeconds ? *durationSeconds : 600.0;
    // Four columns to a beat; one beat more than the longest chart covers its last column.
    constexpr int64_t maxBeats = TabGrid::maxColumnCount / 4 + 1;
    const double end = std::isfinite(wanted) ? std::max(step, wanted) : step * double(maxBeats);
    // At 120 BPM and 10 s the step is 0.5, so floor(20) + 1 gives 21 beats from 0 to 10 s
    // inclusive. The cap is applied while the value is still a double, because a huge quotient
    // would not fit int64_t.
    const auto count = int64_t(std::min(std::floor(end / step), double(maxBeats - 1))) + 1;
    std::vector<double> beats;
    beats.reserve(size_t(count));
    for (int64_t k = 0; k < count; ++k)
        beats.push_back(double(k) * step);
    return beats;
}

std::vector<double> beats(const Track& track)
{
    const auto bytes = LibraryJson::readFile(AppModel::beatsURL(track.id));
    auto stored = bytes ? LibraryJson::decodeBeats(*bytes) : std::nullopt;
    if (stored && stored->size() > 1)
        return std::move(*stored);
    return evenBeats(chartBpm(track), track.durationSeconds);
}

ChartEdits readEdits(const Track& track)
{
    const auto bytes = LibraryJson::readFile(AppModel::editsURL(track.id));
    auto edits = bytes ? LibraryJson::decodeEdits(*bytes) : std::nullopt;
    return edits ? std::move(*edits) : ChartEdits{};
}

std::optional<TabGrid> build(const AppModel& app, const Track& track, const ChartEdits& edits)
{
    const std::vector<NoteEvent> notes = app.notes(track);
    if (notes.empty())
        return std::nullopt;
    return TabGrid::build(notes, chartBpm(track), Timeline(beats(track)), edits);
}

}  // namespace PlayerChart
