#include "Audio/Inference/BeatTracking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace inference {
namespace {

constexpr double activationClip = 1e-4;  // keeps the logit finite
constexpr float valueFloor = 1e-6f;
constexpr int64_t edgeReach = 2;  // within the peak picker's +-3 rows of the neighbour's copy
// At most this many left-out beats at either end of a chain pay edgeBeatCost: enough for the weak
// beats at a window's edge, without forcing chains through long silences (or the zero rows past a
// song's end in its last window).
constexpr int64_t edgeBeats = 2;
constexpr size_t halfTimeDownbeats = 8;  // fewer say too little about alternating bars
constexpr int64_t downbeatReach = 2;     // the downbeat output may peak this many rows off the beat

double logit(float activation)
{
    const double a = std::clamp(double(activation), activationClip, 1.0 - activationClip);
    return std::log(a) - std::log1p(-a);
}

// The best chain of beats (BeatTracking.h), by dynamic programming over (row, interval, bar position).
std::vector<TrackedBeat> bestChain(const float* act, int64_t rows, const BeatTrackingParameters& p,
                                   std::span<const double> intervalPrior)
{
    const int64_t tempi = p.maxInterval - p.minInterval + 1, bars = p.beatsPerBar;
    // tempoTerm[k]: what the tempo prior adds to a beat reached after minInterval + k rows. Without a
    // prior (or weight) it stays exactly 0, so the scores equal those of tracking without one.
    std::vector<double> tempoTerm(size_t(tempi), 0.0);
    if (p.tempoWeight != 0.0f && !intervalPrior.empty())
        for (int64_t k = 0; k < tempi; ++k)
            tempoTerm[size_t(k)] = double(p.tempoWeight) * intervalPrior[size_t(p.minInterval + k)];
    // penalty[from * tempi + to]
    std::vector<double> penalty(size_t(tempi * tempi));
    for (int64_t from = 0; from < tempi; ++from)
        for (int64_t to = 0; to < tempi; ++to)
            penalty[size_t(from * tempi + to)] =
                -double(p.tempoChange) *
                std::abs(std::log(double(p.minInterval + to) / double(p.minInterval + from)));

    // score[(t * tempi + k) * bars + b]: best chain ending with a beat at row t, reached after an
    // interval of minInterval + k rows, at bar position b. back: the previous beat's k, -1 for a start.
    const size_t cells = size_t(rows * tempi * bars);
    std::vector<double> score(cells);
    std::vector<int16_t> back(cells);
    auto at = [&](int64_t t, int64_t k, int64_t b) { return size_t((t * tempi + k) * bars + b); };
    double bestScore = -std::numeric_limits<double>::infinity();
    size_t bestCell = 0;
    for (int64_t t = 0; t < rows; ++t) {
        const double beatObs =
            std::max(double(p.beatWeight) * (logit(act[2 * t]) + double(p.beatBias)), double(p.beatFloor));
        const double downbeatObs = beatObs + double(p.downbeatWeight) * logit(act[2 * t + 1]);
        for (int64_t k = 0; k < tempi; ++k) {
            const int64_t prev = t - (p.minInterval + k);
            for (int64_t b = 0; b < bars; ++b) {
                // Starting a chain here costs edgeBeatCost per beat that would fit before it.
                const double start = double(p.edgeBeatCost) * double(std::min(t / (p.minInterval + k), edgeBeats));
                double chain = start;
                int16_t from = -1;
                if (prev >= 0) {
                    const int64_t prevBar = (b + bars - 1) % bars;
                    double m = -std::numeric_limits<double>::infinity();
                    int64_t arg = 0;
                    for (int64_t k2 = 0; k2 < tempi; ++k2) {
                        const double v = score[at(prev, k2, prevBar)] + penalty[size_t(k2 * tempi + k)];
                        if (v > m) {
                            m = v;
                            arg = k2;
                        }
                    }
                    if (m >= start) {  // a chain beats a fresh start on a tie
                        chain = m;
                        from = int16_t(arg);
                    }
                }
                const size_t cell = at(t, k, b);
                score[cell] = chain + (b == 0 ? downbeatObs : beatObs) + tempoTerm[size_t(k)];
                back[cell] = from;
                // Ending the chain here costs edgeBeatCost per beat that would fit after it.
                const double final =
                    score[cell] + double(p.edgeBeatCost) * double(std::min((rows - 1 - t) / (p.minInterval + k), edgeBeats));
                if (final > bestScore) {
                    bestScore = final;
                    bestCell = cell;
                }
            }
        }
    }
    std::vector<TrackedBeat> beats;
    if (!(bestScore > 0.0))
        return beats;
    int64_t t = int64_t(bestCell) / (tempi * bars), k = int64_t(bestCell) / bars % tempi, b = int64_t(bestCell) % bars;
    while (true) {
        beats.push_back({t, b});
        const int16_t from = back[at(t, k, b)];
        if (from < 0)
            break;
        t -= p.minInterval + k;
        k = from;
        b = (b + bars - 1) % bars;
    }
    std::reverse(beats.begin(), beats.end());
    return beats;
}

// The shortest interval to track again with when the chain counts half beats; 0 when it does not.
int64_t halfTimeInterval(const float* act, int64_t rows, const std::vector<TrackedBeat>& beats,
                         const BeatTrackingParameters& p)
{
    if (!(p.halfTimeRatio > 0.0f) || beats.size() < 2)
        return 0;
    std::vector<int64_t> intervals;
    for (size_t i = 1; i < beats.size(); ++i)
        intervals.push_back(beats[i].row - beats[i - 1].row);
    std::sort(intervals.begin(), intervals.end());
    const int64_t interval = intervals[intervals.size() / 2];
    if (2 * interval > p.maxInterval + 2)
        return 0;
    std::vector<float> strength;
    for (const auto& beat : beats) {
        if (beat.barPosition != 0)
            continue;
        const int64_t first = std::max<int64_t>(0, beat.row - downbeatReach);
        const int64_t last = std::min(rows - 1, beat.row + downbeatReach);
        float strongest = act[2 * first + 1];
        for (int64_t t = first + 1; t <= last; ++t)
            strongest = std::max(strongest, act[2 * t + 1]);
        strength.push_back(strongest);
    }
    if (strength.size() < halfTimeDownbeats)
        return 0;
    double sums[2] = {0.0, 0.0};
    for (size_t i = 0; i < strength.size(); ++i)
        sums[i % 2] += double(strength[i]);
    const double even = sums[0] / double((strength.size() + 1) / 2), odd = sums[1] / double(strength.size() / 2);
    if (!(std::min(even, odd) < double(p.halfTimeRatio) * std::max(even, odd)))
        return 0;
    const int64_t shortest = std::max(p.minInterval, (3 * interval + 1) / 2);
    return shortest <= p.maxInterval ? shortest : 0;
}

}  // namespace

