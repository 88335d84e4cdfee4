#include "demucs/v3_encdec.hpp"

#include "demucs/conv.hpp"
#include "demucs/encdec.hpp"
#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"
#include "demucs/level_kernels.hpp"
#include "demucs/matching_exp.hpp"
#include "demucs/parallel.hpp"
#include "demucs/v3_dconv.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace rerevurid_v3 {
namespace {

constexpr float eps = 1e-5f;
constexpr int groups = 4;

rerevurid::encoder_level_weights outer_encoder(const demucs_v3_model& m, int branch, int level)
{
    const auto& conv_weight = branch == 0 ? m.encoder_conv_weight : m.tencoder_conv_weight;
    const auto& conv_bias = branch == 0 ? m.encoder_conv_bias : m.tencoder_conv_bias;
    const auto& rewrite_weight = branch == 0 ? m.encoder_rewrite_weight : m.tencoder_rewrite_weight;
    const auto& rewrite_bias = branch == 0 ? m.encoder_rewrite_bias : m.tencoder_rewrite_bias;
    return {conv_weight[level].data(), conv_bias[level].data(), 48L << level, rewrite_weight[level].data(),
            rewrite_bias[level].data(),
            {outer_dconv_weights(m, branch, level, 0), outer_dconv_weights(m, branch, level, 1)}};
}

// u (cout, (T - 1) S + K) = bias + the transposed convolution (kernel K, stride S, no padding) of
// x (cin, T) with weight (cin, cout, K): every tap's products in one product (products: cout K x
// T), then each output position gathers its taps (those k = p - S t for an input t), the later
// input first. No scatter, so the positions spread over the team.
void transposed_conv(const float* x, long cin, long T, const float* weight, const float* bias, long cout, long K,
                     long S, float* products, float* u)
{
    rerevurid::gemm_into(true, false, cout * K, T, cin, weight, cin, x, cin, products, cout * K);
    const long length = (T - 1) * S + K;
    rerevurid::for_each_block(length, rerevurid::grain_for(cout * K / S), [&](long p0, long p1) {
        for (long p = p0; p < p1; ++p) {
            float* column = u + cout * p;
            std::copy_n(bias, cout, column);
            for (long t = std::min(T - 1, p / S); t >= 0 && p - S * t < K; --t) {
                const float* tap = products + cout * K * t + cout * (p - S * t);
                for (long c = 0; c < cout; ++c)
                    column[c] += tap[c];
            }
        }
    });
}

// out (1, cout, count) = GELU(group norm of the transposed convolution above), positions
// [first, first + count) of its (T - 1) S + K: normalised over all of them, then cropped.
void transposed_conv_norm_gelu(const float* x, long cin, long T, const float* weight, const float* bias, long cout,
                               long K, long S, const float* norm_weight, const float* norm_bias, long first,
                               long count, tensor3d& out, level_workspace& ws)
{
    const long length = (T - 1) * S + K;
    float* u = ws.floats(level_workspace::activation, std::size_t(cout * length));
    transposed_conv(x, cin, T, weight, bias, cout, K, S, ws.floats(level_workspace::hidden, std::size_t(cout * K * T)),
                    u);
    out.resize(1, cout, count);
    groupnorm::group_norm_into(u, 1, cout, length, norm_weight, norm_bias, groups, eps, groupnorm::post_operation::gelu,
                               first, count, out.data());
}

// out (1, C, frames) = GLU(group norm(rewrite of x (1, C, frames))), the last step of encoder
// level 4 (index 0, C 768) or 5 (index 1, C 1536).
void rewrite_glu(const demucs_v3_model& m, int index, const float* x, long frames, tensor3d& out,
                 level_workspace& ws)
{
    const long c = 768L << index;
    float* widened = ws.floats(level_workspace::hidden, std::size_t(2 * c * frames));
    out.resize(1, c, frames);
    deep_conv_norm_glu({x, c, frames, m.deep_rewrite_weight[index].data(), 1, 1, 0, 1,
                        m.deep_rewrite_bias[index].data(), nullptr, m.deep_norm2_weight[index].data(),
                        m.deep_norm2_bias[index].data(), groups},
                       c, frames, 32, widened, nullptr, out.data());
    deep_stage_done("rewrite, norm, glu");
}

} // namespace

