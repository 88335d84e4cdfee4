/*
 * Turns the model's weights into pointer structs and runs one encoder or decoder level of either
 * branch through shared kernels. An encoder level writes a strided convolution into scratch,
 * refines it in place with two residual layers, and sends it through a gated 1-wide convolution
 * into the output. A decoder level adds the skip while rewriting into scratch, refines it if it
 * has a residual branch, and ends with a cropped transposed convolution. The time branch uses the
 * same kernels with one frame and one slice.
 */
#include "demucs/encdec.hpp"

#include "demucs/conv.hpp"
#include "demucs/level_kernels.hpp"
#include "demucs/segment_buffers.hpp"

#include <array>

namespace rerevurid {
namespace {

// The result only borrows the model's storage, so the model must outlive it and its tensors must
// not be resized meanwhile.
dconv_layer_weights dconv_weights(const demucs_model& m, int group, int level, int j)
{
    // Initialisation is by position, so this order must follow the fields of dconv_layer_weights.
    // Stages 2 and 5 bring no weights.
    return {m.dconv_layers_0_weight[group][level][j].data(), m.dconv_layers_0_bias[group][level][j].data(),
            m.dconv_layers_1_weight[group][level][j].data(), m.dconv_layers_1_bias[group][level][j].data(),
            m.dconv_layers_3_weight[group][level][j].data(), m.dconv_layers_3_bias[group][level][j].data(),
            m.dconv_layers_4_weight[group][level][j].data(), m.dconv_layers_4_bias[group][level][j].data(),
            m.dconv_layers_6_scale[group][level][j].data()};
}

std::array<dconv_layer_weights, 2> dconv_pair(const demucs_model& m, int group, int level)
{
    return {dconv_weights(m, group, level, 0), dconv_weights(m, group, level, 1)};
}

long level_width(int level)
{
    // Level 2 gives 48 · 4 = 192 channels. The long literal keeps the size products built from
    // this width in long arithmetic.
    return 48L << level;
}

} // namespace

// Frequency tensors are (channels, rows, frames): the encoder convolution runs along the rows of
// each frame and the dconv branch along the frames of each row (the rows are its slices).
void freq_encoder_level(const encoder_level_weights& w, const tensor3d& in, tensor3d& out, level_workspace& ws)
{
    const long cin = in.dimension(0), rows = in.dimension(1), frames = in.dimension(2), c = w.channels;
    const long rows_out = conv_output_length(rows, 8, 4, 2, 1), positions = rows_out * frames;
    // y stays live until the last kernel has read it, while those kernels draw on the same ws, so
    // the activation slot is taken for the whole level.
    float* y = ws.floats(level_workspace::activation, std::size_t(c * positions));
    strided_conv_gelu(in.data(), cin, rows, frames, w.conv_weight, w.conv_bias, c, y, ws);
    // The layers run in order, the second on the first one's result, with dilations 1 and 2. The
    // slice count is rows_out and the length is frames, so no row mixes with another here.
    for (int j = 0; j < 2; ++j)
        dconv_layer(y, c, rows_out, positions, frames, j + 1, w.dconv[j], ws);
    // Eigen reallocates only when the element count changes, so a repeated shape keeps its
    // storage. The old contents are lost, which is why out may not be in.
    out.resize(c, rows_out, frames);
    pointwise_conv_glu(y, c, positions, w.rewrite_weight, w.rewrite_bias, c, out.data(), ws);
}

// Time tensors (1, channels, samples) are (channels, samples) in memory: one frame, one slice.
void time_encoder_level(const encoder_level_weights& w, const tensor3d& in, tensor3d& out, level_workspace& ws)
{
    const long cin = in.dimension(1), samples = in.dimension(2), c = w.channels;
    const long samples_out = conv_output_length(samples, 8, 4, 2, 1);
    float* y = ws.floats(level_workspace::activation, std::size_t(c * samples_out));
    // A frame count of 1 makes the samples take the place of the frequency rows.
    strided_conv_gelu(in.data(), cin, samples, 1, w.conv_weight, w.conv_bias, c, y, ws);
    for (int j = 0; j < 2; ++j)
        dconv_layer(y, c, 1, samples_out, samples_out, j + 1, w.dconv[j], ws);
    out.resize(1, c, samples_out);
    pointwise_conv_glu(y, c, samples_out, w.rewrite_weight, w.rewrite_bias, c, out.data(), ws);
}

void freq_decoder_level(const decoder_level_weights& w, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        level_workspace& ws)
{
    // Sizes come from in alone and skip is passed as a bare pointer, so skip must have exactly the
    // shape of in.
    const long c = in.dimension(0), rows = in.dimension(1), frames = in.dimension(2);
    float* y = ws.floats(level_workspace::activation, std::size_t(c * rows * frames));
    // The 3 is the kernel's width across frames, where the time branch passes 1. The rewrite makes
    // 2c channels and the GLU halves them, so y needs room for c only.
    rewrite_conv_glu(in.data(), skip.data(), c, rows, frames, 3, w.rewrite_weight, w.rewrite_bias, y, ws);
    if (w.dconv)
        for (int j = 0; j < 2; ++j)
            dconv_layer(y, c, rows, rows * frames, frames, j + 1, (*w.dconv)[j], ws);
    // Rows [2, 4 rows + 2) of the 4 rows + 4 that the transposed convolution gives.
    out.resize(w.channels_out, 4 * rows, frames);
    // With 8 rows the full result has 7 · 4 + 8 = 36 rows, of which rows 2 to 33 are kept, giving
    // 32.
    transposed_conv_crop(y, c, rows, frames, w.conv_tr_weight, w.conv_tr_bias, w.channels_out, 4 * rows, w.gelu,
                         out.data(), ws);
}

// keep is passed in because the encoder's division by 4 is inexact for some lengths, so 4 ·
// samples need not match the skip of the next level. The full result has 4 · samples + 4 samples,
// so starting at 2 leaves at most 4 · samples + 2: for 1344 samples, 5378 of 5380.
void time_decoder_level(const decoder_level_weights& w, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        long keep, level_workspace& ws)
{
    const long c = in.dimension(1), samples = in.dimension(2);
    float* y = ws.floats(level_workspace::activation, std::size_t(c * samples));
    rewrite_conv_glu(in.data(), skip.data(), c, samples, 1, 1, w.rewrite_weight, w.rewrite_bias, y, ws);
    if (w.dconv)
        for (int j = 0; j < 2; ++j)
            dconv_layer(y, c, 1, samples, samples, j + 1, (*w.dconv)[j], ws);
    out.resize(1, w.channels_out, keep);
    transposed_conv_crop(y, c, samples, 1, w.conv_tr_weight, w.conv_tr_bias, w.channels_out, keep, w.gelu,
                         out.data(), ws);
}

void apply_freq_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, level_workspace& ws)
{
    // The weights struct takes its own copy of this pair, unlike the decoder's, which stores its
    // address.
    const std::array<dconv_layer_weights, 2> dconv = dconv_pair(model, dconv_encoder, i);
    freq_encoder_level({model.encoder_conv_weight[i].data(), model.encoder_conv_bias[i].data(), level_width(i),
                        model.encoder_rewrite_weight[i].data(), model.encoder_rewrite_bias[i].data(), dconv},
                       in, out, ws);
}

