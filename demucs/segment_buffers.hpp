// Activations of one segment's forward pass. Built once per song by the apply loop and
// reused for every segment, so a song allocates each level-sized array once.
// Used on the separation thread only.
#pragma once

#include "demucs/dsp.hpp"
#include "demucs/level_kernels.hpp"
#include "demucs/tensor_types.hpp"

#include <cstdint>

namespace rerevurid {

// The network's fixed segment: 7.8 s at 44.1 kHz, and what its levels shrink it to.
constexpr int segment_samples = 343980;
constexpr int time_level_samples[5] = {343980, 85995, 21499, 5375, 1344};
constexpr int segment_frames = 336;

struct demucs_segment_buffers {
    demucs_segment_buffers(int channels, int segment_samples, int sources);

    int32_t segment_samples;
    int32_t nb_stft_frames;          // ceil(N / 1024)
    int32_t pad = 1536;
    int32_t pad_end;                 // nb_stft_frames · 1024 − N + 1536
    int32_t padded_segment_samples;  // nb_stft_frames · 1024 + 3072
    int32_t nb_kept_frames;          // N / 1024 + 1
    int32_t nb_stft_bins = stft_bins;

    Eigen::MatrixXf mix;             // C × N, the segment as handed in
    tensor3d targets;                 // S × C × N, one estimate per source
    Eigen::MatrixXf padded_mix;      // C × padded_segment_samples
    complex_tensor3 z;               // C × 2049 × kept frames
    tensor3d x;                       // 2C × 2048 × kept frames, real/imaginary packing of z
    tensor3d freq_out;                // 2C·S × 2048 × 336
    tensor3d freq_enc_0, freq_enc_1, freq_enc_2, freq_enc_3;  // channels × rows × frames
    tensor3d freq_wide;               // 512 × 8 × 336, 4-source bottleneck
    tensor3d time_in;                 // 1 × C × N
    tensor3d time_out;                // 1 × C·S × N
    tensor3d time_enc_0, time_enc_1, time_enc_2, time_enc_3;  // 1 × channels × samples
    tensor3d time_wide;               // 1 × 512 × 1344
    tensor3d freq_skip_0, freq_skip_1, freq_skip_2, freq_skip_3;
    tensor3d time_skip_0, time_skip_1, time_skip_2, time_skip_3;
    level_workspace levels;           // scratch of the encoder and decoder levels, kept across segments
};

} // namespace rerevurid