void apply_freq_encoder_v3(const demucs_v3_model& model, int level, const tensor3d& in, tensor3d& out,
                           level_workspace& ws)
{
    rerevurid::freq_encoder_level(outer_encoder(model, 0, level), in, out, ws);
}

void apply_time_encoder_v3(const demucs_v3_model& model, int level, const tensor3d& in, tensor3d& out,
                           level_workspace& ws)
{
    rerevurid::time_encoder_level(outer_encoder(model, 1, level), in, out, ws);
}

void apply_time_encoder_4(const demucs_v3_model& model, const tensor3d& in, tensor3d& out, level_workspace& ws)
{
    const long samples = in.dimension(2);
    out.resize(1, 768, rerevurid::conv_output_length(samples, 8, 4, 2, 1));
    rerevurid::strided_conv_gelu(in.data(), 384, samples, 1, model.tencoder_4_conv_weight.data(),
                                 model.tencoder_4_conv_bias.data(), 768, out.data(), ws, false);
}

void apply_freq_encoder_4(const demucs_v3_model& model, const tensor3d& freq, const tensor3d& time, tensor3d& out,
                          demucs_v3_segment_buffers& buffers)
{
    // 8 taps over the 8 remaining bins, stride 4, no padding: one output bin, so the convolution
    // is one product of the weight (768 x 384·8) with each frame's 384 x 8 values.
    const long frames = freq.dimension(2);
    tensor3d s(1, 768, frames);
    deep_conv_norm_gelu({freq.data(), 384 * 8, frames, model.encoder_4_conv_weight.data(), 1, 1, 0, 1,
                         model.deep_conv_bias[0].data(), time.data(), model.deep_norm1_weight[0].data(),
                         model.deep_norm1_bias[0].data(), groups},
                        768, frames, 32, s.data());
    deep_stage_done("conv, norm");
    apply_dconv_v3_encoder_4_5(model, s, 0, int(frames), buffers);
    rewrite_glu(model, 0, s.data(), frames, out, buffers.levels);
    out.resize(768, 1, frames);  // the same memory
}

void apply_shared_encoder_5(const demucs_v3_model& model, const tensor3d& in, tensor3d& out,
                            demucs_v3_segment_buffers& buffers)
{
    // Kernel 4, stride 2, padding 1: (768, 336) -> (1536, 168).
    const long length = in.dimension(2);
    const long steps = rerevurid::conv_output_length(length, 4, 2, 1, 1);
    tensor3d y(1, 1536, steps);
    deep_conv_norm_gelu({in.data(), 768, length, model.encoder_5_conv_weight.data(), 4, 2, 1, 1,
                         model.deep_conv_bias[1].data(), nullptr, model.deep_norm1_weight[1].data(),
                         model.deep_norm1_bias[1].data(), groups},
                        1536, steps, 32, y.data());
    deep_stage_done("conv, norm");
    apply_dconv_v3_encoder_4_5(model, y, 1, int(y.dimension(2)), buffers);
    rewrite_glu(model, 1, y.data(), y.dimension(2), out, buffers.levels);
}

void apply_shared_decoder_0(const demucs_v3_model& model, tensor3d& out, const tensor3d& in, level_workspace& ws)
{
    tensor3d r = rerevurid::conv1d<1536, 3072, 3, 1, 1, 1>(in, model.decoder_0_rewrite_weight,
                                                            model.inner_rewrite_bias[0]);
    tensor3d y(1, 1536, r.dimension(2));
    groupnorm::bias_norm_glu(r.data(), 1536, r.dimension(2), nullptr, groups, model.inner_norm1_weight[0].data(),
                             model.inner_norm1_bias[0].data(), nullptr, y.data());
    // (Winograd's F(2, 3) would save a third of the rewrite's products, but its turned weights
    // would hold 75 MB more for the whole separation.)
    // Positions [1, 2T + 1) of the 2T + 2 (338) the transposed convolution gives.
    const long T = y.dimension(2);
    transposed_conv_norm_gelu(y.data(), 1536, T, model.decoder_0_conv_tr_weight.data(),
                              model.inner_conv_tr_bias[0].data(), 768, 4, 2, model.inner_norm2_weight[0].data(),
                              model.inner_norm2_bias[0].data(), 1, 2 * T, out, ws);
}

