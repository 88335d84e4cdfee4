#include "demucs/level_kernels.hpp"

#include "demucs/conv.hpp"
#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rerevurid {

float* level_workspace::floats(slot s, std::size_t count)
{
    if (float_counts_[s] < count) {
        floats_[s].reset();  // free first: the old contents are never needed
        floats_[s] = std::make_unique_for_overwrite<float[]>(count);
        float_counts_[s] = count;
    }
    return floats_[s].get();
}

double* level_workspace::doubles(std::size_t count)
{
    if (double_count_ < count) {
        doubles_.reset();
        doubles_ = std::make_unique_for_overwrite<double[]>(count);
        double_count_ = count;
    }
    return doubles_.get();
}

namespace {

constexpr float norm_epsilon = 1e-5f;

// Floats of product per tile: large enough that each BLAS call has work for every core, small
// enough that the tile is still in cache when the elementwise step after the product reads it.
constexpr long tile_floats = 1L << 18;

long tile_columns(long rows, long columns)
{
    return std::min(columns, std::max(512L, tile_floats / rows));
}

std::size_t count(long n)
{
    return static_cast<std::size_t>(std::max(0L, n));
}

void zero(float* p, long n)
{
    if (n > 0)
        std::memset(p, 0, sizeof(float) * count(n));
}

// dst column j (c values) = src column j + bias, then GELU if asked; columns are c apart in both.
RIMSHADE_VECTOR_CLONES void add_bias_columns(float* dst, const float* src, long columns, long c, const float* bias,
                                             bool gelu)
{
    for (long j = 0; j < columns; ++j) {
        float* out = dst + c * j;
        const float* in = src + c * j;
        if (gelu)
            for (long ch = 0; ch < c; ++ch)
                out[ch] = gelu_value(in[ch] + bias[ch]);
        else
            for (long ch = 0; ch < c; ++ch)
                out[ch] = in[ch] + bias[ch];
    }
}

// dst column j (c values) = GLU of src column j (2c values: c values, then c gates) plus bias.
RIMSHADE_VECTOR_CLONES void glu_columns(float* dst, const float* src, long columns, long c, const float* bias)
{
    for (long j = 0; j < columns; ++j) {
        float* out = dst + c * j;
        const float* value = src + 2 * c * j;
        const float* gate = value + c;
        for (long ch = 0; ch < c; ++ch) {
            const float e = exp_approx(-(gate[ch] + bias[c + ch]));
            out[ch] = (1.0f / (e + 1.0f)) * (value[ch] + bias[ch]);
        }
    }
}

// The residual step of a dconv layer for `columns` positions starting at `first`: the 2c-channel
// products (before bias) are group-normalised with their slice's mean and deviation, gated, scaled
// and added to x.
struct residual_norm {
    const float* bias;
    const float* weight;
    const float* shift;
    const float* scale;
    const float* mean;  // per slice
    const float* sd;    // per slice
};

RIMSHADE_VECTOR_CLONES void add_gated_residual(float* x, const float* products, long first, long columns, long c,
                                               long slices, const residual_norm& n)
{
    for (long j = 0; j < columns; ++j) {
        const long slice = (first + j) % slices;
        const float mean = n.mean[slice], sd = n.sd[slice];
        float* out = x + c * (first + j);
        const float* value = products + 2 * c * j;
        const float* gate = value + c;
        for (long ch = 0; ch < c; ++ch) {
            const float v = (((value[ch] + n.bias[ch]) - mean) / sd) * n.weight[ch] + n.shift[ch];
            const float g = (((gate[ch] + n.bias[c + ch]) - mean) / sd) * n.weight[c + ch] + n.shift[c + ch];
            const float e = exp_approx(-g);
            out[ch] += ((1.0f / (e + 1.0f)) * v) * n.scale[ch];
        }
    }
}

template <int C>
void dconv_layer_at(float* x, long slices, long positions, int dilation, const dconv_layer_weights& w,
                    level_workspace& ws)
{
    constexpr int H = C / 8;  // hidden channels
    const long length = positions / slices;
    const long step = slices * dilation;  // positions between neighbouring taps

    // 1. The three taps in one product, z (3H x positions), row o + H k = tap k's output o, then
    //    hidden(:, p) = bias + z_1(p) + z_0(p - step) + z_2(p + step), taps past either end left out.
    float* packed = ws.floats(level_workspace::packed, 3 * H * C);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < C; ++i)
            for (int o = 0; o < H; ++o)
                packed[(o + H * k) + 3 * H * i] = w.conv_weight[o + H * (i + C * k)];
    float* z = ws.floats(level_workspace::products, count(3 * H * positions));
    gemm_into(false, false, 3 * H, positions, C, packed, 3 * H, x, C, z, 3 * H);
    float* hidden = ws.floats(level_workspace::hidden, count(H * positions));
    for (long p = 0; p < positions; ++p) {
        float* out = hidden + H * p;
        const float* centre = z + 3 * H * p + H;
        const float* before = p >= step ? z + 3 * H * (p - step) : nullptr;
        const float* after = p + step < positions ? z + 3 * H * (p + step) + 2 * H : nullptr;
        for (int o = 0; o < H; ++o) {
            float v = centre[o];
            if (before)
                v += before[o];
            if (after)
                v += after[o];
            out[o] = v + w.conv_bias[o];
        }
    }