std::vector<double> tempoPriorByInterval(std::span<const float> lp, const TempoBins& bins, int64_t maxInterval)
{
    std::vector<double> prior(size_t(maxInterval + 1), 0.0);
    if (lp.empty())
        return prior;
    const auto last = double(lp.size() - 1);
    // Relative to the likeliest bin: a beat at the classifier's tempo costs nothing, so the prior weighs
    // tempi against each other and not chains of many beats against chains of few.
    const double top = double(*std::max_element(lp.begin(), lp.end()));
    const auto at = [&](size_t i) { return double(lp[i]) - top; };
    for (int64_t n = 1; n <= maxInterval; ++n) {
        const double bpm = 60.0 * double(bins.rowsPerSecond) / double(n);
        const double pos = std::clamp(std::log2(bpm / double(bins.lowestBpm)) * double(bins.binsPerOctave), 0.0, last);
        const auto i = size_t(std::floor(pos));
        const double f = pos - double(i);
        prior[size_t(n)] = i + 1 >= lp.size() ? at(i) : at(i) * (1.0 - f) + at(i + 1) * f;
    }
    return prior;
}

std::vector<TrackedBeat> trackBeats(const float* act, int64_t rows, const BeatTrackingParameters& p,
                                    std::span<const double> intervalPrior)
{
    auto beats = bestChain(act, rows, p, intervalPrior);
    if (const int64_t shortest = halfTimeInterval(act, rows, beats, p)) {
        BeatTrackingParameters slower = p;
        slower.minInterval = shortest;
        beats = bestChain(act, rows, slower, intervalPrior);
    }
    return beats;
}

bool barPhaseIsSure(const float* act, const std::vector<TrackedBeat>& beats, const BeatTrackingParameters& p)
{
    const int64_t bars = p.beatsPerBar;
    if (bars == 1)
        return true;
    // sums[s]: the downbeat terms of the beats that phase s counts as downbeats ((position + s) % bars == 0).
    std::vector<double> sums(size_t(bars), 0.0);
    for (const auto& beat : beats)
        sums[size_t((bars - beat.barPosition) % bars)] += double(p.downbeatWeight) * logit(act[2 * beat.row + 1]);
    return sums[0] - *std::max_element(sums.begin() + 1, sums.end()) >= double(p.phaseMargin);
}

void trackBeatsInWindow(float* act, int64_t rows, const BeatTrackingParameters& p,
                        std::span<const double> intervalPrior)
{
    const auto beats = trackBeats(act, rows, p, intervalPrior);
    const bool downbeats = barPhaseIsSure(act, beats, p);
    std::vector<float> out(size_t(rows * 2), 0.0f);
    const bool moveEdges = p.edge > 0 && rows > 2 * p.edge;
    for (const auto& beat : beats) {
        int64_t row = beat.row;
        float scale = 1.0f;
        if (moveEdges && beat.row >= p.edge - edgeReach && beat.row < p.edge) {
            row = p.edge;
            scale = 0.5f;
        } else if (moveEdges && beat.row >= rows - p.edge && beat.row < rows - p.edge + edgeReach) {
            row = rows - p.edge - 1;
            scale = 0.5f;
        }
        out[size_t(2 * row)] = std::max(act[2 * beat.row], valueFloor) * scale;
        if (beat.barPosition == 0 && downbeats)
            out[size_t(2 * row + 1)] = std::max(act[2 * beat.row + 1], valueFloor) * scale;
    }
    std::copy(out.begin(), out.end(), act);
}

}  // namespace inference
