// Beat tracking on the half-rate song, the tempo, and transcription of samples.
#include "Audio/DrumTranscriber.h"
#include "Audio/Timeline.h"
#include "demucs/parallel.hpp"

#include <algorithm>
#include <climits>
#include <future>
#include <cmath>
#include <numbers>

namespace DrumTranscriber {
namespace {

constexpr int halfBandHalfTaps = 31;  // 63 taps, centred
constexpr int beatFFTSize = 1024;
constexpr int beatHop = 441;  // 50 frames a second at 22.05 kHz
constexpr double beatFramesPerSecond = 50.0;
constexpr int beatChunkRows = 1500;
constexpr int beatBorderRows = 6;
// A beat-model peak is the largest value within this many frames on either side.
constexpr int64_t beatPeakReach = 3;
constexpr int defaultBpm = int(Timeline::fallbackBpm);

// Periodic Hann window: the window of a size + 1 point symmetric one, last point dropped.
std::vector<float> periodicHann(int size)
{
    std::vector<float> window(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size));
    return window;
}

// Low-pass at a quarter of the input rate (half the output's), normalised to unity gain.
std::vector<float> halfBandTaps()
{
    std::vector<float> taps;
    for (int i = -halfBandHalfTaps; i <= halfBandHalfTaps; ++i) {
        const double sinc = i == 0 ? 0.5 : std::sin(i * std::numbers::pi / 2) / (i * std::numbers::pi);
        const double hamming = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * (i + halfBandHalfTaps) / (2 * halfBandHalfTaps));
        taps.push_back(float(hamming * sinc));
    }
    float sum = 0;
    for (const float tap : taps)
        sum += tap;
    for (float& tap : taps)
        tap /= sum;
    return taps;
}

}  // namespace

std::vector<float> halfRate(const std::vector<float>& mono44k)
{
    const size_t n = mono44k.size();
    if (n < 2)
        return {};
    const auto taps = halfBandTaps();
    std::vector<float> padded(halfBandHalfTaps + n + halfBandHalfTaps + 1, 0.0f);
    std::copy(mono44k.begin(), mono44k.end(), padded.begin() + halfBandHalfTaps);

    std::vector<float> out(n / 2);
    for (size_t m = 0; m < out.size(); ++m) {
        const float* in = padded.data() + 2 * m;
        float sum = 0;
        for (size_t p = 0; p < taps.size(); ++p)
            sum += in[p] * taps[p];
        out[m] = sum;
    }
    return out;
}

std::vector<double> activationPeakTimes(const std::vector<float>& curve, double framesPerSecond)
{
    const auto n = int64_t(curve.size());
    std::vector<double> times;
    int64_t groupFirst = -1;
    int64_t groupLast = -1;
    const auto closeGroup = [&] {
        if (groupFirst >= 0)
            times.push_back(double(groupFirst + groupLast) / 2 / framesPerSecond);
    };
    for (int64_t i = 0; i < n; ++i) {
        const float v = curve[size_t(i)];
        if (!(v > 0))
            continue;
        const auto from = curve.begin() + std::max<int64_t>(0, i - beatPeakReach);
        const auto to = curve.begin() + std::min(n - 1, i + beatPeakReach) + 1;
        if (*std::max_element(from, to) > v)
            continue;
        // A run of adjacent maxima is one plateau: its frames are consecutive, so the mean of
        // its indices is the mean of its ends.
        if (groupFirst >= 0 && i == groupLast + 1) {
            groupLast = i;
            continue;
        }
        closeGroup();
        groupFirst = groupLast = i;
    }
    closeGroup();
    return times;
}

std::vector<double> snapToBeats(const std::vector<double>& downbeats, const std::vector<double>& beats)
{
    if (beats.empty())
        return {};
    std::vector<double> snapped;
    for (const double downbeat : downbeats) {
        double nearest = beats.front();
        for (const double beat : beats) {
            if (std::abs(beat - downbeat) < std::abs(nearest - downbeat))
                nearest = beat;
        }
        snapped.push_back(nearest);
    }
    std::sort(snapped.begin(), snapped.end());
    snapped.erase(std::unique(snapped.begin(), snapped.end()), snapped.end());
    return snapped;
}

BeatTimes findBeats(const std::vector<float>& mono22k, const ModelLoader& loadModel, StopFlag stop)
{
    const auto spectrogram = stft(mono22k, beatFFTSize, beatHop, periodicHann(beatFFTSize), true, true);
    const auto activations = runChunked(loadModel, "Beats", std::nullopt, spectrogram.mags, spectrogram.frames,
                                        beatFFTSize / 2 + 1, beatChunkRows, beatBorderRows, 2, stop);
    std::vector<float> beatCurve(static_cast<size_t>(spectrogram.frames));
    std::vector<float> downbeatCurve(static_cast<size_t>(spectrogram.frames));
    for (size_t t = 0; t < beatCurve.size(); ++t) {
        beatCurve[t] = activations[2 * t];
        downbeatCurve[t] = activations[2 * t + 1];
    }
    BeatTimes times;
    times.beats = activationPeakTimes(beatCurve, beatFramesPerSecond);
    times.downbeats = snapToBeats(activationPeakTimes(downbeatCurve, beatFramesPerSecond), times.beats);
    return times;
}

int tempo(const std::vector<double>& beats)
{
    if (beats.size() < 2 || !Timeline::isStrictlyIncreasingAndFinite(beats))
        return defaultBpm;
    std::vector<double> intervals;
    for (size_t i = 0; i + 1 < beats.size(); ++i)
        intervals.push_back(beats[i + 1] - beats[i]);
    std::sort(intervals.begin(), intervals.end());
    const double bpm = std::round(60 / intervals[intervals.size() / 2]);
    // Beats a hair apart give a tempo no integer holds; such a list is no tempo at all.
    if (!(bpm <= double(INT_MAX)))
        return defaultBpm;
    return int(bpm);
}

Result transcribe(const std::vector<float>& mono44k, const ModelLoader& loadModel, StopFlag stop)
{
    // Hits and beats share nothing but the samples, so the beats are found on a second thread
    // while the hits are found on this one. A failure of the hits is reported first, as if the
    // two ran one after the other. Both threads, and the BLAS teams they start, run in the
    // background as the separation does: below the interface and the player.
    rerevurid::compute_in_background();
    auto beats = std::async(std::launch::async, [&] {
        rerevurid::compute_in_background();
        return findBeats(halfRate(mono44k), loadModel, stop);
    });
    Result result;
    try {
        result.notes = findHits(mono44k, loadModel, stop);
    } catch (...) {
        beats.wait();
        throw;
    }
    const auto beatTimes = beats.get();
    result.bpm = tempo(beatTimes.beats);
    result.beats = Timeline::downbeatAligned(beatTimes.beats, beatTimes.downbeats);
    return result;
}

}  // namespace DrumTranscriber
