// Hit detection: the "DrumHits" model's five activation curves, an adaptive peak picker per
// curve, and one note per onset.
#include "Audio/DrumTranscriber.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace DrumTranscriber {
namespace {

constexpr int hitFFTSize = 2048;
constexpr int hitHop = 441;  // 100 frames a second at 44.1 kHz
constexpr double hitFramesPerSecond = 100.0;
constexpr int hitChunkRows = 1000;
constexpr int hitBorderRows = 100;
constexpr int classCount = int(pitches.size());

// The recent mean an onset is measured against: ten frames back to one ahead.
constexpr int64_t meanFramesBefore = 10;
constexpr int64_t meanFramesAfter = 1;
constexpr float meanLength = float(meanFramesBefore + 1 + meanFramesAfter);
// Candidates this close belong to one onset.
constexpr int64_t sameOnsetFrames = 2;

// Symmetric Hann window: zero at both ends.
std::vector<float> symmetricHann(int size)
{
    std::vector<float> window(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (size - 1)));
    return window;
}

}  // namespace

std::vector<int64_t> pickPeaks(const std::vector<float>& curve, float threshold)
{
    const auto n = int64_t(curve.size());
    if (n == 0)
        return {};
    const auto clamped = [n](int64_t i) { return size_t(std::clamp<int64_t>(i, 0, n - 1)); };

    // Onset strength: the excess over the recent mean, never negative.
    std::vector<float> strength(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        float sum = 0;
        for (int64_t j = i - meanFramesBefore; j <= i + meanFramesAfter; ++j)
            sum += curve[clamped(j)];
        const float excess = curve[size_t(i)] - sum / meanLength;
        strength[size_t(i)] = excess < 0 ? 0.0f : excess;
    }

    std::vector<int64_t> peaks;
    int64_t best = -1;     // strongest member of the open group
    int64_t lastMember = -1;
    for (int64_t j = 0; j < n; ++j) {
        const float d = strength[size_t(j)];
        const float neighbours = std::max({strength[clamped(j - 2)], strength[clamped(j - 1)], strength[clamped(j + 1)]});
        if (!(d >= threshold && d >= neighbours))
            continue;
        if (best >= 0 && j - lastMember > sameOnsetFrames) {
            peaks.push_back(best);
            best = -1;
        }
        if (best < 0 || d > strength[size_t(best)])
            best = j;
        lastMember = j;
    }
    if (best >= 0)
        peaks.push_back(best);
    return peaks;
}

std::vector<NoteEvent> findHits(const std::vector<float>& mono44k, const ModelLoader& loadModel, StopFlag stop)
{
    const auto spectrogram = stft(mono44k, hitFFTSize, hitHop, symmetricHann(hitFFTSize), false, false);
    const auto activations = runChunked(loadModel, "DrumHits", "act", spectrogram.mags, spectrogram.frames,
                                        hitFFTSize / 2, hitChunkRows, hitBorderRows, classCount, stop);

    std::vector<NoteEvent> notes;
    std::vector<float> curve(static_cast<size_t>(spectrogram.frames));
    for (int k = 0; k < classCount; ++k) {
        for (size_t t = 0; t < curve.size(); ++t)
            curve[t] = activations[t * classCount + size_t(k)];
        for (const int64_t peak : pickPeaks(curve, thresholds[size_t(k)])) {
            const float activation = curve[size_t(peak)];
            notes.push_back({double(peak) / hitFramesPerSecond, pitches[size_t(k)],
                             activation < 1 ? double(activation) : 1.0});
        }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    return notes;
}

}  // namespace DrumTranscriber
