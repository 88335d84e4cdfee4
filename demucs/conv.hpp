// The convolution family. Each layer geometry of the network is its own template instance
// (channels, kernel, stride, padding and dilation are compile-time constants; only the spatial
// sizes vary), but the instances are thin: they forward their geometry to one compiled kernel
// each, so adding a geometry costs no compile time. The kernels check no shapes and print nothing;
// the model structure and the loader guarantee matching weights.
//
// Forward convolutions multiply the weight matrix (Cout x taps) by a column matrix built tile by
// tile (taps x output positions) and write each product tile straight into the output tensor, so
// the full column matrix is never held. Transposed convolutions multiply the transposed weights by
// the input itself (every input position times every tap) and add each tap's products into its
// output row, which computes the same sums as the dense scatter-matrix product with a quarter of
// the arithmetic and none of its memory.
//
// Layouts (column-major): x (C, H, W); forward weight (Cout, Cin, KH, KW); transposed weight
// (Cin, Cout, KH, KW); bias (Cout); result (Cout, Hout, Wout). One-dimensional adapters take
// x (B, C, L) and weights (Cout, Cin, K) or (Cin, Cout, K), with L as the kernel's height and the
// B sequences as its width.
//
// Layer geometries of the network, as <Cin, Cout, K, S, P, D> (one-dimensional) and
// <Cin, Cout, KH, KW, SH, SW, PH, PW, DH, DW>:
//   conv1d_fused_gelu     encoders:           <4|2, 48, 8, 4, 2, 1>, <48, 96, 8, 4, 2, 1>,
//                                             <96, 192, 8, 4, 2, 1>, <192, 384, 8, 4, 2, 1>
//   conv1d                encoder rewrites:   <C, 2C, 1, 1, 0, 1>
//                         tdecoder rewrites:  <C, 2C, 3, 1, 1, 1>
//                         dconv:              <C, C/8, 3, 1, 1, 1>, <C, C/8, 3, 1, 2, 2>, <C/8, 2C, 1, 1, 0, 1>
//                         resamplers:         <384, 512, 1, 1, 0, 1>, <512, 384, 1, 1, 0, 0>
//   conv2d                decoder rewrites:   <C, 2C, 3, 3, 1, 1, 1, 1, 1, 1>
//   conv2d_tr_fused_gelu  decoders 0..2:      <2C, C, 8, 1, 4, 1, 0, 0, 1, 1> (C = 192, 96, 48)
//   conv2d_tr             decoder 3:          <48, 16|24, 8, 1, 4, 1, 0, 0, 1, 1>
//   conv1d_tr_fused_gelu  tdecoders 0..2:     <2C, C, 8, 4, 0, 1>
//   conv1d_tr             tdecoder 3:         <48, 8|12, 8, 4, 0, 1>
// with C = 48, 96, 192, 384 by level. Per 343,980-sample segment the time axis runs
// 343980 -> 85995 -> 21499 -> 5375 -> 1344 and the frequency axis 2048 -> 512 -> 128 -> 32 -> 8.
#pragma once

#include "demucs/tensor_types.hpp"