tensor3d apply_freq_decoder_1(const demucs_v3_model& model, const tensor3d& in, tensor3d& out, const tensor3d& skip,
                              level_workspace& ws)
{
    const long frames = in.dimension(2);
    // The 3 x 3 rewrite of in + skip sees one bin between two rows of padding: only its middle
    // row of taps meets data, a 3-tap convolution along the frames (tap kw's 1536 x 768 matrix
    // is row 1, column kw of the kernel).
    const float* weight = model.decoder_1_rewrite_weight.data();
    const long tap = 1536L * 768;
    float* y = ws.floats(level_workspace::hidden, std::size_t(1536 * frames));
    rerevurid::conv3_products(in.data(), skip.data(), 768, frames, {weight + tap, weight + 4 * tap, weight + 7 * tap},
                              y, ws);
    tensor3d pre(768, 1, frames);
    groupnorm::bias_norm_glu(y, 768, frames, model.inner_rewrite_bias[1].data(), groups,
                             model.inner_norm1_weight[1].data(), model.inner_norm1_bias[1].data(), nullptr,
                             pre.data());
    // The transposed convolution along the single bin: its 8 taps are the 8 output bins, so the
    // product of the turned weight (384 x 8 rows) with pre is the result (384, 8, frames) itself.
    float* u = ws.floats(level_workspace::hidden, std::size_t(384 * 8 * frames));
    rerevurid::gemm_into(true, false, 384 * 8, frames, 768, model.decoder_1_conv_tr_weight.data(), 768, pre.data(),
                         768, u, 384 * 8);
    const float* conv_tr_bias = model.inner_conv_tr_bias[1].data();
    rerevurid::for_each_block(8 * frames, rerevurid::grain_for(384), [&](long p0, long p1) {
        for (long p = p0; p < p1; ++p)
            for (long c = 0; c < 384; ++c)
                u[c + 384 * p] += conv_tr_bias[c];
    });
    // One statistic per group over all 8 bins (the norm pools the bins of (8, 384, frames)): the
    // same values as the group's channels over the 8 x frames positions of (1, 384, 8 frames),
    // which is u's own memory, so neither way needs a turned copy.
    out.resize(384, 8, frames);
    groupnorm::group_norm_into(u, 1, 384, 8 * frames, model.inner_norm2_weight[1].data(),
                               model.inner_norm2_bias[1].data(), groups, eps, groupnorm::post_operation::gelu, 0,
                               8 * frames, out.data());
    return pre;
}

void apply_time_decoder_0(const demucs_v3_model& model, const tensor3d& pre, tensor3d& out, level_workspace& ws)
{
    // Positions [2, 2 + keep) of the 4T + 4 (1348) the transposed convolution gives.
    transposed_conv_norm_gelu(pre.data(), 768, pre.dimension(2), model.tdecoder_0_conv_tr_weight.data(),
                              model.tdecoder_0_conv_tr_bias.data(), 384, 8, 4, model.tdecoder_0_norm2_weight.data(),
                              model.tdecoder_0_norm2_bias.data(), 2, out.dimension(2), out, ws);
}

void apply_common_decoder(const demucs_v3_model& model, int branch, int level, const tensor3d& in, tensor3d& out,
                          const tensor3d& skip, level_workspace& ws)
{
    const float* rewrite_bias = model.outer_rewrite_bias[branch][level].data();
    const float* conv_tr_bias = model.outer_conv_tr_bias[branch][level].data();
    const bool gelu = level < 3;
    if (branch == 0) {
        const auto& conv_tr = model.decoder_conv_tr_weight[level];
        rerevurid::freq_decoder_level({model.decoder_rewrite_weight[level].data(), rewrite_bias, conv_tr.data(),
                                       conv_tr_bias, conv_tr.dimension(1), gelu, nullptr},
                                      in, out, skip, ws);
    } else {
        const auto& conv_tr = model.tdecoder_conv_tr_weight[level];
        rerevurid::time_decoder_level({model.tdecoder_rewrite_weight[level].data(), rewrite_bias, conv_tr.data(),
                                       conv_tr_bias, conv_tr.dimension(1), gelu, nullptr},
                                      in, out, skip, out.dimension(2), ws);
    }
}

