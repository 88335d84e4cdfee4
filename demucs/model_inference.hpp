// The forward pass of one 7.8 s segment through the hybrid network: spectrogram and waveform
// branches, four encoder levels each, the cross-transformer, four decoder levels each, and the
// sum of the frequency branch's inverse transform and the time branch per source.
//
// Called by the apply loop on the separation thread; reports 26 steps of progress per segment.
#pragma once

#include "demucs/dsp.hpp"
#include "demucs/model.hpp"
#include "demucs/model_apply.hpp"
#include "demucs/segment_buffers.hpp"

namespace rerevurid {

// Reads buffers.mix (2 × 343980), writes buffers.targets (S × 2 × 343980); every other member
// is scratch. Reports at (k · increment) / 26 + current, k = 0 … 26, then at current + increment.
void model_inference(const demucs_model& model, demucs_segment_buffers& buffers, stft_buffers& stft_work,
                     progress_fn progress, float current, float increment);

// output (2 × (left + n + right), already sized): input mirrored at both ends, edge repeated.
void reflect_padding(Eigen::MatrixXf& output, const Eigen::MatrixXf& input, int left, int right);

// The steps that every network's forward pass shares.

// Mean and N − 1 deviation of one branch's input.
struct branch_statistics {
    float mean;
    float std;
};

// Normalises count values in place by their mean and N − 1 deviation (plus 1e-5); silence stays 0.
branch_statistics normalise(float* data, long count);

// mix (2 × N) reflect-padded by pad and pad_end into padded_mix, transformed, and frames 2 ..
// 2 + x's frames written into z (2, 2049, frames) and x (4, 2048, frames): real and imaginary
// parts of each channel as channels 2c and 2c + 1, the last bin left out.
void spectrogram_input(const Eigen::MatrixXf& mix, Eigen::MatrixXf& padded_mix, int pad, int pad_end,
                       stft_buffers& stft_work, complex_tensor3& z, tensor3d& x);

// xt (1, 2, N) = mix (2 × N).
void time_input(const Eigen::MatrixXf& mix, tensor3d& xt);

// x0 (48, 512, frames) += 2 × weight (512 × 48) transposed, on every frame.
void add_frequency_embedding(const matrix_f& weight, tensor3d& x0);

// targets (S, 2, N) = per source s, the inverse transform of the de-normalised spectrogram
// channels 4s .. 4s + 3 of freq_out (two zero frames at each end, a zero last bin), from sample
// pad on, plus the de-normalised time channels 2s, 2s + 1 of time_out; report(text "mix: 2, N")
// after each source.
void reconstruct_sources(const tensor3d& freq_out, const tensor3d& time_out, branch_statistics freq_stats,
                         branch_statistics time_stats, const Eigen::MatrixXf& mix, int pad, int sources,
                         stft_buffers& stft_work, tensor3d& targets, const std::function<void(const std::string&)>& report);

} // namespace rerevurid