    // 2. Group norm of each slice of the hidden layer (statistics in double), then GELU.
    double* stats = ws.doubles(count(slices * (2 + H + H * H)));
    double* mean = stats;
    double* spread = mean + slices;
    double* hidden_mean = spread + slices;           // slices x H
    double* covariance = hidden_mean + slices * H;   // slices x H x H
    std::fill(stats, stats + slices * (2 + H + H * H), 0.0);
    for (long p = 0; p < positions; ++p) {
        double s = 0.0;
        for (int o = 0; o < H; ++o)
            s += hidden[H * p + o];
        mean[p % slices] += s;
    }
    const double hidden_count = double(H) * double(length);
    for (long s = 0; s < slices; ++s)
        mean[s] /= hidden_count;
    for (long p = 0; p < positions; ++p) {
        const double m = mean[p % slices];
        double s = 0.0;
        for (int o = 0; o < H; ++o)
            s += (hidden[H * p + o] - m) * (hidden[H * p + o] - m);
        spread[p % slices] += s;
    }
    for (long p = 0; p < positions; ++p) {
        const long s = p % slices;
        const float m = float(mean[s]);
        const float sd = std::sqrt(float(spread[s] / (hidden_count - 1.0)) + norm_epsilon);
        float* v = hidden + H * p;
        for (int o = 0; o < H; ++o)
            v[o] = gelu_value(((v[o] - m) / sd) * w.norm1_weight[o] + w.norm1_bias[o]);
    }

    // 3. The second norm's statistics without forming y = W g + b (2C x positions): per slice,
    //    the mean of y is the mean of W gbar + b over channels, and its squared deviations sum
    //    to trace(W'W Cov) + length * sum over channels of (W gbar + b - mean)^2, Cov being the
    //    hidden layer's centred covariance in the slice.
    for (long p = 0; p < positions; ++p) {
        double* m = hidden_mean + H * (p % slices);
        for (int o = 0; o < H; ++o)
            m[o] += hidden[H * p + o];
    }
    for (long i = 0; i < slices * H; ++i)
        hidden_mean[i] /= double(length);
    for (long p = 0; p < positions; ++p) {
        const long s = p % slices;
        double d[H];
        for (int o = 0; o < H; ++o)
            d[o] = double(hidden[H * p + o]) - hidden_mean[H * s + o];
        double* cov = covariance + H * H * s;
        for (int a = 0; a < H; ++a)
            for (int b = 0; b < H; ++b)
                cov[a * H + b] += d[a] * d[b];
    }
    const float* pw = w.pointwise_weight;  // 2C x H
    double gram[H * H];
    for (int a = 0; a < H; ++a)
        for (int b = 0; b < H; ++b) {
            double s = 0.0;
            for (int c = 0; c < 2 * C; ++c)
                s += double(pw[c + 2 * C * a]) * double(pw[c + 2 * C * b]);
            gram[a * H + b] = s;
        }
    float* slice_mean = ws.floats(level_workspace::packed, count(2 * slices));  // weights no longer needed
    float* slice_sd = slice_mean + slices;
    for (long s = 0; s < slices; ++s) {
        double channel_mean[2 * C];
        double total = 0.0;
        for (int c = 0; c < 2 * C; ++c) {
            double m = w.pointwise_bias[c];
            for (int o = 0; o < H; ++o)
                m += double(pw[c + 2 * C * o]) * hidden_mean[H * s + o];
            channel_mean[c] = m;
            total += m;
        }
        const double m = total / (2.0 * C);
        double ss = 0.0;
        for (int c = 0; c < 2 * C; ++c)
            ss += (channel_mean[c] - m) * (channel_mean[c] - m);
        ss *= double(length);
        const double* cov = covariance + H * H * s;
        for (int i = 0; i < H * H; ++i)
            ss += gram[i] * cov[i];
        slice_mean[s] = float(m);
        slice_sd[s] = std::sqrt(float(ss / (2.0 * C * double(length) - 1.0)) + norm_epsilon);
    }

