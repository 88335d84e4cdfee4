#pragma once
// Beat tracking inside the "Beats" model: turns the network's beat and downbeat activations of one
// window into exactly one non-zero frame per beat.
//
// The application takes every positive local maximum of the beat output as a beat and fixes the bar
// phase from the first downbeat alone, counting every fourth beat after it; a single stray or
// missing peak would shift every later bar. So the model decides on the beats itself: the best
// chain of beats by dynamic programming over (frame, interval that led to it, position in the bar).
// A chain scores, per beat, beatWeight * (logit(beat activation) + beatBias), never below beatFloor
// (so it bridges breaks without drums cheaply), plus downbeatWeight * logit(downbeat activation) at
// bar position 0, minus tempoChange * |ln(interval / previous interval)|. It may start and end
// anywhere, so silent intros and endings get no beats, but pays edgeBeatCost for each beat (up to
// two) that would fit between its ends and the window's: the network is least sure near a
// window's edges, and a chain free to start late would drop the weak beats there, which the
// neighbouring window does not keep either.
//
// Two checks follow, on what the network is least sure of:
// - Half time: on slow songs the beat output also fires on the eighth notes, and a chain at twice
//   the tempo collects more beat evidence than the true one. Its bars are then half bars, and the
//   downbeat output (which stays clean) is strong at only every other one of its downbeats. When
//   the weaker alternate set's mean downbeat activation is below halfTimeRatio times the other's,
//   the chain is tracked again with intervals of at least 1.5 times the old one.
// - Bar phase: the application sets every bar from the first downbeat it sees. When the chain's
//   downbeat evidence leads that of the same beats counted from any other bar position by less than
//   phaseMargin, the window writes no downbeats and leaves the phase to a later, surer window.
//
// tools/drum_models/tracking.py is the mirror the parameters are tuned with; both must choose the
// same frames (the parity fixture checks it).
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace inference {

struct BeatTrackingParameters {
    int64_t minInterval = 15;  // rows between beats: 200 BPM at 50 rows a second
    int64_t maxInterval = 50;  // 60 BPM
    int64_t beatsPerBar = 4;
    // The runtime keeps only a window's central rows: beats tracked up to two rows into the
    // discarded margin of `edge` rows are moved onto the nearest kept row (see trackBeatsInWindow).
    // 6: the margin of the transcription's windows for this model; 0 turns the move off.
    int64_t edge = 6;
    // Values tuned on the validation songs (tools/drum_models/tracking.py DEFAULTS).
    float tempoChange = 20.0f;
    float beatWeight = 1.0f;
    float beatBias = 0.5f;
    float beatFloor = -1.5f;
    float downbeatWeight = 1.0f;
    float edgeBeatCost = -1.25f;
    float halfTimeRatio = 0.42f;  // 0 turns the half-time check off
    float phaseMargin = 5.0f;     // the lowest float writes every window's downbeats
    // Weight of the tempo prior (intervalPrior below) in every beat's score; 0 tracks without it.
    float tempoWeight = 0.0f;
};

// How the network's tempo classifier lays out its bins: bin i stands for lowestBpm * 2^(i / binsPerOctave).
struct TempoBins {
    float lowestBpm = 30.0f;
    float binsPerOctave = 12.0f;
    float rowsPerSecond = 50.0f;
};

// The classifier's log-probability for each beat interval 0 ... maxInterval rows, less that of its
// likeliest bin, interpolated linearly in log tempo between bins and held at the outermost bin beyond
// them (entry 0 is unused).
// The tracker cannot tell a tempo from its double or half by the beat output alone; the classifier,
// which sees the whole window's features, can.
std::vector<double> tempoPriorByInterval(std::span<const float> logProbabilities, const TempoBins& bins,
                                         int64_t maxInterval);

struct TrackedBeat {
    int64_t row;
    int64_t barPosition;  // 0 = downbeat
};

// activations: rows x 2 (beat, downbeat), row-major. Returns the beats in ascending rows, after the
// half-time check. intervalPrior (empty, or one value per interval 0 ... p.maxInterval rows, e.g.
// from tempoPriorByInterval) adds p.tempoWeight * intervalPrior[interval] to the score of every
// beat, the first beat of a chain included, in the first tracking and in the half-time re-track.
std::vector<TrackedBeat> trackBeats(const float* activations, int64_t rows, const BeatTrackingParameters& p,
                                    std::span<const double> intervalPrior = {});

// Whether the beats' bar phase leads every other phase of the same beats by p.phaseMargin.
bool barPhaseIsSure(const float* activations, const std::vector<TrackedBeat>& beats, const BeatTrackingParameters& p);

// Overwrites activations (rows x 2) with the layer's output: at each tracked beat the beat
// activation (and, at downbeats when the bar phase is sure, the downbeat activation), at least 1e-6
// so the peak picker sees it; zero everywhere else. A beat moved in from the discarded margin gets
// half its value: when the neighbouring window has the same beat within the peak picker's reach,
// the neighbour's wins.
void trackBeatsInWindow(float* activations, int64_t rows, const BeatTrackingParameters& p,
                        std::span<const double> intervalPrior = {});

}  // namespace inference
