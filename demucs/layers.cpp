#include "demucs/layers.hpp"

#include "demucs/matching_exp.hpp"
#include "demucs/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rerevurid {

namespace {

struct moments {
    float mean;
    float sd;
};

// Two passes over a contiguous copy: the mean, then the squared deviations from it.
moments statistics(const float* values, long count, float eps)
{
    const Eigen::Map<const Eigen::VectorXf> v(values, count);
    const float n = static_cast<float>(count);
    const float mean = v.sum() / n;
    const float ss = (v.array() - mean).square().sum();
    return {mean, std::sqrt(ss / (n - 1.0f) + eps)};
}

// Element (i, c, k) lies at i + d0 * (c + d1 * k): for a fixed channel and position, the d0 rows
// are one contiguous run. So the statistics of all rows are gathered together, run by run, in
// passes that read memory in order (gathering one row's values at a time would stride through the
// whole tensor once per row). Sums are single precision, in blocks of runs, then the block sums.
template <bool Gelu>
tensor3d group_norm_impl(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps)
{
    const long d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
    tensor3d y(d0, d1, d2);
    const long per_group = d1 / groups;
    if (per_group * groups != d1)
        y.setZero();  // channels past the last whole group belong to no group and stay 0
    const float* in = x.data();
    float* out = y.data();
    const float* w = weight.data();
    const float* b = bias.data();
    const float n = static_cast<float>(per_group * d2);

    if (d0 == 1) {
        // One row (the time branch): a group's values are whole channel runs, copied together
        // (or, with one group, the tensor itself) and reduced with vectorised sums.
        std::vector<float> copy;
        for (long g = 0; g < groups; ++g) {
            const long c0 = g * per_group, c1 = c0 + per_group;
            const float* values = in;
            if (groups > 1) {
                copy.resize(static_cast<std::size_t>(per_group * d2));
                for (long k = 0; k < d2; ++k)
                    std::copy(in + c0 + d1 * k, in + c1 + d1 * k, copy.begin() + per_group * k);
                values = copy.data();
            }
            const moments m = statistics(values, per_group * d2, eps);
            for (long k = 0; k < d2; ++k)
                for (long c = c0; c < c1; ++c) {
                    const float v = ((in[c + d1 * k] - m.mean) / m.sd) * w[c] + b[c];
                    out[c + d1 * k] = Gelu ? gelu_value(v) : v;
                }
        }
        return y;
    }

    std::vector<float> total(d0), partial(d0), mean(d0), sd(d0);
    for (long g = 0; g < groups; ++g) {
        const long c0 = g * per_group, c1 = c0 + per_group;
        // Adds f(i, value) over the group for every row i into total.
        auto sum_over_group = [&](auto f) {
            std::fill(total.begin(), total.end(), 0.0f);
            std::fill(partial.begin(), partial.end(), 0.0f);
            long runs_in_block = 0;
            for (long k = 0; k < d2; ++k)
                for (long c = c0; c < c1; ++c) {
                    const float* run = in + d0 * (c + d1 * k);
                    for (long i = 0; i < d0; ++i)
                        partial[i] += f(i, run[i]);
                    if (++runs_in_block == 256 || (k == d2 - 1 && c == c1 - 1)) {
                        for (long i = 0; i < d0; ++i) {
                            total[i] += partial[i];
                            partial[i] = 0.0f;
                        }
                        runs_in_block = 0;
                    }
                }
        };
        sum_over_group([](long, float v) { return v; });
        for (long i = 0; i < d0; ++i)
            mean[i] = total[i] / n;
        sum_over_group([&](long i, float v) { return (v - mean[i]) * (v - mean[i]); });
        for (long i = 0; i < d0; ++i)
            sd[i] = std::sqrt(total[i] / (n - 1.0f) + eps);

        for (long k = 0; k < d2; ++k)
            for (long c = c0; c < c1; ++c) {
                const long at = d0 * (c + d1 * k);
                for (long i = 0; i < d0; ++i) {
                    const float v = ((in[at + i] - mean[i]) / sd[i]) * w[c] + b[c];
                    out[at + i] = Gelu ? gelu_value(v) : v;
                }
            }
    }
    return y;
}

} // namespace

tensor3d group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps)
{
    return group_norm_impl<false>(x, weight, bias, groups, eps);
}

tensor3d group_norm_fused_gelu(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, float eps)
{
    return group_norm_impl<true>(x, weight, bias, 1, eps);
}