    // 4. Tile by tile: the 1 x 1 convolution's products, normalised, gated, scaled, added to x.
    const residual_norm norm{w.pointwise_bias, w.norm2_weight, w.norm2_bias, w.scale, slice_mean, slice_sd};
    const long tile = tile_columns(2 * C, positions);
    float* products = ws.floats(level_workspace::tile, count(2 * C * tile));
    for (long p0 = 0; p0 < positions; p0 += tile) {
        const long n = std::min(tile, positions - p0);
        gemm_into(false, false, 2 * C, n, H, pw, 2 * C, hidden + H * p0, H, products, 2 * C);
        add_gated_residual(x, products, p0, n, C, slices, norm);
    }
}

} // namespace

void strided_conv_gelu(const float* x, long cin, long h, long frames, const float* weight, const float* bias,
                       long cout, float* y, level_workspace& ws)
{
    const long hout = conv_output_length(h, 8, 4, 2, 1);
    if (hout <= 0 || frames <= 0)
        return;
    // Each frame's rows sit 2 zero rows down in a frame of 4 (hout + 1) rows; grid column q reads
    // padded rows 4q .. 4q + 7, which for q = g + (hout + 1) f is output row g of frame f (the
    // extra g = hout reads into the next frame and is dropped). Each half of the 8 taps is then a
    // (4 cin x columns) view with leading dimension 4 cin, so the product needs no column matrix.
    const long grid = hout + 1, rows = 4 * grid, columns = grid * frames;
    float* padded = ws.floats(level_workspace::padded, count(cin * (rows * frames + 4)));
    for (long f = 0; f < frames; ++f) {
        float* frame = padded + cin * rows * f;
        zero(frame, 2 * cin);
        std::memcpy(frame + 2 * cin, x + cin * h * f, sizeof(float) * count(cin * h));
        zero(frame + cin * (2 + h), cin * (rows - 2 - h));
    }
    zero(padded + cin * rows * frames, 4 * cin);

    const long tile = tile_columns(cout, columns);
    float* products = ws.floats(level_workspace::tile, count(cout * tile));
    for (long q0 = 0; q0 < columns; q0 += tile) {
        const long n = std::min(tile, columns - q0);
        gemm_into(false, false, cout, n, 4 * cin, weight, cout, padded + 4 * cin * q0, 4 * cin, products, cout);
        gemm_add_into(false, false, cout, n, 4 * cin, weight + 4 * cin * cout, cout, padded + 4 * cin * (q0 + 1),
                      4 * cin, products, cout);
        for (long q = q0; q < q0 + n;) {  // one run of valid columns per frame
            const long f = q / grid, g = q % grid;
            const long end = std::min(q0 + n, f * grid + hout);
            if (g < hout)
                add_bias_columns(y + cout * (g + hout * f), products + cout * (q - q0), end - q, cout, bias, true);
            q = (f + 1) * grid;
        }
    }
}

void dconv_layer(float* x, long c, long slices, long positions, int dilation, const dconv_layer_weights& w,
                 level_workspace& ws)
{
    if (positions <= 0)
        return;
    switch (c) {
    case 48: dconv_layer_at<48>(x, slices, positions, dilation, w, ws); break;
    case 96: dconv_layer_at<96>(x, slices, positions, dilation, w, ws); break;
    case 192: dconv_layer_at<192>(x, slices, positions, dilation, w, ws); break;
    default: dconv_layer_at<384>(x, slices, positions, dilation, w, ws); break;
    }
}

void pointwise_conv_glu(const float* x, long cin, long positions, const float* weight, const float* bias, long c,
                        float* out, level_workspace& ws)
{
    const long tile = tile_columns(2 * c, positions);
    float* products = ws.floats(level_workspace::tile, count(2 * c * tile));
    for (long p0 = 0; p0 < positions; p0 += tile) {
        const long n = std::min(tile, positions - p0);
        gemm_into(false, false, 2 * c, n, cin, weight, 2 * c, x + cin * p0, cin, products, 2 * c);
        glu_columns(out + c * p0, products, n, c, bias);
    }
}

