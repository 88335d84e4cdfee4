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

song_statistics channel_mean_statistics(const Eigen::MatrixXf& mix)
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

Eigen::Tensor<float, 3, 0, long> apply_split_model(const Eigen::MatrixXf& mix, int sources, int offset,
                                                   const segment_forward_fn& forward, progress_fn progress)
{
    demucs_segment_buffers buffers(2, segment_samples, sources);
    stft_buffers stft_work(buffers.padded_segment_samples);
    const segment_seam seam{buffers.mix, buffers.targets,
                            [&](const progress_fn& report, float current, float increment) {
                                forward(buffers, stft_work, report, current, increment);
                            }};
    return apply_segments(mix, sources, offset, seam, std::move(progress));
}

Eigen::Tensor<float, 3, 0, long> apply_segments(const Eigen::MatrixXf& mix, int sources, int offset,
                                                const segment_seam& seam, progress_fn progress)
{
    const long frames = mix.cols();
    const song_statistics stats = channel_mean_statistics(mix);
    const Eigen::MatrixXf song = (mix.array() - stats.mean) / stats.std;

    std::cout << "1., apply model w/ shift, offset: " << offset << std::endl;

    // The shifted song is `lead` zeros followed by the song. Only its song columns reach the
    // result, so the accumulator is kept for those alone (the leading zeros would be cut
    // off at the end anyway) and the padded and shifted copies are never materialised.
    const long lead = shift_range_samples - offset;
    const long length = frames + lead;

    Eigen::Tensor<float, 3, 0, long> out(sources, 2, frames);
    out.setZero();
    Eigen::VectorXf weight_sum = Eigen::VectorXf::Zero(frames);
    const std::vector<float> weights = segment_weights();

    const int segments = int(std::ceil(float(length) / float(segment_stride_samples)));
    const float increment = 1.0f / float(segments);
    float current = 0.0f;

    Eigen::MatrixXf chunk;
    for (long start = 0; start < length; start += segment_stride_samples) {
        const long len = std::min<long>(length - start, segment_samples);
        std::cout << "2., apply model w/ split, offset: " << start << ", chunk shape: (2, " << len << ")"
                  << std::endl;

        chunk.setZero(2, len);
        const long first = std::max(start, lead);  // first song column of this chunk
        if (first < start + len)
            chunk.middleCols(first - start, start + len - first) = song.middleCols(first - lead, start + len - first);
        const long left = symmetric_zero_padding(seam.mix, chunk, int(segment_samples - len)).first;

        seam.pass(progress, current, increment);

        for (long i = first - start; i < len; ++i) {
            const long column = start + i - lead;
            const float w = weights[i];
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < sources; ++s)
                    out(s, c, column) += w * seam.targets(s, c, left + i);
            weight_sum[column] += w;
        }
        current = current + increment;
    }

    for (long j = 0; j < frames; ++j)
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < sources; ++s)
                out(s, c, j) = (out(s, c, j) / weight_sum[j]) * stats.std + stats.mean;
    return out;
}

Eigen::Tensor<float, 3, 0, long> demucs_inference(const demucs_model& model, const Eigen::MatrixXf& mix,
                                                  progress_fn progress)
{
    // Never seeded: two separations in one process usually get different shifts.
    const int offset = std::rand() % shift_range_samples;
    const segment_forward_fn forward = [&model](demucs_segment_buffers& buffers, stft_buffers& stft_work,
                                                const progress_fn& report, float current, float increment) {
        model_inference(model, buffers, stft_work, report, current, increment);
    };
    return apply_split_model(mix, model.is_4sources ? 4 : 6, offset, forward, std::move(progress));
}

} // namespace rerevurid