namespace groupnorm {

namespace {

// Blocks of a pass over L positions: a fixed cut (block_count), so that sums kept per block and
// added in block order give the same bits on any team.
long position_blocks(long L, long floats_per_position)
{
    return rerevurid::block_count(L, rerevurid::grain_for(floats_per_position));
}

template <class Body>
void each_position_block(long L, long floats_per_position, const Body& body)
{
    const long blocks = position_blocks(L, floats_per_position);
    rerevurid::for_each_block(blocks, 1, [&](long b0, long b1) {
        for (long b = b0; b < b1; ++b)
            body(b, L * b / blocks, L * (b + 1) / blocks);
    });
}

struct group_statistics {
    std::vector<float> mean, deviation;  // per group: y = (x - mean) / deviation
};

// The mean and the deviation (N - 1) of each group over L positions, where group g's values at
// position l are the `run` floats at x + run g + stride l. Double sums per block of positions,
// then over the blocks in order.
group_statistics statistics_of_groups(const float* x, long stride, long run, long groups, long L, float eps)
{
    const long blocks = position_blocks(L, stride);  // those of each_position_block below
    std::vector<double> partial(static_cast<std::size_t>(blocks * groups));
    const auto totals = [&] {
        std::vector<double> total(static_cast<std::size_t>(groups), 0.0);
        for (long b = 0; b < blocks; ++b)
            for (long g = 0; g < groups; ++g)
                total[std::size_t(g)] += partial[std::size_t(b * groups + g)];
        return total;
    };
    each_position_block(L, stride, [&](long b, long l0, long l1) {
        for (long g = 0; g < groups; ++g) {
            double sum = 0.0;
            for (long l = l0; l < l1; ++l) {
                const float* values = x + run * g + stride * l;
                for (long k = 0; k < run; ++k)
                    sum += values[k];
            }
            partial[std::size_t(b * groups + g)] = sum;
        }
    });
    const double count = double(run) * double(L);
    std::vector<double> mean = totals();
    for (double& m : mean)
        m /= count;
    each_position_block(L, stride, [&](long b, long l0, long l1) {
        for (long g = 0; g < groups; ++g) {
            const double m = mean[std::size_t(g)];
            double squares = 0.0;
            for (long l = l0; l < l1; ++l) {
                const float* values = x + run * g + stride * l;
                for (long k = 0; k < run; ++k) {
                    const double d = values[k] - m;
                    squares += d * d;
                }
            }
            partial[std::size_t(b * groups + g)] = squares;
        }
    });
    const std::vector<double> squares = totals();
    group_statistics s{std::vector<float>(static_cast<std::size_t>(groups)),
                       std::vector<float>(static_cast<std::size_t>(groups))};
    for (long g = 0; g < groups; ++g) {
        s.mean[std::size_t(g)] = float(mean[std::size_t(g)]);
        s.deviation[std::size_t(g)] = std::sqrt(float(squares[std::size_t(g)] / (count - 1.0)) + eps);
    }
    return s;
}

// out[k] = ((in[k] - mean) / deviation) w[k] + b[k] for n values of one group, then the
// post-operation.
RIMSHADE_VECTOR_CLONES void normalise_run(const float* in, long n, float mean, float deviation, const float* w,
                                          const float* b, bool gelu, float* out)
{
    if (gelu)
        for (long k = 0; k < n; ++k)
            out[k] = rerevurid::gelu_value(((in[k] - mean) / deviation) * w[k] + b[k]);
    else
        for (long k = 0; k < n; ++k)
            out[k] = ((in[k] - mean) / deviation) * w[k] + b[k];
}

} // namespace

void group_norm_into(const float* x, long B, long C, long L, const float* weight, const float* bias, int groups,
                     float eps, post_operation post, long first, long count, float* y)
{
    const long size = groups > 0 ? C / groups : 0;
    if (size * groups != C || groups <= 0)
        std::fill_n(y, B * C * count, 0.0f);
    if (groups <= 0)
        return;
    // Element (b, c, l) lies at b + B (c + C l): a group's channels of one position are one run
    // of B * size values.
    const long run = B * size, stride = B * C;
    const group_statistics s = statistics_of_groups(x, stride, run, groups, L, eps);
    const bool gelu = post == post_operation::gelu;
    each_position_block(count, stride, [&](long, long l0, long l1) {
        std::vector<float> w(static_cast<std::size_t>(run)), b(static_cast<std::size_t>(run));
        for (long g = 0; g < groups; ++g) {
            for (long k = 0; k < run; ++k) {
                w[std::size_t(k)] = weight[g * size + k / B];
                b[std::size_t(k)] = bias[g * size + k / B];
            }
            for (long l = l0; l < l1; ++l)
                normalise_run(x + run * g + stride * (first + l), run, s.mean[std::size_t(g)],
                              s.deviation[std::size_t(g)], w.data(), b.data(), gelu, y + run * g + stride * l);
        }
    });
}

tensor3d generalized_group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups,
                                float eps, post_operation post)
{
    const long B = x.dimension(0), C = x.dimension(1), L = x.dimension(2);
    tensor3d y(B, C, L);
    group_norm_into(x.data(), B, C, L, weight.data(), bias.data(), groups, eps, post, 0, L, y.data());
    return y;
}

