#include "demucs/v3_encdec.hpp"

#include "demucs/conv.hpp"
#include "demucs/encdec.hpp"
#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"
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

// The same memory seen with other dimensions: (768, 1, 336) and (1, 768, 336) are one layout.
tensor3d reshaped(tensor3d t, long d0, long d1, long d2)
{
    tensor3d r = t.reshape(std::array<long, 3>{d0, d1, d2});
    return r;
}

tensor3d positions(const tensor3d& t, long first, long count)
{
    return t.slice(std::array<long, 3>{0, 0, first}, std::array<long, 3>{t.dimension(0), t.dimension(1), count});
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
    rerevurid::gemm_into(false, false, 768, frames, 384 * 8, model.encoder_4_conv_weight.data(), 768, freq.data(),
                         384 * 8, s.data(), 768);
    for (long t = 0; t < frames; ++t)
        for (long c = 0; c < 768; ++c)
            s(0, c, t) += model.deep_conv_bias[0](c) + time(0, c, t);
    s = groupnorm::group_norm_fused_gelu(s, model.deep_norm1_weight[0], model.deep_norm1_bias[0], groups, eps);
    apply_dconv_v3_encoder_4_5(model, s, 0, int(frames), buffers);
    tensor3d r = rerevurid::conv1d<768, 1536, 1, 1, 0, 1>(s, model.deep_rewrite_weight[0], model.deep_rewrite_bias[0]);
    r = rerevurid::group_norm(r, model.deep_norm2_weight[0], model.deep_norm2_bias[0], groups, eps);
    out = reshaped(rerevurid::glu(r, 1), 768, 1, frames);
}

void apply_shared_encoder_5(const demucs_v3_model& model, const tensor3d& in, tensor3d& out,
                            demucs_v3_segment_buffers& buffers)
{
    tensor3d y = reshaped(in, 1, 768, in.dimension(2));
    y = rerevurid::conv1d<768, 1536, 4, 2, 1, 1>(y, model.encoder_5_conv_weight, model.deep_conv_bias[1]);
    y = groupnorm::group_norm_fused_gelu(y, model.deep_norm1_weight[1], model.deep_norm1_bias[1], groups, eps);
    apply_dconv_v3_encoder_4_5(model, y, 1, int(y.dimension(2)), buffers);
    tensor3d r = rerevurid::conv1d<1536, 3072, 1, 1, 0, 1>(y, model.deep_rewrite_weight[1], model.deep_rewrite_bias[1]);
    r = rerevurid::group_norm(r, model.deep_norm2_weight[1], model.deep_norm2_bias[1], groups, eps);
    out = rerevurid::glu(r, 1);
}

void apply_shared_decoder_0(const demucs_v3_model& model, tensor3d& out, const tensor3d& in)
{
    tensor3d y = rerevurid::conv1d<1536, 3072, 3, 1, 1, 1>(in, model.decoder_0_rewrite_weight,
                                                            model.inner_rewrite_bias[0]);
    y = groupnorm::group_norm(y, model.inner_norm1_weight[0], model.inner_norm1_bias[0], groups, eps);
    y = rerevurid::glu(y, 1);
    tensor3d u = rerevurid::conv1d_tr<1536, 768, 4, 2, 0, 1>(y, model.decoder_0_conv_tr_weight,
                                                              model.inner_conv_tr_bias[0]);
    // Normalised over all 338 positions, then cropped.
    u = groupnorm::group_norm_fused_gelu(u, model.inner_norm2_weight[0], model.inner_norm2_bias[0], groups, eps);
    out = positions(u, 1, u.dimension(2) - 2);
}

tensor3d apply_freq_decoder_1(const demucs_v3_model& model, const tensor3d& in, tensor3d& out, const tensor3d& skip)
{
    const long frames = in.dimension(2);
    tensor3d s(1, 768, frames);
    for (long i = 0; i < s.size(); ++i)
        s.data()[i] = in.data()[i] + skip.data()[i];
    // The 3 x 3 rewrite sees one bin between two rows of padding: only its middle row of taps
    // meets data, a 3-tap convolution along the frames.
    const tensor3d middle = model.decoder_1_rewrite_weight.chip(1, 2);
    tensor3d y = rerevurid::conv1d<768, 1536, 3, 1, 1, 1>(s, middle, model.inner_rewrite_bias[1]);
    y = groupnorm::group_norm_2(y, model.inner_norm1_weight[1], model.inner_norm1_bias[1], groups, eps);
    const tensor3d pre = reshaped(rerevurid::glu(y, 1), 768, 1, frames);
    tensor3d u = rerevurid::conv2d_tr<768, 384, 8, 1, 4, 1, 0, 0, 1, 1>(pre, model.decoder_1_conv_tr_weight,
                                                                           model.inner_conv_tr_bias[1]);
    // One statistic per group over all 8 bins (the norm pools the bins of (8, 384, frames)): the
    // same values as the group's channels over the 8 x frames positions of (1, 384, 8 frames),
    // which is u's own memory, so neither way needs a turned copy. (A resize to the same count
    // keeps the storage.)
    u.resize(1, 384, 8 * frames);
    tensor3d normalised = groupnorm::group_norm_fused_gelu_2(u, model.inner_norm2_weight[1],
                                                             model.inner_norm2_bias[1], groups, eps);
    normalised.resize(384, 8, frames);
    out = normalised;
    return pre;
}

void apply_time_decoder_0(const demucs_v3_model& model, const tensor3d& pre, tensor3d& out)
{
    const long keep = out.dimension(2);
    const tensor3d t = reshaped(pre, 1, 768, pre.dimension(2));
    tensor3d u = rerevurid::conv1d_tr<768, 384, 8, 4, 0, 1>(t, model.tdecoder_0_conv_tr_weight,
                                                             model.tdecoder_0_conv_tr_bias);
    u = groupnorm::group_norm_fused_gelu(u, model.tdecoder_0_norm2_weight, model.tdecoder_0_norm2_bias, groups, eps);
    out = positions(u, 2, keep);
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

tensor3d generalized_group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups,
                                float eps, post_operation post)
{
    const long B = x.dimension(0), C = x.dimension(1), L = x.dimension(2);
    tensor3d y(B, C, L);
    y.setZero();
    if (groups <= 0)
        return y;
    const long size = C / groups;
    rerevurid::for_each_block(groups, 1, [&](long g0, long g1) {
        for (long g = g0; g < g1; ++g) {
            // Element (b, c, l) lies at b + B (c + C l): a group's channels of one position are
            // one run of B * size values.
            const long first = B * g * size, run = B * size;
            double sum = 0.0;
            for (long l = 0; l < L; ++l)
                for (long k = 0; k < run; ++k)
                    sum += x.data()[first + B * C * l + k];
            const double count = double(run) * double(L);
            const double mean = sum / count;
            double squares = 0.0;
            for (long l = 0; l < L; ++l)
                for (long k = 0; k < run; ++k) {
                    const double d = x.data()[first + B * C * l + k] - mean;
                    squares += d * d;
                }
            const float m = float(mean);
            const float d = std::sqrt(float(squares / (count - 1.0)) + eps);
            for (long l = 0; l < L; ++l)
                for (long k = 0; k < run; ++k) {
                    const long c = g * size + k / B, at = first + B * C * l + k;
                    const float v = ((x.data()[at] - m) / d) * weight(c) + bias(c);
                    y.data()[at] = post == post_operation::gelu ? rerevurid::gelu_value(v) : v;
                }
        }
    });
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

} // namespace groupnorm

} // namespace rerevurid_v3