tensor3d layer_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, float eps)
{
    const long d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
    tensor3d y(d0, d1, d2);
    std::vector<float> row(static_cast<std::size_t>(d2));
    for (long i = 0; i < d0; ++i)
        for (long j = 0; j < d1; ++j) {
            for (long k = 0; k < d2; ++k)
                row[static_cast<std::size_t>(k)] = x(i, j, k);
            const moments m = statistics(row.data(), d2, eps);
            for (long k = 0; k < d2; ++k)
                y(i, j, k) = ((x(i, j, k) - m.mean) / m.sd) * weight(k) + bias(k);
        }
    return y;
}

namespace {

// Reductions in 16 lanes, element i into lane i mod 16, then the tail of fewer than 16 and the
// lanes in order: one fixed order whatever the processor's vector width. The lanes are a GCC
// vector type, which each clone runs as one, two or four vector registers. (Only ever inlined,
// so the warning that such types are passed differently without AVX-512 does not apply.)
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr long lanes = 16;
using lane_vector = float __attribute__((vector_size(lanes * sizeof(float))));

inline lane_vector load_lanes(const float* v)
{
    lane_vector x;
    std::memcpy(&x, v, sizeof x);
    return x;
}

// Sum of value(v[i]) over n contiguous values.
template <typename Value>
inline float lane_sum(const float* v, long n, Value value)
{
    lane_vector acc = {};
    long i = 0;
    for (; i + lanes <= n; i += lanes)
        acc += value(load_lanes(v + i));
    float total = 0.0f;
    for (; i < n; ++i)
        total += value(v[i]);
    for (long j = 0; j < lanes; ++j)
        total += acc[j];
    return total;
}

inline float lane_max(const float* v, long n)
{
    lane_vector acc = {};
    acc -= INFINITY;
    long i = 0;
    for (; i + lanes <= n; i += lanes) {
        const lane_vector x = load_lanes(v + i);
        acc = acc < x ? x : acc;
    }
    float largest = -INFINITY;
    for (; i < n; ++i)
        largest = max_value(largest, v[i]);
    for (long j = 0; j < lanes; ++j)
        largest = max_value(largest, acc[j]);
    return largest;
}

RIMSHADE_VECTOR_CLONES void layer_norm_token_run(const float* in, float* out, long d, long tokens,
                                                 const float* weight, const float* bias, float eps)
{
    const float n = static_cast<float>(d);
    for (long t = 0; t < tokens; ++t) {
        const float* x = in + d * t;
        float* y = out + d * t;
        const float mean = lane_sum(x, d, [](auto v) { return v; }) / n;
        const float ss = lane_sum(x, d, [mean](auto v) { return (v - mean) * (v - mean); });
        const float sd = std::sqrt(ss / (n - 1.0f) + eps);
        for (long c = 0; c < d; ++c)
            y[c] = ((x[c] - mean) / sd) * weight[c] + bias[c];
    }
}

// Each token's sum of value(x) over its d values, in single precision, into partial[t].
template <typename Value>
void token_sums(const float* values, long d, long tokens, float* partial, Value value)
{
    for (long t = 0; t < tokens; ++t)
        partial[t] = lane_sum(values + d * t, d, value);
}

RIMSHADE_VECTOR_CLONES void token_totals(const float* values, long d, long tokens, float* partial)
{
    token_sums(values, d, tokens, partial, [](auto v) { return v; });
}

RIMSHADE_VECTOR_CLONES void token_squares(const float* values, long d, long tokens, float mean, float* partial)
{
    token_sums(values, d, tokens, partial, [mean](auto v) { return (v - mean) * (v - mean); });
}

RIMSHADE_VECTOR_CLONES void scale_shift_tokens(float* values, long d, long tokens, float mean, float sd,
                                               const float* weight, const float* bias)
{
    for (long t = 0; t < tokens; ++t) {
        float* x = values + d * t;
        for (long c = 0; c < d; ++c)
            x[c] = ((x[c] - mean) / sd) * weight[c] + bias[c];
    }
}

// The partials added in double, in token order, whatever the blocks were.
double ordered_total(const std::vector<float>& partial)
{
    double total = 0.0;
    for (const float p : partial)
        total += p;
    return total;
}

} // namespace

void layer_norm_tokens(const float* in, float* out, long d, long tokens, const float* weight, const float* bias,
                       float eps)
{
    for_each_block(tokens, grain_for(d), [&](long t0, long t1) {
        layer_norm_token_run(in + d * t0, out + d * t0, d, t1 - t0, weight, bias, eps);
    });
}