tensor3d group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps)
{
    return generalized_group_norm(x, weight, bias, groups, eps, post_operation::identity);
}

tensor3d group_norm_2(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps)
{
    return generalized_group_norm(x, weight, bias, groups, eps, post_operation::identity);
}

tensor3d group_norm_fused_gelu(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps)
{
    return generalized_group_norm(x, weight, bias, groups, eps, post_operation::gelu);
}

tensor3d group_norm_fused_gelu_2(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups,
                                 float eps)
{
    return generalized_group_norm(x, weight, bias, groups, eps, post_operation::gelu);
}

namespace {

// The norm (statistics s) and GLU of y (2C x T) into out, or out += scale times it.
void normalise_glu(float* y, long C, long T, const group_statistics& s, const float* norm_weight,
                   const float* norm_bias, const float* scale, float* out)
{
    const long rows = 2 * C, groups = long(s.mean.size()), size = rows / groups;
    each_position_block(T, rows, [&](long, long t0, long t1) {
        std::vector<float> gates(static_cast<std::size_t>(C));
        for (long t = t0; t < t1; ++t) {
            float* column = y + rows * t;
            for (long g = 0; g < groups; ++g)
                normalise_run(column + size * g, size, s.mean[std::size_t(g)], s.deviation[std::size_t(g)],
                              norm_weight + size * g, norm_bias + size * g, false, column + size * g);
            rerevurid::exp_of_negated(column + C, gates.data(), C);
            float* result = out + C * t;
            for (long c = 0; c < C; ++c) {
                const float glu = (1.0f / (gates[std::size_t(c)] + 1.0f)) * column[c];
                result[c] = scale != nullptr ? glu * scale[c] + result[c] : glu;
            }
        }
    });
}

} // namespace

void bias_norm_glu(float* y, long C, long T, const float* bias, int groups, const float* norm_weight,
                   const float* norm_bias, const float* scale, float* out)
{
    const long rows = 2 * C, size = rows / groups;
    if (bias != nullptr)
        each_position_block(T, rows, [&](long, long t0, long t1) {
            for (long t = t0; t < t1; ++t)
                for (long r = 0; r < rows; ++r)
                    y[r + rows * t] += bias[r];
        });
    normalise_glu(y, C, T, statistics_of_groups(y, rows, size, groups, T, eps), norm_weight, norm_bias, scale, out);
}

} // namespace groupnorm

