#include "demucs/conv.hpp"

#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"
#include "demucs/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace rerevurid {

int conv_output_length(long length, int kernel, int stride, int padding, int dilation)
{
    const std::int32_t numerator =
        static_cast<std::int32_t>(length) + 2 * padding - dilation * (kernel - 1) - 1;
    const float quotient = static_cast<float>(numerator) / static_cast<float>(stride);
    return static_cast<int>(std::ceil(quotient) + 1.0f);
}

long conv_tr_output_length(long length, int kernel, int stride, int padding, int dilation)
{
    return (length - 1) * stride - 2L * padding + static_cast<long>(dilation) * (kernel - 1) + 1;
}

namespace conv_detail {

namespace {

// Floats of working matrix per tile: large enough for efficient products, small enough to stay
// in cache-friendly territory and keep the peak memory of a call near its output's.
constexpr long tile_floats = 1L << 20;

long tile_width(long rows_per_position, long positions)
{
    return std::min(positions, std::max(256L, tile_floats / std::max(1L, rows_per_position)));
}

// Columns p0 .. p0 + n - 1 of the column matrix (see im2col) into out, taps x n, column-major.
void fill_columns(const float* x, long c, long h, long w, const conv_geometry& g, long hout, long p0, long n,
                  float* out)
{
    const long taps = c * g.kh * g.kw;
    for (long j = 0; j < n; ++j) {
        const long p = p0 + j;
        const long ho = p % hout, wo = p / hout;
        float* column = out + taps * j;
        for (long kw = 0; kw < g.kw; ++kw) {
            const long wi = wo * g.sw - g.pw + kw * g.dw;
            for (long kh = 0; kh < g.kh; ++kh) {
                const long hi = ho * g.sh - g.ph + kh * g.dh;
                float* segment = column + c * (kh + g.kh * kw);
                if (hi >= 0 && hi < h && wi >= 0 && wi < w)
                    std::memcpy(segment, x + c * (hi + h * wi), sizeof(float) * static_cast<std::size_t>(c));
                else
                    std::fill_n(segment, c, 0.0f);
            }
        }
    }
}

// The elementwise passes around a product, spread over the team by columns: at the v3 network's
// deep levels they are otherwise serial stretches between parallel products.
void fill_columns_on_team(const float* x, long c, long h, long w, const conv_geometry& g, long hout, long p0, long n,
                          float* out)
{
    const long taps = c * g.kh * g.kw;
    for_each_block(n, grain_for(taps), [&](long j0, long j1) {
        fill_columns(x, c, h, w, g, hout, p0 + j0, j1 - j0, out + taps * j0);
    });
}

void add_bias(Eigen::Map<matrix_f> block, const float* bias, bool gelu)
{
    const long rows = block.rows();
    for_each_block(block.cols(), grain_for(rows), [&](long j0, long j1) {
        for (long j = j0; j < j1; ++j) {
            float* column = block.data() + rows * j;
            for (long co = 0; co < rows; ++co)
                column[co] += bias[co];
        }
        if (gelu)
            gelu_in_place(block.data() + rows * j0, rows * (j1 - j0));
    });
}

// y (cout, hout, wout) must hold cout * hout * wout floats.
void forward_into(const float* x, long c, long h, long w, const float* weight, const float* bias,
                  const conv_geometry& g, bool gelu, float* y, long hout, long wout)
{
    const long positions = hout * wout;
    if (positions <= 0)
        return;
    const long taps = c * g.kh * g.kw;
    const long tile = tile_width(taps, positions);
    matrix_f columns(taps, tile);
    for (long p0 = 0; p0 < positions; p0 += tile) {
        const long n = std::min(tile, positions - p0);
        fill_columns_on_team(x, c, h, w, g, hout, p0, n, columns.data());
        Eigen::Map<matrix_f> out(y + g.cout * p0, g.cout, n);
        gemm_into(false, false, g.cout, n, taps, weight, g.cout, columns.data(), taps, out.data(), g.cout);
        add_bias(out, bias, gelu);
    }
}

void transposed_into(const float* x, long cin, long h, long w, const float* weight, const float* bias,
                     const conv_geometry& g, bool gelu, float* y, long hout, long wout)
{
    const long cout = g.cout;
    for (long p = 0; p < hout * wout; ++p)
        std::memcpy(y + cout * p, bias, sizeof(float) * static_cast<std::size_t>(cout));

    // products(co + cout * (kh + KH * kw), p) = sum over ci of weight(ci, co, kh, kw) * x(ci, p)
    const long rows = cout * g.kh * g.kw;
    const long positions = h * w;
    if (positions > 0) {
        const long tile = tile_width(rows, positions);
        matrix_f products(rows, tile);
        for (long p0 = 0; p0 < positions; p0 += tile) {
            const long n = std::min(tile, positions - p0);
            gemm_into(true, false, rows, n, cin, weight, cin, x + cin * p0, cin, products.data(), rows);
            for (long j = 0; j < n; ++j) {
                const long hi = (p0 + j) % h, wi = (p0 + j) / h;
                for (long kw = 0; kw < g.kw; ++kw) {
                    const long wo = wi * g.sw - g.pw + kw * g.dw;
                    if (wo < 0 || wo >= wout)
                        continue;
                    for (long kh = 0; kh < g.kh; ++kh) {
                        const long ho = hi * g.sh - g.ph + kh * g.dh;
                        if (ho < 0 || ho >= hout)
                            continue;
                        float* out = y + cout * (ho + hout * wo);
                        const float* in = products.data() + rows * j + cout * (kh + g.kh * kw);
                        for (long co = 0; co < cout; ++co)
                            out[co] += in[co];
                    }
                }
            }
        }
    }
    if (gelu)
        for_each_block(hout * wout, grain_for(cout), [&](long p0, long p1) {
            gelu_in_place(y + cout * p0, cout * (p1 - p0));
        });
}

// Forward one-dimensional convolution straight on (B, C, L) sequences, B > 1. For one output
// position lo, the window of every sequence is a B x (C * K) matrix whose column ci + C * k is the
// contiguous run x(:, ci, lo*S - P + k*D); with dilation 1 and the window inside the input it is
// the input's own memory. Its product with the transposed weights is the B x Cout block of y at
// lo, again contiguous. So no rearranged copy of the input or of the result is needed.
void forward_sequences_into(const float* x, long b, long c, long l, const float* weight, const float* bias,
                            const conv_geometry& g, bool gelu, float* y, long lout)
{
    const long k = g.kh, taps = c * k;
    const Eigen::Map<const matrix_f> weights(weight, g.cout, taps);
    matrix_f window(b, taps);
    for (long lo = 0; lo < lout; ++lo) {
        const long start = lo * g.sh - g.ph;
        const long span = (k - 1) * g.dh;
        Eigen::Map<matrix_f> out(y + b * g.cout * lo, b, g.cout);
        if ((g.dh == 1 || k == 1) && start >= 0 && start + span < l) {
            out.noalias() = Eigen::Map<const matrix_f>(x + b * c * start, b, taps) * weights.transpose();
        } else {
            for (long kk = 0; kk < k; ++kk) {
                const long li = start + kk * g.dh;
                if (li >= 0 && li < l)
                    window.middleCols(c * kk, c) = Eigen::Map<const matrix_f>(x + b * c * li, b, c);
                else
                    window.middleCols(c * kk, c).setZero();
            }
            out.noalias() = window * weights.transpose();
        }
        for (long co = 0; co < g.cout; ++co)
            for (long s = 0; s < b; ++s) {
                const float v = out(s, co) + bias[co];
                out(s, co) = gelu ? gelu_value(v) : v;
            }
    }
}

long positive(long n)
{
    return std::max(0L, n);
}

// (B, C, L) <-> (C, L, B): the kernels see the convolved axis as the height and the sequences as
// the width. A single sequence has the same memory layout either way and needs no copy.
tensor3d sequences_to_kernel_layout(const tensor3d& x)
{
    return x.shuffle(Eigen::array<int, 3>{1, 2, 0});
}

tensor3d kernel_layout_to_sequences(const tensor3d& y)
{
    return y.shuffle(Eigen::array<int, 3>{2, 0, 1});
}

} // namespace

namespace {

long output_extent(direction d, long length, int kernel, int stride, int padding, int dilation)
{
    return positive(d == direction::forward ? conv_output_length(length, kernel, stride, padding, dilation)
                                            : conv_tr_output_length(length, kernel, stride, padding, dilation));
}

void convolve_into(direction d, const float* x, long c, long h, long w, const float* weight, const float* bias,
                   const conv_geometry& g, bool gelu, float* y, long hout, long wout)
{
    if (d == direction::forward)
        forward_into(x, c, h, w, weight, bias, g, gelu, y, hout, wout);
    else
        transposed_into(x, c, h, w, weight, bias, g, gelu, y, hout, wout);
}

} // namespace

tensor3d convolve(direction d, const float* x, long c, long h, long w, const float* weight, const float* bias,
                  const conv_geometry& g, bool gelu)
{
    const long hout = output_extent(d, h, g.kh, g.sh, g.ph, g.dh);
    const long wout = output_extent(d, w, g.kw, g.sw, g.pw, g.dw);
    tensor3d y(g.cout, hout, wout);
    convolve_into(d, x, c, h, w, weight, bias, g, gelu, y.data(), hout, wout);
    return y;
}

tensor3d convolve_1d(direction d, const tensor3d& x, const float* weight, const float* bias, const conv_geometry& g,
                     bool gelu)
{
    const long b = x.dimension(0), c = x.dimension(1), l = x.dimension(2);
    const long lout = output_extent(d, l, g.kh, g.sh, g.ph, g.dh);
    if (b == 1) {  // one sequence: (1, C, L) and (C, L, 1) share their memory layout
        tensor3d y(1, g.cout, lout);
        convolve_into(d, x.data(), c, l, 1, weight, bias, g, gelu, y.data(), lout, 1);
        return y;
    }
    if (d == direction::forward) {
        tensor3d y(b, g.cout, lout);
        forward_sequences_into(x.data(), b, c, l, weight, bias, g, gelu, y.data(), lout);
        return y;
    }
    // Several transposed sequences (no layer of the network has them): through the kernel layout.
    return kernel_layout_to_sequences(
        convolve(d, sequences_to_kernel_layout(x).data(), c, l, b, weight, bias, g, gelu));
}

matrix_f column_matrix(const tensor3d& x, const conv_geometry& g)
{
    const long c = x.dimension(0), h = x.dimension(1), w = x.dimension(2);
    const long hout = output_extent(direction::forward, h, g.kh, g.sh, g.ph, g.dh);
    const long wout = output_extent(direction::forward, w, g.kw, g.sw, g.pw, g.dw);
    matrix_f columns(c * g.kh * g.kw, hout * wout);
    if (columns.size() > 0)
        fill_columns(x.data(), c, h, w, g, hout, 0, hout * wout, columns.data());
    return columns;
}

} // namespace conv_detail

} // namespace rerevurid
