// Encoder and decoder levels of both branches, and their residual dconv branch.
// Frequency tensors are channels × frequency rows × frames; time tensors 1 × channels × samples.
//
// Called on the separation thread only; the model is read, never changed.
#pragma once

#include "demucs/level_kernels.hpp"
#include "demucs/model.hpp"

#include <array>

namespace rerevurid {

enum dconv_branch : int { freq_branch = 0, time_branch = 1 };
enum dconv_side : int { encoder_side = 0, decoder_side = 1 };

// Encoder i: shortens the frequency (or time) axis by 4 and widens to 48 << i channels.
void apply_freq_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out);
void apply_time_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out);

// Decoder i: in + skip, lengthens by 4 and halves the channels (last level: 2 or 4 per source).
void apply_freq_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip);
void apply_time_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip);

// The same levels drawing their scratch from ws, which the forward pass keeps for a whole song.
// out must not share storage with in or skip.
void apply_freq_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, level_workspace& ws);
void apply_time_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, level_workspace& ws);
void apply_freq_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        level_workspace& ws);
void apply_time_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        level_workspace& ws);

// The fused levels on raw weights, for both networks' outer levels (the v3 network's have a
// wider dconv branch and none in the decoders).
struct encoder_level_weights {
    const float* conv_weight;     // channels x cin x 8
    const float* conv_bias;
    long channels;
    const float* rewrite_weight;  // 2 channels x channels
    const float* rewrite_bias;
    std::array<dconv_layer_weights, 2> dconv;
};
struct decoder_level_weights {
    const float* rewrite_weight;  // 2c x c x 3 (x 3 for the frequency branch)
    const float* rewrite_bias;
    const float* conv_tr_weight;  // c x channels_out x 8
    const float* conv_tr_bias;
    long channels_out;
    bool gelu;                                         // after the transposed convolution
    const std::array<dconv_layer_weights, 2>* dconv;   // null: no residual branch
};
// Frequency: (cin, rows, frames) -> (channels, rows / 4, frames); time: (1, cin, L) -> (1, channels, L / 4),
// lengths rounded up.
void freq_encoder_level(const encoder_level_weights& w, const tensor3d& in, tensor3d& out, level_workspace& ws);
void time_encoder_level(const encoder_level_weights& w, const tensor3d& in, tensor3d& out, level_workspace& ws);
// in + skip, rewrite, GLU, [dconv], transposed convolution cropped from row (sample) 2: frequency
// (c, rows, frames) -> (channels_out, 4 rows, frames); time (1, c, L) -> (1, channels_out, keep).
void freq_decoder_level(const decoder_level_weights& w, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        level_workspace& ws);
void time_decoder_level(const decoder_level_weights& w, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        long keep, level_workspace& ws);

// Two dilated residual layers on x (batch × channels × length), in place; level 0..3 is the
// channel width 48, 96, 192, 384.
void apply_dconv(const demucs_model& model, tensor3d& x, int branch, int side, int level, int length);

} // namespace rerevurid
