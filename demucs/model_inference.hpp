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

} // namespace rerevurid
