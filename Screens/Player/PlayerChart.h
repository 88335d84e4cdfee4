#pragma once
// The player's drum chart of a track, derived from the track's files: its notes, its beats (or an
// even grid at its tempo when the beats file is missing or holds fewer than two beats) and the
// hand fixes. Reads files; main thread (it is the player screen's), any thread would do.
#include "Model/LibraryJson.h"
#include "Model/Track.h"
#include "Notation/TabGrid.h"

#include <optional>
#include <vector>

class AppModel;

namespace PlayerChart {

// The tempo the chart is built with: the track's, else 120 (0 and below are kept, not raised).
int chartBpm(const Track& track);

// Beats `60 / max(bpm, 1)` seconds apart from 0 to the larger of one step and the duration (600 s
// without one). Not Timeline::evenGrid, which reads a tempo of 0 as 120: here 0 gives beats a
// minute apart. Stops at the chart's longest layout (TabGrid::maxColumnCount columns), so a
// bogus duration or tempo cannot ask for billions of beats.
std::vector<double> evenBeats(int bpm, std::optional<double> durationSeconds);

// The beats file's beats when it holds more than one, else the even grid.
std::vector<double> beats(const Track& track);

// The track's hand fixes; empty when the file is missing or cannot be read or decoded.
ChartEdits readEdits(const Track& track);

// The chart, or none without notes.
std::optional<TabGrid> build(const AppModel& app, const Track& track, const ChartEdits& edits);

}  // namespace PlayerChart