void norm_whole_tokens(float* values, long d, long tokens, const float* weight, const float* bias, float eps)
{
    // Each token's partial sum in single precision, the tokens' partials added in double: over a
    // million values the total stays exact to float rounding.
    const double n = double(d) * double(tokens);
    std::vector<float> partial(static_cast<std::size_t>(std::max(tokens, 0L)));
    const long grain = grain_for(d);
    for_each_block(tokens, grain, [&](long t0, long t1) { token_totals(values + d * t0, d, t1 - t0, &partial[t0]); });
    const float mean = static_cast<float>(ordered_total(partial) / n);
    for_each_block(tokens, grain,
                   [&](long t0, long t1) { token_squares(values + d * t0, d, t1 - t0, mean, &partial[t0]); });
    const float sd = std::sqrt(static_cast<float>(ordered_total(partial) / (n - 1.0)) + eps);
    for_each_block(tokens, grain, [&](long t0, long t1) {
        scale_shift_tokens(values + d * t0, d, t1 - t0, mean, sd, weight, bias);
    });
}

RIMSHADE_VECTOR_CLONES void softmax_exponentials(float* scores, long rows, long cols, float* sums)
{
    if (cols <= 0)
        return;
    float largest = lane_max(scores, rows);
    for (long col = 0; col < cols; ++col) {
        float* s = scores + rows * col;
        // While this column's exponentials are computed (arithmetic on values already in cache),
        // the next column's largest score is found (loads from further away): the two overlap.
        const float* next = col + 1 < cols ? s + rows : s;
        lane_vector acc = {}, next_largest = {};
        next_largest -= INFINITY;
        long i = 0;
        for (; i + lanes <= rows; i += lanes) {
            for (long j = 0; j < lanes; ++j)
                s[i + j] = exp_approx_nonpositive(s[i + j] - largest);
            acc += load_lanes(s + i);
            const lane_vector x = load_lanes(next + i);
            next_largest = next_largest < x ? x : next_largest;
        }
        float total = 0.0f, next_tail = -INFINITY;
        for (; i < rows; ++i) {
            next_tail = max_value(next_tail, next[i]);  // read before s[i] changes when next is s
            s[i] = exp_approx_nonpositive(s[i] - largest);
            total += s[i];
        }
        for (long j = 0; j < lanes; ++j) {
            total += acc[j];
            next_tail = max_value(next_tail, next_largest[j]);
        }
        sums[col] = total;
        largest = next_tail;
    }
}

namespace {

// result[t] = value[t] / (1 + e^-gate[t]), from the exponentials already in `result`, written
// as the same operations in the same order so every value is unchanged.
RIMSHADE_VECTOR_CLONES void gate_by_sigmoid(float* result, const float* value, long n)
{
    for (long t = 0; t < n; ++t)
        result[t] = (1.0f / (result[t] + 1.0f)) * value[t];
}

} // namespace

tensor3d glu(const tensor3d& x, int dim)
{
    const long n = x.dimension(dim);
    if (n % 2 != 0) {
        std::fputs("Dimension size must be evenly divisible by 2\n", stderr);
        std::fflush(stderr);
        std::exit(1);
    }
    // Column-major: the dimensions before dim form runs of `inner` values; halving dim leaves,
    // for every index of the dimensions after it, one contiguous run of values followed by one
    // contiguous run of gates, and the result is those runs' products back to back.
    Eigen::array<long, 3> extents = x.dimensions();
    extents[dim] = n / 2;
    long inner = 1, outer = 1;
    for (int d = 0; d < dim; ++d)
        inner *= extents[d];
    for (int d = dim + 1; d < 3; ++d)
        outer *= extents[d];
    const long run = inner * (n / 2);

    tensor3d y(extents);
    const float* in = x.data();
    float* out = y.data();
    for (long o = 0; o < outer; ++o) {
        const float* value = in + 2 * run * o;
        const float* gate = value + run;
        float* result = out + run * o;
        exp_of_negated(gate, result, run);
        gate_by_sigmoid(result, value, run);
    }
    return y;
}

RIMSHADE_VECTOR_CLONES void gelu_in_place(float* values, long n)
{
    for (long i = 0; i < n; ++i)
        values[i] = gelu_value(values[i]);
}

namespace {

RIMSHADE_VECTOR_CLONES void bias_gelu_column_run(float* values, const float* bias, long rows, long cols)
{
    for (long col = 0; col < cols; ++col)
        for (long row = 0; row < rows; ++row)
            values[row + rows * col] = gelu_value(values[row + rows * col] + bias[row]);
}

} // namespace

void bias_gelu_in_place(float* values, const float* bias, long rows, long cols)
{
    for_each_block(cols, grain_for(rows),
                   [&](long c0, long c1) { bias_gelu_column_run(values + rows * c0, bias, rows, c1 - c0); });
}

matrix_f gelu(const matrix_f& m)
{
    matrix_f y = m;
    gelu_in_place(y.data(), y.size());
    return y;
}

} // namespace rerevurid