namespace {

long ceil_div(long a, long b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

// y (cout x steps) = the convolution without its norm; returns the norm's statistics.
groupnorm::group_statistics convolve_with_sums(const deep_conv& c, long cout, long steps, long blocks_wanted, float* y)
{
    // Blocks of about 96 rows: each a product large enough to run near a core's full rate.
    const long row_blocks = std::max(1L, cout / 96);
    const long column_blocks = std::clamp(blocks_wanted / row_blocks, 1L, std::max(steps, 1L));
    const long blocks = row_blocks * column_blocks, groups = c.groups, size = cout / groups;
    std::vector<double> sums(std::size_t(2 * groups * blocks), 0.0);
    rerevurid::for_each_block(blocks, 1, [&](long b0, long b1) {
        for (long b = b0; b < b1; ++b) {
            const long r0 = cout * (b % row_blocks) / row_blocks, r1 = cout * (b % row_blocks + 1) / row_blocks;
            const long t0 = steps * (b / row_blocks) / column_blocks;
            const long t1 = steps * (b / row_blocks + 1) / column_blocks;
            for (long t = t0; t < t1; ++t) {
                float* column = y + cout * t;
                std::copy(c.bias + r0, c.bias + r1, column + r0);
                if (c.added != nullptr)
                    for (long r = r0; r < r1; ++r)
                        column[r] += c.added[r + cout * t];
            }
            for (long k = 0; k < c.taps; ++k) {
                // Tap k reads input position stride t + shift: the columns where that lies in x.
                const long shift = c.dilation * k - c.padding;
                const long s0 = std::max(t0, ceil_div(-shift, c.stride));
                const long s1 = std::min(t1, ceil_div(c.length - shift, c.stride));
                if (s0 < s1)
                    rerevurid::gemm_add_into(false, false, r1 - r0, s1 - s0, c.cin, c.weight + cout * c.cin * k + r0,
                                             cout, c.x + c.cin * (c.stride * s0 + shift), c.cin * c.stride,
                                             y + r0 + cout * s0, cout);
            }
            for (long g = r0 / size; g < groups && g * size < r1; ++g) {
                const long g0 = std::max(r0, g * size), g1 = std::min(r1, (g + 1) * size);
                double sum = 0.0, squares = 0.0;
                for (long t = t0; t < t1; ++t)
                    for (long r = g0; r < g1; ++r) {
                        const double value = y[r + cout * t];
                        sum += value;
                        squares += value * value;
                    }
                sums[std::size_t(2 * (groups * b + g))] = sum;
                sums[std::size_t(2 * (groups * b + g) + 1)] = squares;
            }
        }
    });
    // Per group the mean and the deviation (N - 1), as generalized_group_norm forms them.
    groupnorm::group_statistics s{std::vector<float>(std::size_t(groups)), std::vector<float>(std::size_t(groups))};
    const double count = double(size) * double(steps);
    for (long g = 0; g < groups; ++g) {
        double sum = 0.0, squares = 0.0;
        for (long b = 0; b < blocks; ++b) {
            sum += sums[std::size_t(2 * (groups * b + g))];
            squares += sums[std::size_t(2 * (groups * b + g) + 1)];
        }
        const double m = sum / count;
        s.mean[std::size_t(g)] = float(m);
        s.deviation[std::size_t(g)] = std::sqrt(float((squares - sum * m) / (count - 1.0)) + eps);
    }
    return s;
}

} // namespace

long linear_row_blocks(long rows) { return std::max(1L, rows / 64); }

long linear_row_start(long rows, long block) { return rows * block / linear_row_blocks(rows); }

void linear_rows(const float* weight, long rows, long inner, const float* b, bool transposed_b, long T,
                 const float* bias, bool add, long r0, long r1, float* y)
{
    const long ldb = transposed_b ? T : inner;
    if (add)
        rerevurid::gemm_add_into(false, transposed_b, r1 - r0, T, inner, weight + r0, rows, b, ldb, y + r0, rows);
    else
        rerevurid::gemm_into(false, transposed_b, r1 - r0, T, inner, weight + r0, rows, b, ldb, y + r0, rows);
    for (long t = 0; t < T; ++t)
        for (long c = r0; c < r1; ++c)
            y[c + rows * t] += bias[c];
}

void add_linear(const float* weight, long rows, long inner, const float* b, bool transposed_b, long T,
                const float* bias, float* y)
{
    rerevurid::for_each_block(linear_row_blocks(rows), 1, [&](long b0, long b1) {
        linear_rows(weight, rows, inner, b, transposed_b, T, bias, true, linear_row_start(rows, b0),
                    linear_row_start(rows, b1), y);
    });
}

void deep_conv_norm_gelu(const deep_conv& c, long cout, long steps, long blocks, float* y)
{
    const groupnorm::group_statistics s = convolve_with_sums(c, cout, steps, blocks, y);
    const long size = cout / c.groups;
    groupnorm::each_position_block(steps, cout, [&](long, long t0, long t1) {
        for (long t = t0; t < t1; ++t)
            for (long g = 0; g < c.groups; ++g) {
                float* run = y + cout * t + size * g;
                groupnorm::normalise_run(run, size, s.mean[std::size_t(g)], s.deviation[std::size_t(g)],
                                         c.norm_weight + size * g, c.norm_bias + size * g, true, run);
            }
    });
}

void deep_conv_norm_glu(const deep_conv& c, long C, long steps, long blocks, float* widened, const float* scale,
                        float* out)
{
    groupnorm::normalise_glu(widened, C, steps, convolve_with_sums(c, 2 * C, steps, blocks, widened), c.norm_weight,
                             c.norm_bias, scale, out);
}

} // namespace rerevurid_v3
