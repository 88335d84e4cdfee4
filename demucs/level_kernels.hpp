// The fused kernels that the encoder and decoder levels are built from. Each computes what a
// chain of the convolution family's kernels, norms and activations computes (the same sums,
// within float rounding), but shaped for speed, because the levels are most of a segment's work:
//   - every product is one BLAS call per tap (the 3 x 3 rewrite: per Winograd term), straight
//     on the activations: inputs are copied once into a zero-padded layout in which each tap's
//     columns are a plain strided view, so no column matrix is built and the transposed
//     convolutions multiply no structural zeros;
//   - the products are made tile by tile, the tiles spread over the cores, and what follows a
//     product (bias, GELU, GLU, norm, residual add) is one pass over the tile, fused, while it is
//     in that core's cache; large intermediates (the dconv branch's 2C-channel tensor) are never
//     stored whole: its group-norm statistics follow from the hidden layer's mean and
//     covariance, because the 1 x 1 convolution is linear;
//   - all scratch comes from a level_workspace that lives as long as a song's segment buffers.
//
// Layout of every tensor here: channels contiguous, then rows, then frames, i.e. (C, rows,
// frames) column-major; a time-branch tensor (1, C, L) is (C, L, 1) in memory, one frame.
// Called on the separation thread (the work spreads over BLAS's OpenMP team); no state beyond the
// workspace argument.
#pragma once

#include "demucs/huge_pages.hpp"

#include <array>
#include <cstddef>
#include <memory>

namespace rerevurid {

// Scratch arrays reused by every level kernel: each grows to the largest size asked and is
// neither shrunk nor cleared, so once a song's first segment has run, later segments allocate
// (and page-fault) nothing; the first segment's faults are cut by huge pages. Kernels use distinct slots for arrays that are alive at once.
class level_workspace {
public:
    // Floats of product per tile and worker at most (512 KB by default): each core makes a tile's
    // products, finishes them (bias, activation, norm, residual) and moves on while they are in
    // its own cache. Tests pass a small size to run the kernels across tile seams.
    explicit level_workspace(long tile_floats = 1L << 17) : tile_floats_(tile_floats) {}
    long tile_floats() const { return tile_floats_; }

    enum slot {
        padded, activation, hidden, tile, packed, activation_norm,
        // the cross-transformer's, between the encoders and the decoders
        tokens_normed, tokens_normed_memory, tokens_projections, tokens_attention, tokens_scores, tokens_sums,
        tokens_hidden,
        slot_count
    };
    float* floats(slot s, std::size_t count);
    double* doubles(std::size_t count);

private:
    long tile_floats_;
    std::array<std::unique_ptr<float[], free_deleter>, slot_count> floats_;
    std::array<std::size_t, slot_count> float_counts_{};
    std::unique_ptr<double[]> doubles_;
    std::size_t double_count_ = 0;
};

// Weights of one residual layer of the dconv branch, C channels, C / hidden_divisor hidden.
struct dconv_layer_weights {
    const float* conv_weight;       // C/8 x C x 3
    const float* conv_bias;         // C/8
    const float* norm1_weight;      // C/8
    const float* norm1_bias;        // C/8
    const float* pointwise_weight;  // 2C x C/8
    const float* pointwise_bias;    // 2C
    const float* norm2_weight;      // 2C
    const float* norm2_bias;        // 2C
    const float* scale;             // C
    int hidden_divisor = 8;         // 8 in the 4/6-source network, 4 in the v3 network
};

// y (cout, hout, frames) = GELU(conv of x (cin, h, frames) along the rows of each frame with
// 8 taps, stride 4, padding 2, weight (cout, cin, 8), bias), hout = conv_output_length(h, 8, 4, 2, 1);
// without the GELU when gelu is false.
void strided_conv_gelu(const float* x, long cin, long h, long frames, const float* weight, const float* bias,
                       long cout, float* y, level_workspace& ws, bool gelu = true);

// x (c, positions) += one dconv residual layer with the given dilation, in place. Position p
// belongs to slice p % slices (a frequency row, or a batch entry); the convolution runs along
// each slice (neighbouring taps `slices * dilation` positions apart, zero past either end) and
// each group norm takes one mean and deviation per slice. c is 48, 96, 192 or 384. Only the first
// kept_length steps of each slice (the first slices * kept_length positions) go on after the
// convolution: the norms cover those alone, and only they are written (kept_length =
// positions / slices keeps all).
void dconv_layer(float* x, long c, long slices, long positions, long kept_length, int dilation,
                 const dconv_layer_weights& w, level_workspace& ws);

// out (c, positions) = GLU over the channels of (weight (2c x cin) . x (cin, positions) + bias).
void pointwise_conv_glu(const float* x, long cin, long positions, const float* weight, const float* bias, long c,
                        float* out, level_workspace& ws);

// out (c, h, frames) = GLU over the channels of the convolution of (a + b) (c, h, frames) with
// 3 taps along the rows and kernel_width (3 or 1) along the frames, padding 1 on each convolved
// axis, weight (2c, c, 3, kernel_width), bias (2c). The 3 x 3 convolution takes Winograd's
// minimal filtering (16 products per 2 x 2 outputs and channel pair, not 36), and so does the
// 3 x 1 convolution of a single frame (4 products per 2 outputs, not 6): the same sums within
// float rounding (about 1e-6 of the output's scale).
void rewrite_conv_glu(const float* a, const float* b, long c, long h, long frames, int kernel_width,
                      const float* weight, const float* bias, float* out, level_workspace& ws);

// out (2c, length) = the convolution along the positions of a + b (c, length; a alone when b is
// null) with 3 taps, padding 1, tap k's weights taps[k] (2c x c), no bias: Winograd's F(2, 3) as
// in the time decoders' rewrite, for many channels over few positions (each of its 4 products
// is one product over all positions, on the whole team).
void conv3_products(const float* a, const float* b, long c, long length, const std::array<const float*, 3>& taps,
                    float* out, level_workspace& ws);

// out (cout, keep, frames) = rows [2, 2 + keep) of the transposed convolution of x (cin, h, frames)
// along the rows (8 taps, stride 4, no padding: 4h + 4 rows), weight (cin, cout, 8), plus bias,
// then GELU if asked. keep <= 4h + 2.
void transposed_conv_crop(const float* x, long cin, long h, long frames, const float* weight, const float* bias,
                          long cout, long keep, bool gelu, float* out, level_workspace& ws);

} // namespace rerevurid
