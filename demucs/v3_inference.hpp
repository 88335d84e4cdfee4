// The v3 network's forward pass over one 343980-sample segment and its whole-song apply loop.
// Nothing in the application calls them: with load_demucs_v3_model they are the v3 path's entry
// points, for developers (bench/engine/rimshade_v3_separate). Synchronous on the caller's thread;
// the arithmetic runs on the engine's team (BLAS's OpenMP threads); no locks.
#pragma once

#include "demucs/model_apply.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"

namespace rerevurid_v3 {

using rerevurid::progress_fn;

// Reads buffers.mix (2 × 343980), writes buffers.targets_out (4 × 2 × 343980); every other member
// is scratch. Reports 33 times: at current + (k × increment) / 22 for steps k = 0 … 22, then five
// times at current + increment.
void model_v3_inference(const demucs_v3_model& model, demucs_v3_segment_buffers& buffers,
                        rerevurid::stft_buffers& stft, const progress_fn& progress, float current, float increment);

// Separates a 2 × N song (N ≥ 1) into its four sources (4 × 2 × N) with a random shift drawn from
// the C library's generator. progress must hold a target.
Eigen::Tensor<float, 3, 0, long> demucs_v3_inference(const demucs_v3_model& model, const Eigen::MatrixXf& mix,
                                                     progress_fn progress);

// The loop with its forward pass and shift made explicit, so it can be checked on its own.
using v3_segment_forward_fn = std::function<void(demucs_v3_segment_buffers&, rerevurid::stft_buffers&,
                                                 const progress_fn&, float current, float increment)>;
Eigen::Tensor<float, 3, 0, long> apply_split_model_v3(const Eigen::MatrixXf& mix, int offset,
                                                      const v3_segment_forward_fn& forward, progress_fn progress);

} // namespace rerevurid_v3
