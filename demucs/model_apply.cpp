/*
 * Separates a stereo song by running the network over overlapping segments and cross-fading the
 * results. A random shift puts zeros before the song; each chunk of the shifted song is normalised
 * into a shared input buffer, passed through the network, and added to the output with triangular
 * weights. A last sweep divides by the weights that reached each column and restores the song's
 * mean and scale. The public entry points differ in how many sources they keep and who owns the
 * output, and they all end in apply_segments_into.
 */
#include "demucs/model_apply.hpp"

#include "demucs/dsp.hpp"
#include "demucs/model.hpp"
#include "demucs/model_inference.hpp"
#include "demucs/segment_buffers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace rerevurid {
namespace {

// Cross-fade weights of one segment: a symmetric triangle 1/171990 … 1, 1 … 1/171990.
std::vector<float> segment_weights()
{
    // The mirrored fill relies on segment_samples being even; with an odd count the last weight
    // would stay 0. No weight is 0 otherwise, which is what lets the final sweep divide by their
    // sum.
    constexpr int half = segment_samples / 2;
    std::vector<float> w(segment_samples);
    for (int i = 0; i < half; ++i)
        w[i] = float(i + 1);
    for (int i = 0; i < half; ++i)
        w[half + i] = w[half - 1 - i];
    const float peak = float(half);
    for (auto& v : w)
        v = std::pow(v / peak, 1.0f);
    return w;
}

} // namespace

// Statistics of the mono mix (the mean of both rows), with the n - 1 form of the deviation:
// columns (1, 3) and (3, 5) give 2 and 4, so mean 3 and deviation sqrt(2). A single column, a
// constant mix or a non-finite deviation leaves std at 1, so dividing by it is harmless.
song_statistics channel_mean_statistics(const Eigen::Ref<const Eigen::MatrixXf>& mix)
{
    const long n = mix.cols();
    const Eigen::ArrayXf reference = (mix.row(0).array() + mix.row(1).array()).transpose() / 2.0f;
    const float mean = reference.sum() / float(n);
    float std = 1.0f;
    if (n >= 2) {
        const float deviation = std::sqrt((reference - mean).square().sum() / float(n - 1));
        if (std::isfinite(deviation) && deviation > 0.0f)
            std = deviation;
    }
    return {mean, std};
}

// p is the total padding, and an odd one puts the extra column on the right: p = 5 gives 2 and 3.
// The output must already have the input's rows and n + p columns, since nothing is resized here.
std::pair<int, int> symmetric_zero_padding(Eigen::MatrixXf& output, const Eigen::MatrixXf& input, int p)
{
    const int left = int(std::floor(float(p) * 0.5f));
    const int right = p - left;
    const long n = input.cols();
    output.leftCols(left).setZero();
    output.middleCols(left, n) = input;
    output.middleCols(left + n, right).setZero();
    return {left, right};
}

// Keeps all the sources. mix must have two rows, because its storage is read as interleaved
// stereo; the column-major tensor has the very layout that the accumulator writes.
Eigen::Tensor<float, 3, 0, long> apply_split_model(const Eigen::MatrixXf& mix, int sources, int offset,
                                                   const segment_forward_fn& forward, progress_fn progress)
{
    Eigen::Tensor<float, 3, 0, long> out(sources, 2, mix.cols());
    apply_split_model_into(mix.data(), mix.cols(), sources, sources, offset, forward, std::move(progress), {},
                           out.data());
    return out;
}

void apply_split_model_into(const float* song, long frames, int sources, int kept, int offset,
                            const segment_forward_fn& forward, progress_fn progress, const cancel_fn& cancelled,
                            float* out)
{
    // One set of buffers serves the whole song, so later segments reuse the first one's memory.
    // The seam and its lambda refer to these locals and must not outlive this call.
    demucs_segment_buffers buffers(2, segment_samples, sources);
    stft_buffers stft_work(buffers.padded_segment_samples);
    const segment_seam seam{buffers.mix, buffers.targets,
                            [&](const progress_fn& report, float current, float increment) {
                                forward(buffers, stft_work, report, current, increment);
                            }};
    apply_segments_into(song, frames, kept, offset, seam, std::move(progress), cancelled, out);
}

Eigen::Tensor<float, 3, 0, long> apply_segments(const Eigen::MatrixXf& mix, int sources, int offset,
                                                const segment_seam& seam, progress_fn progress)
{
    Eigen::Tensor<float, 3, 0, long> out(sources, 2, mix.cols());
    apply_segments_into(mix.data(), mix.cols(), sources, offset, seam, std::move(progress), {}, out.data());
    return out;
}

