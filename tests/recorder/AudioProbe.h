#pragma once
// Measures decoded test audio: where a sound starts and how loud it is.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace AudioProbe {

// First frame at or after `from` whose left sample exceeds `threshold` in magnitude.
inline std::optional<int64_t> onsetFrame(const std::vector<float>& interleaved, float threshold = 0.01f,
                                         int64_t from = 0)
{
    for (int64_t i = from; i < int64_t(interleaved.size() / 2); ++i)
        if (std::fabs(interleaved[size_t(2 * i)]) > threshold)
            return i;
    return std::nullopt;
}

inline double rms(const std::vector<float>& interleaved, int64_t from, int64_t to)
{
    double sum = 0;
    for (int64_t i = from; i < to; ++i)
        sum += double(interleaved[size_t(2 * i)]) * interleaved[size_t(2 * i)];
    return std::sqrt(sum / double(std::max<int64_t>(to - from, 1)));
}

// The largest magnitude of the left channel in [from, to): unlike rms, blind to a short dropout.
inline double peak(const std::vector<float>& interleaved, int64_t from, int64_t to)
{
    double largest = 0;
    for (int64_t i = from; i < to; ++i)
        largest = std::max(largest, double(std::fabs(interleaved[size_t(2 * i)])));
    return largest;
}

// The median of the peaks of consecutive `window`-frame stretches of [from, to): the level of a
// steady tone, blind both to a short dropout and to the overshoot a lossy encoder puts at the
// seam such a dropout leaves.
inline double typicalPeak(const std::vector<float>& interleaved, int64_t from, int64_t to, int64_t window)
{
    std::vector<double> peaks;
    for (int64_t start = from; start + window <= to; start += window)
        peaks.push_back(peak(interleaved, start, start + window));
    if (peaks.empty())
        return 0;
    std::nth_element(peaks.begin(), peaks.begin() + ptrdiff_t(peaks.size() / 2), peaks.end());
    return peaks[peaks.size() / 2];
}

inline double decibels(double ratio) { return 20 * std::log10(ratio); }

}  // namespace AudioProbe
