// Normalisations and activations of the network. Pure functions on the caller's thread; all
// arithmetic in single precision, in the order written, so results match the trained network's.
#pragma once

#include "demucs/fast_math.hpp"
#include "demucs/tensor_types.hpp"

namespace rerevurid {

// The error-function GELU that every GELU of the engine uses (plain, after a convolution, after a
// group norm): divides by the float nearest sqrt(2) rather than multiplying by 1/sqrt(2). The erf
// is the vectorisable one (within 4e-7 of the library's), so loops of GELUs run several at once.
inline float gelu_value(float v)
{
    return (erf_approx(v / 1.4142135f) + 1.0f) * (v * 0.5f);
}

// GELU of n contiguous values in place.
void gelu_in_place(float* values, long n);

// GELU of (value + bias of its row) for a rows × cols block (contiguous columns) in place: a
// linear layer's bias and activation in one pass after its product.
void bias_gelu_in_place(float* values, const float* bias, long rows, long cols);

// x (d0, d1, d2): for each index of d0 and each of `groups` runs of d1 / groups channels, one
// mean and one deviation over the run's channels and all d2 positions; the variance divides by
// N - 1 and eps goes inside the square root. Channels past groups * (d1 / groups) stay 0.
tensor3d group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps);

// group_norm with one group, then GELU.
tensor3d group_norm_fused_gelu(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, float eps);

// x (d0, d1, d2): each (i, j) row of d2 features is normalised on its own; weight and bias are
// indexed along d2.
tensor3d layer_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, float eps);

// Kernels of the transformer, on token-major activations: `tokens` runs of d contiguous values,
// one run per token (the memory order of the d × tokens bottleneck). Sums run in 16 fixed lanes,
// so every processor's vector width gives the same bits.

// Each token's d values normalised on their own (mean; deviation with N - 1 and eps inside the
// square root), then scaled and shifted per channel. `out` may be `in`.
void layer_norm_tokens(const float* in, float* out, long d, long tokens, const float* weight, const float* bias,
                       float eps);

// One mean and one deviation over every value of every token, then scaled and shifted per
// channel, in place: the group norm with one group of the (1, d, tokens) tensor.
void norm_whole_tokens(float* values, long d, long tokens, const float* weight, const float* bias, float eps);

// The unnormalised softmax of `cols` contiguous columns of `rows` scores: each score s becomes
// exp(s - its column's largest), and sums[col] receives the column's total. Dividing by that
// total completes the softmax.
void softmax_exponentials(float* scores, long rows, long cols, float* sums);

// Gated linear unit along dim: first half * sigmoid(second half). An odd size along dim is a
// shape no weights file can produce: it prints "Dimension size must be evenly divisible by 2"
// on standard error and ends the process with status 1.
tensor3d glu(const tensor3d& x, int dim);

// GELU of every element.
matrix_f gelu(const matrix_f& m);

} // namespace rerevurid