void rewrite_conv_glu(const float* a, const float* b, long c, long h, long frames, int kernel_width,
                      const float* weight, const float* bias, float* out, level_workspace& ws)
{
    if (h <= 0 || frames <= 0)
        return;
    // (a + b) with one zero row above and below every frame (and, for a 3-wide kernel, one zero
    // frame before and after). Grid column q = r + (h + 2) f is output row r of frame f (r >= h
    // are dropped); tap (kh, kw) reads padded column q + kh + (h + 2) kw, a plain view.
    const long rows = h + 2, side = (kernel_width - 1) / 2;
    const long padded_frames = frames + 2 * side, columns = rows * frames;
    float* padded = ws.floats(level_workspace::padded, count(c * (rows * padded_frames + 2)));
    zero(padded, c * rows * side);
    for (long f = 0; f < frames; ++f) {
        float* frame = padded + c * rows * (f + side);
        const float* fa = a + c * h * f;
        const float* fb = b + c * h * f;
        zero(frame, c);
        for (long i = 0; i < c * h; ++i)
            frame[c + i] = fa[i] + fb[i];
        zero(frame + c * (h + 1), c);
    }
    zero(padded + c * rows * (frames + side), c * (rows * side + 2));

    const long tile = tile_columns(2 * c, columns);
    float* products = ws.floats(level_workspace::tile, count(2 * c * tile));
    for (long q0 = 0; q0 < columns; q0 += tile) {
        const long n = std::min(tile, columns - q0);
        for (int kw = 0; kw < kernel_width; ++kw)
            for (int kh = 0; kh < 3; ++kh) {
                const float* tap = weight + 2 * c * c * (kh + 3 * kw);
                const float* view = padded + c * (q0 + kh + rows * kw);
                if (kh == 0 && kw == 0)
                    gemm_into(false, false, 2 * c, n, c, tap, 2 * c, view, c, products, 2 * c);
                else
                    gemm_add_into(false, false, 2 * c, n, c, tap, 2 * c, view, c, products, 2 * c);
            }
        for (long q = q0; q < q0 + n;) {
            const long f = q / rows, r = q % rows;
            const long end = std::min(q0 + n, f * rows + h);
            if (r < h)
                glu_columns(out + c * (r + h * f), products + 2 * c * (q - q0), end - q, c, bias);
            q = (f + 1) * rows;
        }
    }
}

void transposed_conv_crop(const float* x, long cin, long h, long frames, const float* weight, const float* bias,
                          long cout, long keep, bool gelu, float* out, level_workspace& ws)
{
    if (keep <= 0 || frames <= 0)
        return;
    // x with a zero row between frames and at both ends: row r of frame f at 1 + r + (h + 1) f.
    // Grid column q = g + (h + 1) f, g in [0, h], gives output rows 4g .. 4g + 3 of frame f:
    // taps 0..3 of input row g plus taps 4..7 of row g - 1, i.e. two products on plain views
    // whose (4 cout)-row result columns are already those output rows in order.
    const long grid = h + 1, columns = grid * frames;
    float* padded = ws.floats(level_workspace::padded, count(cin * (columns + 1)));
    for (long f = 0; f < frames; ++f) {
        float* frame = padded + cin * grid * f;
        zero(frame, cin);
        std::memcpy(frame + cin, x + cin * h * f, sizeof(float) * count(cin * h));
    }
    zero(padded + cin * columns, cin);

    const long tile = tile_columns(4 * cout, columns);
    float* products = ws.floats(level_workspace::tile, count(4 * cout * tile));
    for (long q0 = 0; q0 < columns; q0 += tile) {
        const long n = std::min(tile, columns - q0);
        gemm_into(true, false, 4 * cout, n, cin, weight, cin, padded + cin * (q0 + 1), cin, products, 4 * cout);
        gemm_add_into(true, false, 4 * cout, n, cin, weight + cin * 4 * cout, cin, padded + cin * q0, cin, products,
                      4 * cout);
        // Output row u of frame f is product row (u % 4) of column q0 + ... : rows [4 (q0 - grid f),
        // 4 (q0 + n - grid f)) of frame f are in this tile; keep those in [2, 2 + keep).
        for (long f = q0 / grid; f <= (q0 + n - 1) / grid; ++f) {
            const long u0 = std::max(2L, 4 * (q0 - grid * f));
            const long u1 = std::min(2 + keep, 4 * (q0 + n - grid * f));
            if (u0 < u1)
                add_bias_columns(out + cout * (u0 - 2 + keep * f), products + cout * (u0 + 4 * (grid * f - q0)),
                                 u1 - u0, cout, bias, gelu);
        }
    }
}

} // namespace rerevurid