void apply_time_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, level_workspace& ws)
{
    const std::array<dconv_layer_weights, 2> dconv = dconv_pair(model, dconv_tencoder, i);
    time_encoder_level({model.tencoder_conv_weight[i].data(), model.tencoder_conv_bias[i].data(), level_width(i),
                        model.tencoder_rewrite_weight[i].data(), model.tencoder_rewrite_bias[i].data(), dconv},
                       in, out, ws);
}

void apply_freq_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        level_workspace& ws)
{
    // Decoders count from the deepest level: decoder 0 uses level 3, 384 channels wide, and
    // decoder 3 uses level 0, 48 wide. The pair must be a named local because the weights struct
    // keeps a pointer to it for the whole call.
    const std::array<dconv_layer_weights, 2> dconv = dconv_pair(model, dconv_decoder, 3 - i);
    // channels out: c / 2, or 4 per source at the last level
    freq_decoder_level({model.decoder_rewrite_weight[i].data(), model.decoder_rewrite_bias[i].data(),
                        model.decoder_conv_tr_weight[i].data(), model.decoder_conv_tr_bias[i].data(),
                        model.decoder_conv_tr_weight[i].dimension(1), i < 3, &dconv},
                       in, out, skip, ws);
}

void apply_time_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                        level_workspace& ws)
{
    const std::array<dconv_layer_weights, 2> dconv = dconv_pair(model, dconv_tdecoder, 3 - i);
    // Keep the length of the matching encoder's input, from sample 2.
    time_decoder_level({model.tdecoder_rewrite_weight[i].data(), model.tdecoder_rewrite_bias[i].data(),
                        model.tdecoder_conv_tr_weight[i].data(), model.tdecoder_conv_tr_bias[i].data(),
                        model.tdecoder_conv_tr_weight[i].dimension(1), i < 3, &dconv},
                       in, out, skip, time_level_samples[3 - i], ws);
}

// The overloads without a workspace build one for a single call and free it on return, so they
// repeat the scratch allocations that a caller running many segments avoids by passing its own.
void apply_freq_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out)
{
    level_workspace ws;
    apply_freq_encoder(model, i, in, out, ws);
}

void apply_time_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out)
{
    level_workspace ws;
    apply_time_encoder(model, i, in, out, ws);
}

void apply_freq_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip)
{
    level_workspace ws;
    apply_freq_decoder(model, i, in, out, skip, ws);
}

void apply_time_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip)
{
    level_workspace ws;
    apply_time_decoder(model, i, in, out, skip, ws);
}

void apply_dconv(const demucs_model& model, tensor3d& x, int branch, int side, int level, int /*length*/)
{
    // batch x C x L -> C x batch x L: the batch entries become the slices of a channels-first tensor.
    const long batch = x.dimension(0), c = x.dimension(1), length = x.dimension(2);
    // The swap needs a second tensor because elements change places: 8 × 384 × 336 becomes 384 × 8
    // × 336, with each position's channels adjacent in memory.
    tensor3d channels_first = x.shuffle(std::array<int, 3>{1, 0, 2});
    level_workspace ws;
    // Layer 1's crop to the current length never removes anything: both layers keep the length.
    const std::array<dconv_layer_weights, 2> dconv = dconv_pair(model, 2 * branch + side, level);
    for (int j = 0; j < 2; ++j)
        dconv_layer(channels_first.data(), c, batch, batch * length, length, j + 1, dconv[j], ws);
    // Exchanging the first two axes is its own inverse, so the same permutation restores batch ×
    // channels × length and x keeps its shape.
    x = channels_first.shuffle(std::array<int, 3>{1, 0, 2});
}

} // namespace rerevurid