namespace rerevurid {

// Output length of a forward convolution: ceil((L + 2P - D(K - 1) - 1) / S) + 1, rounded up, not
// down, so a last window that overhangs the padded input still gives an output (it reads zeros).
// Formed in 32-bit integers and single precision; 0 or less means an empty output.
int conv_output_length(long length, int kernel, int stride, int padding, int dilation);

// Output length of a transposed convolution: (L - 1) S - 2P + D(K - 1) + 1; (L - 1) S + K in use.
long conv_tr_output_length(long length, int kernel, int stride, int padding, int dilation);

struct conv_geometry {
    int cin, cout, kh, kw, sh, sw, ph, pw, dh, dw;
};

namespace conv_detail {
enum class direction { forward, transposed };
// Raw view of x: c * h * w floats (C, H, W); returns (cout, Hout, Wout).
tensor3d convolve(direction d, const float* x, long c, long h, long w, const float* weight, const float* bias,
                  const conv_geometry& g, bool gelu);
// One-dimensional adapter: x (B, C, L) -> (B, Cout, Lout).
tensor3d convolve_1d(direction d, const tensor3d& x, const float* weight, const float* bias, const conv_geometry& g,
                     bool gelu);
matrix_f column_matrix(const tensor3d& x, const conv_geometry& g);
} // namespace conv_detail

// The column matrix of x (C, H, W): one column per output position p = ho + Hout * wo, one row per
// channel and tap q = c + C * (kh + KH * kw), holding x(c, ho*SH - PH + kh*DH, wo*SW - PW + kw*DW)
// or 0 where that lies outside x. With this tap order the forward weight tensor, read as a
// (Cout x C*KH*KW) matrix, multiplies it without any reordering.
template <int KH, int KW, int SH, int SW, int PH, int PW, int DH, int DW>
matrix_f im2col(const tensor3d& x)
{
    return conv_detail::column_matrix(x, {static_cast<int>(x.dimension(0)), 0, KH, KW, SH, SW, PH, PW, DH, DW});
}

template <int Cin, int Cout, int KH, int KW, int SH, int SW, int PH, int PW, int DH, int DW>
tensor3d conv2d(const tensor3d& x, const tensor4d& w, const tensor1d& b)
{
    return conv_detail::convolve(conv_detail::direction::forward, x.data(), x.dimension(0), x.dimension(1),
                                 x.dimension(2), w.data(), b.data(), {Cin, Cout, KH, KW, SH, SW, PH, PW, DH, DW}, false);
}

template <int Cin, int Cout, int KH, int KW, int SH, int SW, int PH, int PW, int DH, int DW>
tensor3d conv2d_fused_gelu(const tensor3d& x, const tensor4d& w, const tensor1d& b)
{
    return conv_detail::convolve(conv_detail::direction::forward, x.data(), x.dimension(0), x.dimension(1),
                                 x.dimension(2), w.data(), b.data(), {Cin, Cout, KH, KW, SH, SW, PH, PW, DH, DW}, true);
}

template <int Cin, int Cout, int KH, int KW, int SH, int SW, int PH, int PW, int DH, int DW>
tensor3d conv2d_tr(const tensor3d& x, const tensor4d& w, const tensor1d& b)
{
    return conv_detail::convolve(conv_detail::direction::transposed, x.data(), x.dimension(0), x.dimension(1),
                                 x.dimension(2), w.data(), b.data(), {Cin, Cout, KH, KW, SH, SW, PH, PW, DH, DW}, false);
}

template <int Cin, int Cout, int KH, int KW, int SH, int SW, int PH, int PW, int DH, int DW>
tensor3d conv2d_tr_fused_gelu(const tensor3d& x, const tensor4d& w, const tensor1d& b)
{
    return conv_detail::convolve(conv_detail::direction::transposed, x.data(), x.dimension(0), x.dimension(1),
                                 x.dimension(2), w.data(), b.data(), {Cin, Cout, KH, KW, SH, SW, PH, PW, DH, DW}, true);
}

template <int Cin, int Cout, int K, int S, int P, int D>
tensor3d conv1d(const tensor3d& x, const tensor3d& w, const tensor1d& b)
{
    return conv_detail::convolve_1d(conv_detail::direction::forward, x, w.data(), b.data(),
                                    {Cin, Cout, K, 1, S, 1, P, 0, D, 1}, false);
}

template <int Cin, int Cout, int K, int S, int P, int D>
tensor3d conv1d_fused_gelu(const tensor3d& x, const tensor3d& w, const tensor1d& b)
{
    return conv_detail::convolve_1d(conv_detail::direction::forward, x, w.data(), b.data(),
                                    {Cin, Cout, K, 1, S, 1, P, 0, D, 1}, true);
}

template <int Cin, int Cout, int K, int S, int P, int D>
tensor3d conv1d_tr(const tensor3d& x, const tensor3d& w, const tensor1d& b)
{
    return conv_detail::convolve_1d(conv_detail::direction::transposed, x, w.data(), b.data(),
                                    {Cin, Cout, K, 1, S, 1, P, 0, D, 1}, false);
}

template <int Cin, int Cout, int K, int S, int P, int D>
tensor3d conv1d_tr_fused_gelu(const tensor3d& x, const tensor3d& w, const tensor1d& b)
{
    return conv_detail::convolve_1d(conv_detail::direction::transposed, x, w.data(), b.data(),
                                    {Cin, Cout, K, 1, S, 1, P, 0, D, 1}, true);
}

} // namespace rerevurid
