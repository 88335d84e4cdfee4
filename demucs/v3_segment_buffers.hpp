// The work area of one v3 segment: the segment and its four-source result, the spectrogram, the
// activations and skip copies of every level, the LSTM state and output matrices of levels 4 and 5,
// and the local attention's constant tables. Built once per song by the v3 apply loop and reused by
// every segment; used on the separating thread only.
#pragma once

#include "demucs/dsp.hpp"
#include "demucs/level_kernels.hpp"
#include "demucs/tensor_types.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace rerevurid_v3 {

using rerevurid::matrix_f;
using rerevurid::tensor3d;

template <class T> using lstm_state_array = std::array<std::array<std::array<std::array<T, 2>, 2>, 2>, 2>;
template <class T> using lstm_layer_array = std::array<std::array<std::array<T, 2>, 2>, 2>;

// Time steps of the LSTMs of levels 4 and 5 in a standard segment.
constexpr int deep_steps(int index) { return index == 0 ? 336 : 168; }

struct demucs_v3_segment_buffers {
    // Scalar members, mix, targets_out, padded_mix, z, x, x_out, xt and xt_out follow the
    // arguments; the level tensors have the fixed sizes of a 343980-sample segment.
    demucs_v3_segment_buffers(int channels, int segment_samples, int sources);

    int32_t segment_samples;  // N
    int32_t hop_count;        // ceil(N / 1024), in single precision
    int32_t pad = 1536;
    int32_t pad_end;          // hop_count * 1024 - N + 1536
    int32_t padded_length;    // hop_count * 1024 + 3072
    int32_t stft_frames;      // N / 1024 + 1
    int32_t stft_bins = rerevurid::stft_bins;

    Eigen::MatrixXf mix;                // C x N
    tensor3d targets_out;               // (S, C, N)
    Eigen::MatrixXf padded_mix;         // C x padded_length
    rerevurid::complex_tensor3 z;       // (C, 2049, frames)
    tensor3d x;                         // (2C, 2048, frames)
    tensor3d x_out;                     // (2CS, 2048, frames)
    tensor3d x_0, x_1, x_2, x_3, x_4;   // (48, 512, 336) ... (768, 1, 336)
    tensor3d x_shared_5;                // (1, 1536, 168)
    tensor3d xt;                        // (1, C, N)
    tensor3d xt_out;                    // (1, CS, N)
    tensor3d xt_0, xt_1, xt_2, xt_3, xt_4;  // (1, 48, 85995) ... (1, 768, 336)
    tensor3d saved_0, saved_1, saved_2, saved_3, saved_4;
    tensor3d saved_t_0, saved_t_1, saved_t_2, saved_t_3;

    // [level index][dconv layer][LSTM layer][direction]; lstm_out without the direction.
    lstm_state_array<matrix_f> lstm_dir_out;  // steps x H; stays zero: each direction writes its half of lstm_out
    lstm_state_array<matrix_f> lstm_hidden;   // H x 1
    lstm_state_array<matrix_f> lstm_cell;     // H x 1
    lstm_layer_array<matrix_f> lstm_out;      // steps x 2H: forward, then reverse
    // The LSTM's scratch, per direction, reused by every layer and segment: the input products of
    // every step (64 rows per chunk of 16 units x steps, chunk after chunk) and both weights
    // packed by chunks.
    std::array<matrix_f, 2> lstm_gates;
    std::array<std::vector<float>, 2> lstm_packed;

    Eigen::Matrix<int32_t, -1, 1> attn_index;         // 0 .. 335
    Eigen::Matrix<int32_t, -1, -1> attn_distance;     // (i, j) = i - j
    Eigen::VectorXf attn_decay_rates;                 // 1, 2, 3, 4
    Eigen::MatrixXf decay_kernel;                     // (f, d) = -(f + 1) d / 2

    rerevurid::level_workspace levels;  // scratch of the fused level kernels, kept across segments
};

} // namespace rerevurid_v3
