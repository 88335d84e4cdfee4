#include "demucs/level_kernels.hpp"

#include "demucs/conv.hpp"
#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"
#include "demucs/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace rerevurid {

float* level_workspace::floats(slot s, std::size_t count)
{
    if (float_counts_[s] < count) {
        // A slot's sizes grow level by level through a segment. Each new array is four times the
        // old one (whole 2 MB pages): only the pages written take memory, so the spare costs
        // nothing until a later level needs it, and most growths then find it there instead of
        // a fresh array whose every page the kernel must zero again.
#if defined(__SANITIZE_ADDRESS__)
        const std::size_t capacity = count;  // exactly what is asked, so the sanitizer sees overreads
#else
        constexpr std::size_t page_floats = (std::size_t(2) << 20) / sizeof(float);
        const std::size_t capacity =
            (std::max(count, 4 * float_counts_[s]) + page_floats - 1) / page_floats * page_floats;
#endif
        floats_[s].reset();  // free first: the old contents are never needed
        floats_[s] = allocate_huge_floats(capacity);
        float_counts_[s] = capacity;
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

std::size_t count(long n)
{
    return static_cast<std::size_t>(std::max(0L, n));
}

// Tiles a product is cut into at least (when its columns allow): several per core, so the cores
// that are free take the tiles of one that is busy with another program.
constexpr long spread_tiles = 32;

// Calls body(products, q0, n) for the tiles [q0, q0 + n) of a product of `columns` columns of
// `rows` values. The tiles are spread over the cores, each worker with a products tile of its
// own: a tile's products are made, finished and dropped while they are in that core's cache, and
// its matrix products run on that core alone (BLAS runs single-threaded inside a parallel block),
// with no join between the taps of a convolution. Tiles are at most the workspace's tile size and
// at least 64 columns; their width depends on the product alone, not on the thread count, so
// each output is computed the same way on any machine.
template <class Body>
void for_each_tile(level_workspace& ws, long rows, long columns, Body body)
{
    if (columns <= 0)
        return;
    const long spread = (columns + spread_tiles - 1) / spread_tiles;
    const long tile = std::clamp(std::min(ws.tile_floats() / rows, spread), std::min(64L, columns), columns);
    const long tiles = (columns + tile - 1) / tile, workers = std::min(long(engine_threads()), tiles);
    float* products = ws.floats(level_workspace::tile, count(rows * tile * workers));
    for_each_numbered_block(tiles, 1, workers, [&](int worker, long t0, long t1) {
        float* own = products + rows * tile * worker;
        for (long t = t0; t < t1; ++t)
            body(own, tile * t, std::min(tile, columns - tile * t));
    });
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

// Column j of dst (c values, dst_stride apart) = GLU of src column j (2c values: c values, then
// c gates) plus bias.
RIMSHADE_VECTOR_CLONES void glu_columns(float* dst, long dst_stride, const float* src, long columns, long c,
                                        const float* bias)
{
    for (long j = 0; j < columns; ++j) {
        float* out = dst + dst_stride * j;
        const float* value = src + 2 * c * j;
        const float* gate = value + c;
        for (long ch = 0; ch < c; ++ch) {
            out[ch] = sigmoid_approx(gate[ch] + bias[c + ch]) * (value[ch] + bias[ch]);
        }
    }
}

// The hidden layer of a dconv residual layer is kept as H planes of `positions` values (channel
// o's plane at o * positions), so that every elementwise step and every per-slice statistic runs
// along long contiguous rows. Position p = s + slices * l is step l of slice s.

// Sum over l in [0, length) of term(l), in double, in eight interleaved lanes that the compiler
// keeps in vector registers: the one-slice statistics, whose single sum would otherwise be serial.
// Always inlined, so that inside a vector clone the lanes use that clone's registers.
template <class Term>
[[gnu::always_inline]] inline double lane_sum(long length, Term term)
{
    double lanes[8] = {};
    long l = 0;
    for (; l + 8 <= length; l += 8)
        for (int k = 0; k < 8; ++k)
            lanes[k] += term(l + k);
    for (; l < length; ++l)
        lanes[0] += term(l);
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// acc[s] += sum over the steps l of term(values[s + slices * l]), in double.
template <class Term>
void sum_over_slices(const float* values, long slices, long length, double* acc, Term term)
{
    if (slices == 1) {
        acc[0] += lane_sum(length, [&](long l) { return term(values[l], 0); });
        return;
    }
    for (long l = 0; l < length; ++l)
        for (long s = 0; s < slices; ++s)
            acc[s] += term(values[s + slices * l], s);
}

// acc[s] += sum over the planes o < planes (each n values apart) and their steps of
// term(value, s): per slice the same additions in the same order as plane after plane through
// sum_over_slices, split over the cores by plane (one slice) or by slices (several).
template <class Term>
void sum_planes_over_slices(const float* values, long n, int planes, long slices, long length, double* acc,
                            Term term)
{
    if (slices == 1) {
        std::vector<double> partial(std::size_t(planes), 0.0);
        for_each_block(planes, grain_for(length), [&](long o0, long o1) {
            for (long o = o0; o < o1; ++o)
                sum_over_slices(values + n * o, 1, length, &partial[std::size_t(o)], term);
        });
        for (const double p : partial)
            acc[0] += p;
        return;
    }
    // A block takes at least 8 neighbouring slices, so that each of its reads is a run of 32 bytes
    // or more (a block of one slice read one value per 64-byte line), and adds into sums of its
    // own, stored once at the end (stores from several cores into one line of acc, at every
    // addition, made this pass slower on eight cores than on one).
    for_each_block(slices, std::max(8L, grain_for(long(planes) * length)), [&](long s0, long s1) {
        std::vector<double> block_sums(acc + s0, acc + s1);
        double* __restrict sums = block_sums.data();
        const long count = s1 - s0;
        for (int o = 0; o < planes; ++o)
            for (long l = 0; l < length; ++l) {
                const float* row = values + n * o + slices * l + s0;
                for (long k = 0; k < count; ++k)
                    sums[k] += term(row[k], s0 + k);
            }
        std::copy(block_sums.begin(), block_sums.end(), acc + s0);
    });
}

// acc[s] += sum over l of (a - mean_a[s]) (b - mean_b[s]) for two planes a and b.
RIMSHADE_VECTOR_CLONES void sum_centred_products(const float* a, const float* b, long slices, long length, const double* mean_a,
                          const double* mean_b, double* acc)
{
    if (slices == 1) {
        const double ma = mean_a[0], mb = mean_b[0];
        acc[0] += lane_sum(length, [&](long l) { return (double(a[l]) - ma) * (double(b[l]) - mb); });
        return;
    }
    if (slices >= 64) {
        // Many slices (the outer frequency levels' rows): row by row, the slices of a row side by
        // side, so both planes are read in order; eight at a time down the whole length would use
        // one 32-byte run of each line per step. Each slice's sum adds its steps in the same order.
        double* __restrict sums = acc;
        const double* __restrict ma = mean_a;
        const double* __restrict mb = mean_b;
        for (long l = 0; l < length; ++l) {
            const float* ra = a + slices * l;
            const float* rb = b + slices * l;
            for (long s = 0; s < slices; ++s)
                sums[s] += (double(ra[s]) - ma[s]) * (double(rb[s]) - mb[s]);
        }
        return;
    }
    // Eight slices at a time, their sums and means held in registers over the whole length.
    long s0 = 0;
    for (; s0 + 8 <= slices; s0 += 8) {
        double sums[8], ma[8], mb[8];
        for (int k = 0; k < 8; ++k) {
            sums[k] = acc[s0 + k];
            ma[k] = mean_a[s0 + k];
            mb[k] = mean_b[s0 + k];
        }
        for (long l = 0; l < length; ++l) {
            const float* ra = a + s0 + slices * l;
            const float* rb = b + s0 + slices * l;
            for (int k = 0; k < 8; ++k)
                sums[k] += (double(ra[k]) - ma[k]) * (double(rb[k]) - mb[k]);
        }
        for (int k = 0; k < 8; ++k)
            acc[s0 + k] = sums[k];
    }
    for (long l = 0; l < length; ++l) {
        const float* ra = a + slices * l;
        const float* rb = b + slices * l;
        for (long s = s0; s < slices; ++s)
            acc[s] += (double(ra[s]) - mean_a[s]) * (double(rb[s]) - mean_b[s]);
    }
}

// plane = GELU(((plane - mean[s]) / sd[s]) * weight + bias), one channel of the hidden layer, and
// sums[s] += the new values of slice s: the same sums, added in the same order, as
// sum_over_slices over the plane afterwards, without reading it again.
RIMSHADE_VECTOR_CLONES void normalise_gelu_plane(float* plane, long slices, long length, const float* mean,
                                                 const float* sd, float weight, float bias, double* sums)
{
    if (slices == 1) {
        const float m = mean[0], d = sd[0];
        const auto value = [&](long p) { return plane[p] = gelu_value(((plane[p] - m) / d) * weight + bias); };
        sums[0] += lane_sum(length, [&](long p) { return double(value(p)); });
        return;
    }
    for (long l = 0; l < length; ++l) {
        float* row = plane + slices * l;
        for (long s = 0; s < slices; ++s) {
            row[s] = gelu_value(((row[s] - mean[s]) / sd[s]) * weight + bias);
            sums[s] += double(row[s]);
        }
    }
}

// row[b] = sum over c < rows of turned[a + h c] * turned[b + h c], for b in [a, h): entries a <= b of
// row a of the Gram matrix of the h columns of which turned (rows x h) is the transpose.
RIMSHADE_VECTOR_CLONES void gram_row(double* row, const double* turned, long a, long h, long rows)
{
    std::fill(row + a, row + h, 0.0);
    for (long c = 0; c < rows; ++c) {
        const double* weights = turned + h * c;
        const double wa = weights[a];
        for (long b = a; b < h; ++b)
            row[b] += wa * weights[b];
    }
}

// out[p] = in[p] + add[p] for p in [0, n).
RIMSHADE_VECTOR_CLONES void add_rows(float* out, const float* in, const float* add, long n)
{
    for (long p = 0; p < n; ++p)
        out[p] = in[p] + add[p];
}

RIMSHADE_VECTOR_CLONES void add_constant(float* values, long n, float c)
{
    for (long p = 0; p < n; ++p)
        values[p] += c;
}

// The residual step of a dconv layer for `columns` positions starting at `first`: the 2c products
// of each position (before bias) are group-normalised as v * gain + offset with their slice's
// gain and offset per channel, gated, scaled and added to x.
RIMSHADE_VECTOR_CLONES void add_gated_residual(float* x, const float* products, long first, long columns, long c,
                                               long slices, const float* gain, const float* offset,
                                               const float* scale)
{
    long slice = first % slices;
    for (long j = 0; j < columns; ++j, slice = slice + 1 == slices ? 0 : slice + 1) {
        const float* a = gain + 2 * c * slice;
        const float* b = offset + 2 * c * slice;
        float* out = x + c * (first + j);
        const float* value = products + 2 * c * j;
        const float* gate = value + c;
        for (long ch = 0; ch < c; ++ch) {
            const float v = value[ch] * a[ch] + b[ch];
            const float g = gate[ch] * a[c + ch] + b[c + ch];
            out[ch] += (sigmoid_approx(g) * v) * scale[ch];
        }
    }
}

template <int C, int H>
void dconv_layer_at(float* x, long slices, long positions, long kept_length, int dilation,
                    const dconv_layer_weights& w, level_workspace& ws)
{
    const long n = positions;
    const long step = std::min(n, slices * dilation);  // positions between neighbouring taps

    // 1. Hidden plane o = z_1 + z_0 shifted by +step + z_2 shifted by -step + bias, where z_k is
    //    tap k's output at every position, the taps past either end of a slice left out. Made
    //    block by block of positions, each tap's product added straight into the planes, so no
    //    3H-plane array of tap outputs is written and read back (nor, in a first segment, its
    //    fresh pages zeroed): the same sums in the same order.
    float* packed = ws.floats(level_workspace::packed, 3 * H * C);  // C x 3H
    for (int k = 0; k < 3; ++k)
        for (int o = 0; o < H; ++o)
            for (int i = 0; i < C; ++i)
                packed[i + C * (o + H * k)] = w.conv_weight[o + H * (i + C * k)];
    float* hidden = ws.floats(level_workspace::hidden, std::size_t(H * n));
    const long rows_per_block = std::clamp(n / 32, 64L, std::max(64L, (1L << 18) / C));
    for_each_block(n, rows_per_block, [&](long p0, long p1) {
        gemm_into(true, false, p1 - p0, H, C, x + C * p0, C, packed + C * H, C, hidden + p0, n);
        const long from = std::max(p0, step);  // tap 0 reads position p - step
        if (from < p1)
            gemm_add_into(true, false, p1 - from, H, C, x + C * (from - step), C, packed, C, hidden + from, n);
        const long to = std::min(p1, n - step);  // tap 2 reads position p + step
        if (p0 < to)
            gemm_add_into(true, false, to - p0, H, C, x + C * (p0 + step), C, packed + 2 * C * H, C, hidden + p0, n);
        for (int o = 0; o < H; ++o)
            add_constant(hidden + n * o + p0, p1 - p0, w.conv_bias[o]);
    });
    const long plane_grain = grain_for(n);  // hidden planes per block of work

    // Only the first kept_length steps of each slice go on: the first slices * kept_length
    // positions of every plane (the planes keep their stride n).
    const long length = kept_length, kept = slices * kept_length;

    // 2. Group norm of each slice of the hidden layer (statistics in double), then GELU.
    double* stats = ws.doubles(std::size_t(slices * (2 + H + H * H) + 2 * C * H));
    double* mean = stats;
    double* spread = mean + slices;
    double* hidden_mean = spread + slices;          // H x slices
    double* covariance = hidden_mean + slices * H;  // H x H x slices
    std::fill(stats, stats + slices * (2 + H + H * H), 0.0);
    sum_planes_over_slices(hidden, n, H, slices, length, mean, [](float v, long) { return double(v); });
    const double hidden_count = double(H) * double(length);
    for (long s = 0; s < slices; ++s)
        mean[s] /= hidden_count;
    sum_planes_over_slices(hidden, n, H, slices, length, spread, [mean](float v, long s) {
        const double d = double(v) - mean[s];
        return d * d;
    });
    float* slice_mean = ws.floats(level_workspace::packed, std::size_t(2 * slices));  // weights are in z now
    float* slice_sd = slice_mean + slices;
    for (long s = 0; s < slices; ++s) {
        slice_mean[s] = float(mean[s]);
        slice_sd[s] = std::sqrt(float(spread[s] / (hidden_count - 1.0)) + norm_epsilon);
    }
    // The norm and GELU, and the sums of the hidden layer's new values per slice (step 3's means).
    for_each_block(H, plane_grain, [&](long o0, long o1) {
        for (long o = o0; o < o1; ++o) {
            normalise_gelu_plane(hidden + n * o, slices, length, slice_mean, slice_sd, w.norm1_weight[o],
                                 w.norm1_bias[o], hidden_mean + slices * o);
            for (long s = 0; s < slices; ++s)
                hidden_mean[slices * o + s] /= double(length);
        }
    });

    // 3. The second norm's statistics without forming y = W g + b (2C x positions): per slice,
    //    the mean of y is the mean over channels of W gbar + b, and its squared deviations sum
    //    to trace(W'W Cov) + length * sum over channels of (W gbar + b - mean)^2, where gbar and
    //    Cov are the hidden layer's mean and centred covariance in the slice.
    // The H (H + 1) / 2 pairs a <= b, numbered row by row.
    constexpr int pairs = H * (H + 1) / 2;
    for_each_block(pairs, plane_grain, [&](long k0, long k1) {
        int a = 0, first = 0;  // pair number of (a, a)
        for (long k = k0; k < k1; ++k) {
            while (k >= first + (H - a)) {
                first += H - a;
                ++a;
            }
            const int b = a + int(k - first);
            sum_centred_products(hidden + n * a, hidden + n * b, slices, length, hidden_mean + slices * a,
                                 hidden_mean + slices * b, covariance + slices * (a * H + b));
        }
    });
    const float* pw = w.pointwise_weight;  // 2C x H
    // The Gram matrix W'W, entries a <= b, row by row over the team: 2C H^2 products (7 M at the
    // widest branch) are otherwise a serial stretch of every call. With W turned (row c holds
    // every column's weight c, in double) each row's entries take their sums over c side by side,
    // in vector registers, each in the order c = 0, 1, ... that a lone sum takes.
    double* turned = covariance + slices * H * H;  // 2C x H
    for (int c = 0; c < 2 * C; ++c)
        for (int b = 0; b < H; ++b)
            turned[b + H * c] = double(pw[c + 2 * C * b]);
    double gram[H * H];
    for_each_block(H, std::max(1L, 65536L / (2 * C * H)), [&](long a0, long a1) {
        for (long a = a0; a < a1; ++a)
            gram_row(gram + a * H, turned, a, H, 2 * C);
    });
    // Per slice, the norm folded into one gain and offset per channel: y * gain + offset.
    float* gain = ws.floats(level_workspace::activation_norm, std::size_t(4 * C * slices));
    float* offset = gain + 2 * C * slices;
    for_each_block(slices, grain_for(4 * C * H), [&](long s0, long s1) {
        for (long s = s0; s < s1; ++s) {
            double channel_mean[2 * C];
            double total = 0.0;
            for (int c = 0; c < 2 * C; ++c) {
                double m = w.pointwise_bias[c];
                for (int o = 0; o < H; ++o)
                    m += double(pw[c + 2 * C * o]) * hidden_mean[slices * o + s];
                channel_mean[c] = m;
                total += m;
            }
            const double m = total / (2.0 * C);
            double ss = 0.0;
            for (int c = 0; c < 2 * C; ++c)
                ss += (channel_mean[c] - m) * (channel_mean[c] - m);
            ss *= double(length);
            for (int a = 0; a < H; ++a)
                for (int b = a; b < H; ++b)
                    ss += (a == b ? 1.0 : 2.0) * gram[a * H + b] * covariance[slices * (a * H + b) + s];
            const double sd = std::sqrt(double(float(ss / (2.0 * C * double(length) - 1.0)) + norm_epsilon));
            for (int c = 0; c < 2 * C; ++c) {
                const double g = double(w.norm2_weight[c]) / sd;
                gain[2 * C * s + c] = float(g);
                offset[2 * C * s + c] = float((double(w.pointwise_bias[c]) - m) * g + double(w.norm2_bias[c]));
            }
        }
    });

    // 4. Tile by tile: the 1 x 1 convolution's products, normalised, gated, scaled, added to x.
    for_each_tile(ws, 2 * C, kept, [&](float* products, long p0, long cols) {
        gemm_into(false, true, 2 * C, cols, H, pw, 2 * C, hidden + p0, n, products, 2 * C);
        add_gated_residual(x, products, p0, cols, C, slices, gain, offset, w.scale);
    });
}


// The 3 x 3 rewrite by Winograd's minimal filtering F(2 x 2, 3 x 3): each 2 x 2 block of
// outputs comes from a 4 x 4 patch of input through 16 products per channel pair instead of 36.
// With the patch d (4 x 4, rows by frames) and the taps g (3 x 3), the block is
// A' [(G g G') (x) (B' d B)] A, where (x) multiplies entry by entry and sums over the input
// channels: 16 matrix products of the turned weights U_k (2c x c) with the turned patches V_k
// (c x tiles), k = 4 xi + nu.

// U_k (2c x c) = entry k of G g G' for every weight pair, for the input channels [ci0, ci1).
RIMSHADE_VECTOR_CLONES void winograd_weights(const float* weight, long c, long ci0, long ci1, float* u)
{
    const long co_count = 2 * c, plane = 2 * c * c;
    for (long ci = ci0; ci < ci1; ++ci)
        for (long co = 0; co < co_count; ++co) {
            float g[3][3];  // [kh][kw]: rows, frames
            for (int kh = 0; kh < 3; ++kh)
                for (int kw = 0; kw < 3; ++kw)
                    g[kh][kw] = weight[co + co_count * (ci + c * (kh + 3 * kw))];
            float t[4][3];  // G g
            for (int kw = 0; kw < 3; ++kw) {
                t[0][kw] = g[0][kw];
                t[1][kw] = 0.5f * (g[0][kw] + g[1][kw] + g[2][kw]);
                t[2][kw] = 0.5f * (g[0][kw] - g[1][kw] + g[2][kw]);
                t[3][kw] = g[2][kw];
            }
            float* out = u + co + co_count * ci;
            for (int xi = 0; xi < 4; ++xi) {
                out[plane * (4 * xi + 0)] = t[xi][0];
                out[plane * (4 * xi + 1)] = 0.5f * (t[xi][0] + t[xi][1] + t[xi][2]);
                out[plane * (4 * xi + 2)] = 0.5f * (t[xi][0] - t[xi][1] + t[xi][2]);
                out[plane * (4 * xi + 3)] = t[xi][2];
            }
        }
}

// Channels a transform handles at once: each of its steps is then a plain loop over a block
// of channels, which the compiler turns into vector operations.
constexpr long transform_block = 32;

// V_k (c x n) for the tiles [t0, t0 + n): tile t covers output rows 2 (t % row_tiles) + {0, 1}
// and frames 2 (t / row_tiles) + {0, 1}, its patch rows and frames one before to two after, of
// a + b (c, h, frames); outside them, zeros.
RIMSHADE_VECTOR_CLONES void winograd_patches(const float* a, const float* b, const float* zeros, long c, long h,
                                             long frames, long row_tiles, long t0, long n, float* v)
{
    const long plane = c * n;
    for (long j = 0; j < n; ++j) {
        const long r0 = 2 * ((t0 + j) % row_tiles) - 1, f0 = 2 * ((t0 + j) / row_tiles) - 1;
        const float* pa[16];
        const float* pb[16];
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y) {
                const long r = r0 + x, f = f0 + y;
                const bool inside = r >= 0 && r < h && f >= 0 && f < frames;
                pa[4 * x + y] = inside ? a + c * (r + h * f) : zeros;
                pb[4 * x + y] = inside ? b + c * (r + h * f) : zeros;
            }
        for (long ch0 = 0; ch0 < c; ch0 += transform_block) {
            const long len = std::min(transform_block, c - ch0);
            float d[16][transform_block], t[16][transform_block];
            for (int k = 0; k < 16; ++k)
                for (long i = 0; i < len; ++i)
                    d[k][i] = pa[k][ch0 + i] + pb[k][ch0 + i];
            for (int y = 0; y < 4; ++y)  // B' d
                for (long i = 0; i < len; ++i) {
                    t[y][i] = d[y][i] - d[8 + y][i];
                    t[4 + y][i] = d[4 + y][i] + d[8 + y][i];
                    t[8 + y][i] = d[8 + y][i] - d[4 + y][i];
                    t[12 + y][i] = d[4 + y][i] - d[12 + y][i];
                }
            float* out = v + c * j + ch0;
            for (int x = 0; x < 4; ++x)  // (B' d) B
                for (long i = 0; i < len; ++i) {
                    out[i + plane * (4 * x + 0)] = t[4 * x][i] - t[4 * x + 2][i];
                    out[i + plane * (4 * x + 1)] = t[4 * x + 1][i] + t[4 * x + 2][i];
                    out[i + plane * (4 * x + 2)] = t[4 * x + 2][i] - t[4 * x + 1][i];
                    out[i + plane * (4 * x + 3)] = t[4 * x + 1][i] - t[4 * x + 3][i];
                }
        }
    }
}

// The 2 x 2 outputs A' M A of each tile of [t0, t0 + n) from the products M_k (2c x n), plus
// bias and GLU (value channels, then gates) into out (c, h, frames); outputs past h or frames
// are dropped.
RIMSHADE_VECTOR_CLONES void winograd_outputs_glu(const float* m, long c, long h, long frames, long row_tiles,
                                                 long t0, long n, const float* bias, float* out)
{
    const long plane = 2 * c * n;
    for (long j = 0; j < n; ++j) {
        const long r0 = 2 * ((t0 + j) % row_tiles), f0 = 2 * ((t0 + j) / row_tiles);
        for (long ch0 = 0; ch0 < c; ch0 += transform_block) {
            const long len = std::min(transform_block, c - ch0);
            float y[2][4][transform_block];  // [value, gate][2 x + y]
            for (int half = 0; half < 2; ++half) {
                const float* e = m + 2 * c * j + c * half + ch0;
                float t[8][transform_block];  // A' M
                for (int nu = 0; nu < 4; ++nu)
                    for (long i = 0; i < len; ++i) {
                        const float m0 = e[i + plane * nu], m1 = e[i + plane * (4 + nu)],
                                    m2 = e[i + plane * (8 + nu)], m3 = e[i + plane * (12 + nu)];
                        t[nu][i] = m0 + m1 + m2;
                        t[4 + nu][i] = m1 - m2 - m3;
                    }
                for (int x = 0; x < 2; ++x)  // (A' M) A
                    for (long i = 0; i < len; ++i) {
                        y[half][2 * x][i] = t[4 * x][i] + t[4 * x + 1][i] + t[4 * x + 2][i];
                        y[half][2 * x + 1][i] = t[4 * x + 1][i] - t[4 * x + 2][i] - t[4 * x + 3][i];
                    }
            }
            for (int x = 0; x < 2; ++x)
                for (int yy = 0; yy < 2; ++yy) {
                    if (r0 + x >= h || f0 + yy >= frames)
                        continue;
                    float* dst = out + c * (r0 + x + h * (f0 + yy)) + ch0;
                    const float* value = y[0][2 * x + yy];
                    const float* gate = y[1][2 * x + yy];
                    for (long i = 0; i < len; ++i) {
                        dst[i] = sigmoid_approx(gate[i] + bias[c + ch0 + i]) * (value[i] + bias[ch0 + i]);
                    }
                }
        }
    }
}

void rewrite_conv_glu_3x3(const float* a, const float* b, long c, long h, long frames, const float* weight,
                          const float* bias, float* out, level_workspace& ws)
{
    const long plane = 2 * c * c;
    float* u = ws.floats(level_workspace::packed, count(16 * plane));
    for_each_block(c, grain_for(2 * c * 16), [&](long ci0, long ci1) { winograd_weights(weight, c, ci0, ci1, u); });
    float* zeros = ws.floats(level_workspace::padded, count(c));
    zero(zeros, c);
    const long row_tiles = (h + 1) / 2, tiles = row_tiles * ((frames + 1) / 2);
    // Per tile: 16 turned patches of c values and 16 products of 2c values.
    for_each_tile(ws, 48 * c, tiles, [&](float* scratch, long t0, long n) {
        float* v = scratch;
        float* m = scratch + 16 * c * n;
        winograd_patches(a, b, zeros, c, h, frames, row_tiles, t0, n, v);
        for (int k = 0; k < 16; ++k)
            gemm_into(false, false, 2 * c, n, c, u + plane * k, 2 * c, v + c * n * k, c, m + 2 * c * n * k, 2 * c);
        winograd_outputs_glu(m, c, h, frames, row_tiles, t0, n, bias, out);
    });
}

// The 3 x 1 rewrite of the time decoders by Winograd's F(2, 3): each pair of outputs comes from
// the four inputs around it through 4 products per channel pair instead of 6. With those inputs
// d and the taps g: V = (d0 - d2, d1 + d2, d2 - d1, d1 - d3), U = (g0, (g0 + g1 + g2) / 2,
// (g0 - g1 + g2) / 2, g2), M_k = U_k V_k summed over the input channels (4 matrix products of
// the turned weights U_k, 2c x c, with the turned inputs V_k, c x pairs), and the pair is
// (M0 + M1 + M2, M1 - M2 - M3).

// U_k (2c x c) for the input channels [ci0, ci1), from the taps' matrices g0, g1, g2 (2c x c).
RIMSHADE_VECTOR_CLONES void winograd_weights_3tap(const float* tap0, const float* tap1, const float* tap2, long c,
                                                  long ci0, long ci1, float* u)
{
    const long plane = 2 * c * c;
    for (long at = 2 * c * ci0; at < 2 * c * ci1; ++at) {
        const float g0 = tap0[at], g1 = tap1[at], g2 = tap2[at];
        u[at] = g0;
        u[at + plane] = 0.5f * (g0 + g1 + g2);
        u[at + 2 * plane] = 0.5f * (g0 - g1 + g2);
        u[at + 3 * plane] = g2;
    }
}

// V_k (c x n, `plane` floats apart) for the pairs [t0, t0 + n): pair t gives outputs 2t and
// 2t + 1 from inputs 2t - 1 .. 2t + 2 of a + b (c, length), or of a alone when b is null; outside
// them, zeros (c of them).
RIMSHADE_VECTOR_CLONES void winograd_inputs_3tap(const float* a, const float* b, const float* zeros, long c,
                                                 long length, long t0, long n, long plane, float* v)
{
    for (long j = 0; j < n; ++j) {
        const float* pa[4];
        const float* pb[4];
        for (int k = 0; k < 4; ++k) {
            const long p = 2 * (t0 + j) - 1 + k;
            const bool inside = p >= 0 && p < length;
            pa[k] = inside ? a + c * p : zeros;
            pb[k] = inside && b != nullptr ? b + c * p : zeros;
        }
        float* out = v + c * j;
        for (long i = 0; i < c; ++i) {
            const float d0 = pa[0][i] + pb[0][i], d1 = pa[1][i] + pb[1][i];
            const float d2 = pa[2][i] + pb[2][i], d3 = pa[3][i] + pb[3][i];
            out[i] = d0 - d2;
            out[i + plane] = d1 + d2;
            out[i + 2 * plane] = d2 - d1;
            out[i + 3 * plane] = d1 - d3;
        }
    }
}

// Output x (0 or 1) of a pair from its products M_0 .. M_3, `plane` floats apart.
[[gnu::always_inline]] inline float winograd_pair_output(const float* e, long plane, long x)
{
    return x == 0 ? e[0] + e[plane] + e[2 * plane] : e[plane] - e[2 * plane] - e[3 * plane];
}

// The two outputs of each pair of [t0, t0 + n) from the products M_k (2c x n), plus bias and
// GLU (value channels, then gates), into out (c, length); an output past length is dropped.
RIMSHADE_VECTOR_CLONES void winograd_outputs_glu_3tap(const float* m, long c, long length, long t0, long n,
                                                      const float* bias, float* out)
{
    const long plane = 2 * c * n;
    for (long j = 0; j < n; ++j) {
        const float* e = m + 2 * c * j;
        for (long x = 0; x < 2 && 2 * (t0 + j) + x < length; ++x) {
            float* dst = out + c * (2 * (t0 + j) + x);
            for (long i = 0; i < c; ++i) {
                const float v = winograd_pair_output(e + i, plane, x);
                const float g = winograd_pair_output(e + c + i, plane, x);
                dst[i] = sigmoid_approx(g + bias[c + i]) * (v + bias[i]);
            }
        }
    }
}

// The two outputs of each pair of [t0, t0 + n) from the products M_k (rows x n, `plane` floats
// apart), as they are, into out (rows, length).
RIMSHADE_VECTOR_CLONES void winograd_outputs_3tap(const float* m, long rows, long plane, long length, long t0, long n,
                                                  float* out)
{
    for (long j = 0; j < n; ++j) {
        const float* e = m + rows * j;
        for (long x = 0; x < 2 && 2 * (t0 + j) + x < length; ++x) {
            float* dst = out + rows * (2 * (t0 + j) + x);
            for (long i = 0; i < rows; ++i)
                dst[i] = winograd_pair_output(e + i, plane, x);
        }
    }
}

// The turned weights U_k of three taps (2c x c each) in the workspace's packed slot.
const float* winograd_weights_3tap(const std::array<const float*, 3>& taps, long c, level_workspace& ws)
{
    float* u = ws.floats(level_workspace::packed, count(8 * c * c));
    for_each_block(c, grain_for(2 * c * 4),
                   [&](long ci0, long ci1) { winograd_weights_3tap(taps[0], taps[1], taps[2], c, ci0, ci1, u); });
    return u;
}

void rewrite_conv_glu_3tap(const float* a, const float* b, long c, long length, const float* weight,
                           const float* bias, float* out, level_workspace& ws)
{
    const long plane = 2 * c * c;
    const float* u = winograd_weights_3tap({weight, weight + plane, weight + 2 * plane}, c, ws);
    float* zeros = ws.floats(level_workspace::padded, count(c));
    zero(zeros, c);
    // Per pair: 4 turned inputs of c values and 4 products of 2c values.
    for_each_tile(ws, 12 * c, (length + 1) / 2, [&](float* scratch, long t0, long n) {
        float* v = scratch;
        float* m = scratch + 4 * c * n;
        winograd_inputs_3tap(a, b, zeros, c, length, t0, n, c * n, v);
        for (int k = 0; k < 4; ++k)
            gemm_into(false, false, 2 * c, n, c, u + plane * k, 2 * c, v + c * n * k, c, m + 2 * c * n * k, 2 * c);
        winograd_outputs_glu_3tap(m, c, length, t0, n, bias, out);
    });
}

} // namespace

void conv3_products(const float* a, const float* b, long c, long length, const std::array<const float*, 3>& taps,
                    float* out, level_workspace& ws)
{
    if (length <= 0)
        return;
    const float* u = winograd_weights_3tap(taps, c, ws);
    const long pairs = (length + 1) / 2, inputs = c * pairs, products = 2 * c * pairs;
    float* v = ws.floats(level_workspace::tile, count(4 * inputs + 4 * products));
    float* m = v + 4 * inputs;
    float* zeros = ws.floats(level_workspace::padded, count(c));
    zero(zeros, c);
    for_each_block(pairs, grain_for(8 * c), [&](long t0, long t1) {
        winograd_inputs_3tap(a, b, zeros, c, length, t0, t1 - t0, inputs, v + c * t0);
    });
    for (int k = 0; k < 4; ++k)
        gemm_into(false, false, 2 * c, pairs, c, u + 2 * c * c * k, 2 * c, v + inputs * k, c, m + products * k, 2 * c);
    for_each_block(pairs, grain_for(8 * c), [&](long t0, long t1) {
        winograd_outputs_3tap(m + 2 * c * t0, 2 * c, products, length, t0, t1 - t0, out);
    });
}

void strided_conv_gelu(const float* x, long cin, long h, long frames, const float* weight, const float* bias,
                       long cout, float* y, level_workspace& ws, bool gelu)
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
    for_each_block(frames, grain_for(cin * rows), [&](long f0, long f1) {
        for (long f = f0; f < f1; ++f) {
            float* frame = padded + cin * rows * f;
            zero(frame, 2 * cin);
            std::memcpy(frame + 2 * cin, x + cin * h * f, sizeof(float) * count(cin * h));
            zero(frame + cin * (2 + h), cin * (rows - 2 - h));
        }
    });
    zero(padded + cin * rows * frames, 4 * cin);

    for_each_tile(ws, cout, columns, [&](float* products, long q0, long n) {
        gemm_into(false, false, cout, n, 4 * cin, weight, cout, padded + 4 * cin * q0, 4 * cin, products, cout);
        gemm_add_into(false, false, cout, n, 4 * cin, weight + 4 * cin * cout, cout, padded + 4 * cin * (q0 + 1),
                      4 * cin, products, cout);
        for (long q = q0; q < q0 + n;) {  // one run of valid columns per frame
            const long f = q / grid, g = q % grid;
            const long end = std::min(q0 + n, f * grid + hout);
            if (g < hout)
                add_bias_columns(y + cout * (g + hout * f), products + cout * (q - q0), end - q, cout, bias, gelu);
            q = (f + 1) * grid;
        }
    });
}

void dconv_layer(float* x, long c, long slices, long positions, long kept_length, int dilation,
                 const dconv_layer_weights& w, level_workspace& ws)
{
    if (positions <= 0 || kept_length <= 0)
        return;
    const bool narrow = w.hidden_divisor == 8;
    switch (c) {
    case 48:
        narrow ? dconv_layer_at<48, 6>(x, slices, positions, kept_length, dilation, w, ws)
               : dconv_layer_at<48, 12>(x, slices, positions, kept_length, dilation, w, ws);
        break;
    case 96:
        narrow ? dconv_layer_at<96, 12>(x, slices, positions, kept_length, dilation, w, ws)
               : dconv_layer_at<96, 24>(x, slices, positions, kept_length, dilation, w, ws);
        break;
    case 192:
        narrow ? dconv_layer_at<192, 24>(x, slices, positions, kept_length, dilation, w, ws)
               : dconv_layer_at<192, 48>(x, slices, positions, kept_length, dilation, w, ws);
        break;
    default:
        narrow ? dconv_layer_at<384, 48>(x, slices, positions, kept_length, dilation, w, ws)
               : dconv_layer_at<384, 96>(x, slices, positions, kept_length, dilation, w, ws);
        break;
    }
}

void pointwise_conv_glu(const float* x, long cin, long positions, const float* weight, const float* bias, long c,
                        float* out, level_workspace& ws)
{
    for_each_tile(ws, 2 * c, positions, [&](float* products, long p0, long n) {
        gemm_into(false, false, 2 * c, n, cin, weight, 2 * c, x + cin * p0, cin, products, 2 * c);
        glu_columns(out + c * p0, c, products, n, c, bias);
    });
}

void rewrite_conv_glu(const float* a, const float* b, long c, long h, long frames, int kernel_width,
                      const float* weight, const float* bias, float* out, level_workspace& ws)
{
    if (h <= 0 || frames <= 0)
        return;
    if (kernel_width == 3) {
        rewrite_conv_glu_3x3(a, b, c, h, frames, weight, bias, out, ws);
        return;
    }
    if (frames == 1) {  // a time decoder's
        rewrite_conv_glu_3tap(a, b, c, h, weight, bias, out, ws);
        return;
    }
    // (a + b) zero-padded by one on each convolved axis and laid out with one axis running fast:
    // grid column q = i + (fast + 2 pad) j is output position (i, j) along (fast, slow) axes,
    // i >= fast dropped; tap (u along fast, v along slow) reads padded column q + u + (fast +
    // 2 pad) v, a plain view. The rows run fast unless there are fewer rows than frames (the deep
    // frequency levels, 8 or 32 rows): then the frames do, so that few grid columns are dropped.
    const bool rows_fast = kernel_width == 1 || h >= frames;
    const long n_fast = rows_fast ? h : frames, n_slow = rows_fast ? frames : h;
    const int taps_fast = rows_fast ? 3 : kernel_width, taps_slow = rows_fast ? kernel_width : 3;
    const long pad_fast = (taps_fast - 1) / 2, pad_slow = (taps_slow - 1) / 2;
    const long stride = n_fast + 2 * pad_fast, columns = stride * n_slow;
    // Input (or output) position i along the fast axis and j along the slow one, in (c, h, frames).
    const long step_fast = rows_fast ? c : c * h, step_slow = rows_fast ? c * h : c;

    float* padded = ws.floats(level_workspace::padded, count(c * (stride * (n_slow + 2 * pad_slow) + taps_fast - 1)));
    zero(padded, c * stride * pad_slow);
    for_each_block(n_slow, grain_for(c * stride), [&](long j0, long j1) {
        for (long j = j0; j < j1; ++j) {
            float* line = padded + c * stride * (j + pad_slow);
            zero(line, c * pad_fast);
            for (long i = 0; i < n_fast; ++i)
                add_rows(line + c * (i + pad_fast), a + step_fast * i + step_slow * j,
                         b + step_fast * i + step_slow * j, c);
            zero(line + c * (n_fast + pad_fast), c * pad_fast);
        }
    });
    zero(padded + c * stride * (n_slow + pad_slow), c * (stride * pad_slow + taps_fast - 1));

    for_each_tile(ws, 2 * c, columns, [&](float* products, long q0, long n) {
        for (int v = 0; v < taps_slow; ++v)
            for (int u = 0; u < taps_fast; ++u) {
                const int kh = rows_fast ? u : v, kw = rows_fast ? v : u;
                const float* tap = weight + 2 * c * c * (kh + 3 * kw);
                const float* view = padded + c * (q0 + u + stride * v);
                if (u == 0 && v == 0)
                    gemm_into(false, false, 2 * c, n, c, tap, 2 * c, view, c, products, 2 * c);
                else
                    gemm_add_into(false, false, 2 * c, n, c, tap, 2 * c, view, c, products, 2 * c);
            }
        for (long q = q0; q < q0 + n;) {  // one run of kept columns per line of the slow axis
            const long j = q / stride, i = q % stride;
            const long end = std::min(q0 + n, j * stride + n_fast);
            if (i < n_fast)
                glu_columns(out + step_fast * i + step_slow * j, step_fast, products + 2 * c * (q - q0), end - q, c,
                            bias);
            q = (j + 1) * stride;
        }
    });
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
    for_each_block(frames, grain_for(cin * grid), [&](long f0, long f1) {
        for (long f = f0; f < f1; ++f) {
            float* frame = padded + cin * grid * f;
            zero(frame, cin);
            std::memcpy(frame + cin, x + cin * h * f, sizeof(float) * count(cin * h));
        }
    });
    zero(padded + cin * columns, cin);

    for_each_tile(ws, 4 * cout, columns, [&](float* products, long q0, long n) {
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
    });
}

} // namespace rerevurid
