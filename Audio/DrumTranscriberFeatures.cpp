// The two pieces both drum models share: the magnitude spectrogram they are fed, and the
// windowed run of a whole song through a model of fixed input length.
#include "Audio/DrumTranscriber.h"
#include "demucs/fft.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

namespace DrumTranscriber {

// Frame f is centred on sample f * hop, which is why half a window of padding goes on each side.
// The magnitudes come back row by row, one row of bins per frame, the layout runChunked reads its
// input in. Unusable sizes give an empty Spectrogram instead of an exception.
Spectrogram stft(const std::vector<float>& samples, int nFFT, int hop, const std::vector<float>& window,
                 bool reflect, bool keepNyquist)
{
    // A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 1536 & 1535
    // is 1024.
    const bool powerOfTwo = nFFT >= 2 && (nFFT & (nFFT - 1)) == 0;
    if (!powerOfTwo || hop < 1 || window.size() != size_t(nFFT))
        return {};
    rerevurid::real_fft fft(nFFT);

    const auto n = int64_t(samples.size());
    const int64_t pad = nFFT / 2;
    std::vector<float> padded(size_t(n + 2 * pad), 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin() + pad);
    // Mirrors around the end samples without repeating them: a b c d with a pad of 2 becomes c b a
    // b c d c b. The farthest read is samples[pad], so a song of pad samples or fewer keeps its
    // zero padding.
    if (reflect && pad < n && n >= 2) {
        for (int64_t k = 0; k < pad; ++k) {
            padded[size_t(pad - 1 - k)] = samples[size_t(1 + k)];
            padded[size_t(pad + n + k)] = samples[size_t(n - 2 - k)];
        }
    }

    Spectrogram result;
    // 1000 samples at hop 441 give 3 frames, centred on 0, 441 and 882. Empty input still gives
    // one frame, all zeros.
    result.frames = n / hop + 1;
    // The last bin, index nFFT / 2, is the Nyquist one: 2048 gives 1025 bins with it and 1024
    // without.
    result.bins = int(keepNyquist ? pad + 1 : pad);
    result.mags.resize(size_t(result.frames) * size_t(result.bins));

    std::vector<float> frame(static_cast<size_t>(nFFT));
    std::vector<std::complex<float>> spectrum(size_t(fft.bins()));
    for (int64_t f = 0; f < result.frames; ++f) {
        const float* start = padded.data() + f * hop;  // ends at most nFFT / 2 past the samples
        for (int j = 0; j < nFFT; ++j)
            frame[size_t(j)] = start[j] * window[size_t(j)];
        fft.forward(frame.data(), spectrum.data());
        float* row = result.mags.data() + size_t(f) * size_t(result.bins);
        for (int k = 0; k < result.bins; ++k) {
            // Squares in double cannot overflow for float parts.
            const double re = spectrum[size_t(k)].real();
            const double im = spectrum[size_t(k)].imag();
            row[k] = float(std::sqrt(re * re + im * im));
        }
    }
    return result;
}

namespace {

// Flat offset of `index` in a C-contiguous tensor. Trailing dimensions the index leaves out
// are read at 0, so a [1, rows, 1] output reads like [1, rows].
std::optional<size_t> offsetOf(const inference::Tensor& tensor, std::initializer_list<int64_t> index)
{
    if (tensor.shape.size() < index.size())
        return std::nullopt;
    size_t offset = 0;
    auto value = index.begin();
    for (size_t d = 0; d < tensor.shape.size(); ++d) {
        const int64_t i = value != index.end() ? *value++ : 0;
        if (i < 0 || i >= tensor.shape[d])
            return std::nullopt;
        // Row-major accumulation: in shape [1, 1000, 5] the index {0, 3, 2} goes 0, 3, 17.
        offset = offset * size_t(tensor.shape[d]) + size_t(i);
    }
    // The shape alone does not prove that the values are there, so the offset is also held against
    // the real storage.
    if (offset >= tensor.values.size())
        return std::nullopt;
    return offset;
}

[[noreturn]] void throwPackagingFault(const std::string& model, const std::string& what)
{
    throw inference::ModelFileError("The " + model + " model " + what);
}

}  // namespace

// Windows overlap by 2 * border rows and each hands over only its middle, so every song row is
// written exactly once. With chunk 1000 and border 100 the windows start at -100, 700, 1500 and
// fill rows 0-799, 800-1599 and so on. The result is frames x outDim, row by row.
std::vector<float> runChunked(const ModelLoader& loadModel, const std::string& model,
                              const std::optional<std::string>& output, const std::vector<float>& input,
                              int64_t frames, int featDim, int chunk, int border, int outDim, StopFlag stop)
{
    // With chunk at or below 2 * border the step would be zero or negative and the window loop
    // would never advance past the song.
    if (chunk <= 2 * border || border < 0 || featDim < 1 || outDim < 1)
        throw std::invalid_argument("runChunked: needs chunk > 2 * border and positive sizes");
    frames = std::max<int64_t>(frames, 0);
    if (input.size() < size_t(frames) * size_t(featDim))
        throw std::invalid_argument("runChunked: input holds fewer than frames x featDim values");

    // Without a named output, column k is read from the k-th of two tensors, so a third column
    // would index past them.
    if (!output && outDim > 2)
        throw std::invalid_argument("runChunked: the beat outputs give two values per row");

    const auto network = loadModel(model);
    if (!network)
        throwPackagingFault(model, "could not be loaded.");

    inference::Tensor window{{1, chunk, featDim}, std::vector<float>(size_t(chunk) * size_t(featDim))};
    std::vector<float> result(size_t(frames) * size_t(outDim), 0.0f);
    const std::vector<std::string> outputNames =
        output ? std::vector<std::string>{*output} : std::vector<std::string>{"beat", "downbeat"};

    const int64_t step = chunk - 2 * border;
    // start + border is the first row this window keeps; once that lies past the song there is
    // nothing left to fill.
    for (int64_t start = -border; frames > 0 && start + border < frames; start += step) {
        if (stop && stop->load(std::memory_order_relaxed))
            throw Cancelled();
        // Rows outside the song are silence, so the first and last windows see zeros at their edges.
        for (int64_t t = 0; t < chunk; ++t) {
            float* row = window.values.data() + t * featDim;
            const int64_t s = start + t;
            // The window buffer is reused, so rows outside the song must be zeroed again or they
            // would still hold the previous window's data.
            if (s >= 0 && s < frames)
                std::copy_n(input.data() + s * featDim, featDim, row);
            else
                std::fill_n(row, featDim, 0.0f);
        }

        const auto predictions = network->predict("mag", window);
        // These point into predictions, so they are valid only within this pass of the loop.
        std::vector<const inference::Tensor*> outputs;
        for (const auto& name : outputNames) {
            const auto found = predictions.find(name);
            if (found == predictions.end())
                throwPackagingFault(model, "gives no output \"" + name + "\".");
            outputs.push_back(&found->second);
        }

        // Only the central rows: the border rows lack context on one side.
        for (int64_t t = border; t < border + step; ++t) {
            const int64_t s = start + t;
            if (s < 0 || s >= frames)
                continue;
            for (int k = 0; k < outDim; ++k) {
                const bool single = outputs.size() == 1;
                const inference::Tensor& tensor = single ? *outputs[0] : *outputs[size_t(k)];
                // A named output holds all columns, so k is its last index; the beat outputs hold
                // one column each, and k has already picked the tensor.
                const auto offset = single ? offsetOf(tensor, {0, t, k}) : offsetOf(tensor, {0, t});
                if (!offset)
                    throwPackagingFault(model, "gives an output of the wrong shape.");
                result[size_t(s) * size_t(outDim) + size_t(k)] = tensor.values[*offset];
            }
        }
    }
    return result;
}

}  // namespace DrumTranscriber
