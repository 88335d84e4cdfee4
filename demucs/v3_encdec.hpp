// The v3 network's layer functions: frequency and time encoders of levels 0 to 3 (the fused
// kernels of the 4/6-source network with the v3 residual branch), the level-4 encoders that merge
// the time branch into the frequency branch, the shared level-5 encoder and level-0 decoder, the
// level-4 decoders of both branches, the common decoder of the outer levels, and the group norm
// that pools its first dimension. Separating thread only; the model is read, never changed.
//
// Frequency tensors are (channels, bins, frames); time tensors (1, channels, samples).
#pragma once

#include "demucs/level_kernels.hpp"
#include "demucs/tensor_types.hpp"

namespace rerevurid_v3 {

struct demucs_v3_model;
struct demucs_v3_segment_buffers;
using rerevurid::level_workspace;
using rerevurid::tensor1d;
using rerevurid::tensor3d;

// Levels 0..3: (cin, F, T) -> (48 << level, F / 4, T) and (1, cin, L) -> (1, 48 << level, L / 4),
// lengths rounded up.
void apply_freq_encoder_v3(const demucs_v3_model& model, int level, const tensor3d& in, tensor3d& out,
                           level_workspace& ws);
void apply_time_encoder_v3(const demucs_v3_model& model, int level, const tensor3d& in, tensor3d& out,
                           level_workspace& ws);
// (1, 384, 1344) -> (1, 768, 336): the strided convolution alone.
void apply_time_encoder_4(const demucs_v3_model& model, const tensor3d& in, tensor3d& out, level_workspace& ws);
// (384, 8, 336) plus the time branch (1, 768, 336) -> (768, 1, 336).
void apply_freq_encoder_4(const demucs_v3_model& model, const tensor3d& freq, const tensor3d& time, tensor3d& out,
                          demucs_v3_segment_buffers& buffers);
// (768, 1, 336) -> (1, 1536, 168).
void apply_shared_encoder_5(const demucs_v3_model& model, const tensor3d& in, tensor3d& out,
                            demucs_v3_segment_buffers& buffers);
// (1, 1536, 168) -> (1, 768, 336): positions [1, 337) of the 338 its transposed convolution gives.
void apply_shared_decoder_0(const demucs_v3_model& model, tensor3d& out, const tensor3d& in, level_workspace& ws);
// in (1, 768, 336) + skip (768, 1, 336) -> out (384, 8, 336); returns the pre-activation (768, 1, 336).
tensor3d apply_freq_decoder_1(const demucs_v3_model& model, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                              level_workspace& ws);
// pre (768, 1, 336) -> out (1, 384, L), L being out's length on entry: samples [2, 2 + L) of 1348.
void apply_time_decoder_0(const demucs_v3_model& model, const tensor3d& pre, tensor3d& out, level_workspace& ws);
// Outer level 0 (deepest) .. 3, branch 0 frequency (decoder.2..5) or 1 time (tdecoder.1..4):
// (in + skip) rewritten, gated, transposed-convolved and cropped from row 2 to out's length on
// entry (frequency: 4 x in's bins, as the encoders give).
void apply_common_decoder(const demucs_v3_model& model, int branch, int level, const tensor3d& in, tensor3d& out,
                          const tensor3d& skip, level_workspace& ws);

// A convolution of levels 4 and 5 followed by a group norm and GELU:
// y (cout x steps) = GELU(group norm(bias [+ added] + the sum over taps k of weight_k (cout x cin)
// times x at input position stride t - padding + dilation k, zero outside [0, length))).
struct deep_conv {
    const float* x;  // cin x length
    long cin, length;
    const float* weight;  // cout x cin x taps
    long taps, stride, padding, dilation;
    const float* bias;
    const float* added;  // cout x steps, or null
    const float* norm_weight;
    const float* norm_bias;
    int groups;  // dividing cout
};

// The product is cut into about `blocks` blocks of rows and columns that depend on the shape
// alone; each block adds its taps one product at a time onto its bias, then keeps its groups'
// sums and sums of squares (double, added in block order) while its values are in cache; one pass
// over the team normalises. The same bits on any team.
void deep_conv_norm_gelu(const deep_conv& conv, long cout, long steps, long blocks, float* y);
// The same with the norm over 2C rows and the GLU: the convolution in widened (2C x steps, left
// changed), its GLU into out (C x steps), or, with a scale, out += scale(c) times it.
void deep_conv_norm_glu(const deep_conv& conv, long C, long steps, long blocks, float* widened, const float* scale,
                        float* out);

// The 1 x 1 convolutions and linear layers of levels 4 and 5 run in blocks of about 64 output
// rows over the team: each block is one product with all the columns, so the weights are packed
// once in all (column panels packed them again for every panel). Block b starts at row
// linear_row_start(rows, b); block linear_row_blocks(rows) would start at rows.
long linear_row_blocks(long rows);
long linear_row_start(long rows, long block);
// Rows [r0, r1) of y (rows x T) = weight (rows x inner) times b (inner x T; T x inner when
// transposed_b) + bias, or y += that when `add`; on the calling thread.
void linear_rows(const float* weight, long rows, long inner, const float* b, bool transposed_b, long T,
                 const float* bias, bool add, long r0, long r1, float* y);
// y (rows x T) += weight times b + bias, every block of rows over the team.
void add_linear(const float* weight, long rows, long inner, const float* b, bool transposed_b, long T,
                const float* bias, float* y);

namespace groupnorm {

enum class post_operation { identity, gelu };

// x (B, C, L): per group of C / groups channels one mean and one variance (N - 1) over the
// group's channels, all L positions and all B rows together; y = (x - mean) / sqrt(var + eps)
// * weight + bias, then the post-operation. Channels past groups * (C / groups) are 0; groups <= 0
// gives zeros.
tensor3d generalized_group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups,
                                float eps, post_operation post);
// The same from x (B, C, L) into y (B, C, count): positions [first, first + count) normalised with
// the statistics of all L (a norm before a crop).
void group_norm_into(const float* x, long B, long C, long L, const float* weight, const float* bias, int groups,
                     float eps, post_operation post, long first, long count, float* y);
tensor3d group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps);
tensor3d group_norm_2(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps);
tensor3d group_norm_fused_gelu(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps);
tensor3d group_norm_fused_gelu_2(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups,
                                 float eps);

// The gated widening of the deep levels in one parallel pass set: y (2C x T, channels
// contiguous) holds a convolution's output without its bias; it gets bias, then the group norm of
// `groups` groups over all its T positions (generalized_group_norm's statistics), then the GLU
// pairs channel c with c + C. out (C x T) receives the result, or, with a scale, out += scale(c)
// times it (a residual branch). y is left changed. T positions are cut in blocks that do not
// depend on the thread count, and the sums are double, added in block order.
void bias_norm_glu(float* y, long C, long T, const float* bias, int groups, const float* norm_weight,
                   const float* norm_bias, const float* scale, float* out);

} // namespace groupnorm

} // namespace rerevurid_v3
