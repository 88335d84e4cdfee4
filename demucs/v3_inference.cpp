#include "demucs/v3_inference.hpp"

#include "demucs/model_inference.hpp"
#include "demucs/segment_buffers.hpp"
#include "demucs/v3_encdec.hpp"

#include <cstdlib>
#include <sstream>

namespace rerevurid_v3 {
namespace {

constexpr int sources = 4;
constexpr int steps = 22;

// The text of one report, built in a stream that holds only its own message.
template <class... Parts>
std::string text(const Parts&... parts)
{
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

} // namespace

void model_v3_inference(const demucs_v3_model& model, demucs_v3_segment_buffers& b, rerevurid::stft_buffers& stft,
                        const progress_fn& progress, float current, float increment)
{
    const auto report = [&](int k, const std::string& message) {
        progress(current + (float(k) * increment) / float(steps), message);
    };
    rerevurid::level_workspace& ws = b.levels;
    report(0, text("3., apply_model mix shape: (", b.mix.rows(), ", ", b.mix.cols(), ")"));

    rerevurid::spectrogram_input(b.mix, b.padded_mix, b.pad, b.pad_end, stft, b.z, b.x);
    report(0, text("buffers.z: ", b.z.dimension(0), ", ", b.z.dimension(1), ", ", b.z.dimension(2)));
    report(0, text("buffers.x: ", b.x.dimension(0), ", ", b.x.dimension(1), ", ", b.x.dimension(2)));
    const rerevurid::branch_statistics freq_stats = rerevurid::normalise(b.x.data(), b.x.size());
    rerevurid::time_input(b.mix, b.xt);
    report(0, "Freq branch: normalized");
    const rerevurid::branch_statistics time_stats = rerevurid::normalise(b.xt.data(), b.xt.size());
    report(0, "Time branch: normalized");

    // Encoders, the time branch first at each level. Freq (C, bins, frames): 4 × 2048 → 48 × 512
    // → … → 384 × 8; time (1, C, samples): 2 × 343980 → 48 × 85995 → … → 384 × 1344. Each writes
    // straight into the skip that its decoder adds back (saved_i holds x_i's encoder value without
    // a copy); the decoders then write into x_i, which keep the encoder sizes their crops read.
    apply_time_encoder_v3(model, 0, b.xt, b.saved_t_0, ws);
    report(1, "Time encoder 0");
    apply_freq_encoder_v3(model, 0, b.x, b.saved_0, ws);
    report(2, "Freq encoder 0");
    rerevurid::add_frequency_embedding(model.freq_emb_embedding_weight, b.saved_0);
    report(2, "Freq branch: applied frequency embedding");

    tensor3d* const saved[4] = {&b.saved_0, &b.saved_1, &b.saved_2, &b.saved_3};
    tensor3d* const saved_t[4] = {&b.saved_t_0, &b.saved_t_1, &b.saved_t_2, &b.saved_t_3};
    for (int level = 1; level < 4; ++level) {
        apply_time_encoder_v3(model, level, *saved_t[level - 1], *saved_t[level], ws);
        report(2 * level + 1, text("Time encoder ", level));
        apply_freq_encoder_v3(model, level, *saved[level - 1], *saved[level], ws);
        report(2 * level + 2, text("Freq encoder ", level));
    }

    // Level 4 merges the time branch (1, 768, 336) into the frequency branch (768, 1, 336); level 5
    // runs on the merged frames as a time series: (1, 1536, 168).
    apply_time_encoder_4(model, b.saved_t_3, b.xt_4, ws);
    report(9, "Time encoder 4");
    apply_freq_encoder_4(model, b.saved_3, b.xt_4, b.saved_4, b);
    report(10, "Freq encoder 4");
    apply_shared_encoder_5(model, b.saved_4, b.x_shared_5, b);
    report(11, "Shared encoder 5");

    apply_shared_decoder_0(model, b.x_4, b.x_shared_5, ws);
    report(12, "Shared decoder 0");
    const tensor3d pre = apply_freq_decoder_1(model, b.x_4, b.x_3, b.saved_4, ws);
    report(13, "Freq decoder 1");
    apply_time_decoder_0(model, pre, b.xt_3, ws);
    report(14, "Time decoder 1");

    // Outer levels, deepest first, each writing into the next level's x (already of the size its
    // crop keeps); the last ones into the branch outputs.
    tensor3d* const freq_in[4] = {&b.x_3, &b.x_2, &b.x_1, &b.x_0};
    tensor3d* const time_in[4] = {&b.xt_3, &b.xt_2, &b.xt_1, &b.xt_0};
    tensor3d* const freq_out[4] = {&b.x_2, &b.x_1, &b.x_0, &b.x_out};
    tensor3d* const time_out[4] = {&b.xt_2, &b.xt_1, &b.xt_0, &b.xt_out};
    for (int level = 0; level < 4; ++level) {
        apply_common_decoder(model, 0, level, *freq_in[level], *freq_out[level], *saved[3 - level], ws);
        report(15 + 2 * level, text("Freq decoder ", level + 2));
        apply_common_decoder(model, 1, level, *time_in[level], *time_out[level], *saved_t[3 - level], ws);
        report(16 + 2 * level, text("Time decoder ", level + 2));
    }

    // No mask: the frequency output is the spectrogram itself.
    const float end = current + increment;
    progress(end, "Mask + istft");
    rerevurid::reconstruct_sources(b.x_out, b.xt_out, freq_stats, time_stats, b.mix, b.pad, sources, stft,
                                   b.targets_out, [&](const std::string& message) { progress(end, message); });
}

Eigen::Tensor<float, 3, 0, long> apply_split_model_v3(const Eigen::MatrixXf& mix, int offset,
                                                      const v3_segment_forward_fn& forward, progress_fn progress)
{
    demucs_v3_segment_buffers buffers(2, rerevurid::segment_samples, sources);
    rerevurid::stft_buffers stft(buffers.padded_length);
    const rerevurid::segment_seam seam{buffers.mix, buffers.targets_out,
                                       [&](const progress_fn& report, float current, float increment) {
                                           forward(buffers, stft, report, current, increment);
                                       }};
    return rerevurid::apply_segments(mix, sources, offset, seam, std::move(progress));
}

Eigen::Tensor<float, 3, 0, long> demucs_v3_inference(const demucs_v3_model& model, const Eigen::MatrixXf& mix,
                                                     progress_fn progress)
{
    // Never seeded: the offsets follow the generator's default sequence.
    const int offset = std::rand() % rerevurid::shift_range_samples;
    const v3_segment_forward_fn forward = [&model](demucs_v3_segment_buffers& buffers, rerevurid::stft_buffers& stft,
                                                   const progress_fn& report, float current, float increment) {
        model_v3_inference(model, buffers, stft, report, current, increment);
    };
    return apply_split_model_v3(mix, offset, forward, std::move(progress));
}

} // namespace rerevurid_v3