// out takes kept x 2 x frames floats, source index fastest, then channel, then column. It must not
// overlap song: it is cleared first, while song is still read for each segment. If cancellation
// throws, out is left holding weighted sums that were never divided or rescaled.
void apply_segments_into(const float* song, long frames, int kept, int offset, const segment_seam& seam,
                         progress_fn progress, const cancel_fn& cancelled, float* out)
{
    const Eigen::Map<const Eigen::MatrixXf> mix(song, 2, frames);
    const song_statistics stats = channel_mean_statistics(mix);

    std::cout << "1., apply model w/ shift, offset: " << offset << std::endl;

    // The shifted song is `lead` zeros followed by the song. Only its song columns reach the
    // result, so the accumulator is kept for those alone (the leading zeros would be cut off at
    // the end anyway), and neither the normalised, the padded nor the shifted song is ever
    // materialised: each segment normalises its own columns as it is cut.
    const long lead = shift_range_samples - offset;
    // Song column j sits at position j + lead of the shifted song. With lead 100 and 1000 frames,
    // length is 1100 and the song starts at position 100.
    const long length = frames + lead;

    std::fill_n(out, long(kept) * 2 * frames, 0.0f);
    const std::vector<float> weights = segment_weights();

    // The count only sets the progress step; the loop below is bounded by length itself.
    const int segments = int(std::ceil(float(length) / float(segment_stride_samples)));
    const float increment = 1.0f / float(segments);
    float current = 0.0f;

    for (long start = 0; start < length; start += segment_stride_samples) {
        // Asked once per segment, before its work starts, so a cancellation waits for the running
        // segment to finish.
        if (cancelled && cancelled())
            throw separation_cancelled();
        const long len = std::min<long>(length - start, segment_samples);
        std::cout << "2., apply model w/ split, offset: " << start << ", chunk shape: (2, " << len << ")"
                  << std::endl;

        // The chunk centred in the segment: zeros, the shift's zeros, the normalised song, zeros.
        const long left = long(std::floor(float(segment_samples - len) * 0.5f));
        // A chunk that lies wholly in the leading zeros has first >= start + len: nothing is
        // copied or accumulated for it, though the pass still runs on silence.
        const long first = std::max(start, lead);  // first song column of this chunk
        // The buffer still holds the previous segment, and a short or shifted chunk does not cover
        // it. Padding stays exactly 0 because only song columns are normalised.
        seam.mix.setZero();
        if (first < start + len)
            seam.mix.middleCols(left + first - start, start + len - first) =
                (mix.middleCols(first - lead, start + len - first).array() - stats.mean) / stats.std;

        // The pass reads seam.mix and leaves its result in seam.targets, which must be accumulated
        // before the next pass overwrites it.
        seam.pass(progress, current, increment);

        // Weights go by position in the chunk (i), not in the padded segment (left + i), and the
        // final sweep recomputes the same index. Sources from kept upwards are dropped here.
        for (long i = first - start; i < len; ++i) {
            const long column = start + i - lead;
            const float w = weights[i];
            float* o = out + long(kept) * 2 * column;
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < kept; ++s)
                    o[s + kept * c] += w * seam.targets(s, c, left + i);
        }
        current = current + increment;
    }

    // The weights that reached a column, added in segment order as they would have been summed
    // while accumulating: a column lies in at most two segments, the later one starting at its
    // stride multiple.
    for (long j = 0; j < frames; ++j) {
        // For a segment of 8 and a stride of 6, position 7 has later = 1, in_later = 1 and
        // in_earlier = 7, so weights[7] + weights[1] reached it. Position 9 has in_earlier = 9,
        // past the earlier segment's end, and counts weights[3] alone.
        const long position = j + lead;
        const long later = position / segment_stride_samples;
        const long in_later = position - later * segment_stride_samples;
        const long in_earlier = in_later + segment_stride_samples;
        const float weight_sum = later > 0 && in_earlier < segment_samples ? 0.0f + weights[in_earlier] + weights[in_later]
                                                                          : 0.0f + weights[in_later];
        float* o = out + long(kept) * 2 * j;
        for (int k = 0; k < 2 * kept; ++k)
            o[k] = (o[k] / weight_sum) * stats.std + stats.mean;
    }
}

namespace {

// Never seeded: two separations in one process usually get different shifts.
int draw_shift() { return std::rand() % shift_range_samples; }

// Holds the model by reference, so the returned function must not outlive it; both callers below
// use it up within their own call.
segment_forward_fn forward_pass(const demucs_model& model)
{
    return [&model](demucs_segment_buffers& buffers, stft_buffers& stft_work, const progress_fn& report,
                    float current, float increment) {
        model_inference(model, buffers, stft_work, report, current, increment);
    };
}

int source_count(const demucs_model& model) { return model.is_4sources ? 4 : 6; }

} // namespace

// The drawn offset is below shift_range_samples, so at least one zero precedes the song. Since the
// shift varies, repeated runs on one song need not agree bit for bit.
Eigen::Tensor<float, 3, 0, long> demucs_inference(const demucs_model& model, const Eigen::MatrixXf& mix,
                                                  progress_fn progress)
{
    return apply_split_model(mix, source_count(model), draw_shift(), forward_pass(model), std::move(progress));
}

// The network still computes all its sources, but only source 0 is accumulated, so drums needs
// just 2 * frames floats, interleaved stereo like song. Throws separation_cancelled when cancelled
// answers true.
void separate_drums_into(const demucs_model& model, const float* song, long frames, float* drums,
                         progress_fn progress, const cancel_fn& cancelled)
{
    apply_split_model_into(song, frames, source_count(model), 1, draw_shift(), forward_pass(model),
                           std::move(progress), cancelled, drums);
}

} // namespace rerevurid
