#include "demucs/v3_dconv.hpp"

#include "demucs/level_kernels.hpp"
#include "demucs/v3_attention.hpp"
#include "demucs/v3_encdec.hpp"
#include "demucs/v3_lstm.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"

#include <algorithm>
#include <array>

namespace rerevurid_v3 {

using rerevurid::tensor3d;

rerevurid::dconv_layer_weights outer_dconv_weights(const demucs_v3_model& m, int branch, int level, int j)
{
    return {m.dconv_0_weight[branch][level][j].data(), m.dconv_0_bias[branch][level][j].data(),
            m.dconv_1_weight[branch][level][j].data(), m.dconv_1_bias[branch][level][j].data(),
            m.dconv_3_weight[branch][level][j].data(), m.dconv_3_bias[branch][level][j].data(),
            m.dconv_4_weight[branch][level][j].data(), m.dconv_4_bias[branch][level][j].data(),
            m.dconv_6_scale[branch][level][j].data(), 4};
}

void apply_dconv_v3(const demucs_v3_model& model, tensor3d& x, int branch, int level, int len)
{
    // (rows, C, T) -> (C, rows, T): the rows become the slices of the fused kernel's layout.
    const long rows = x.dimension(0), c = x.dimension(1), T = x.dimension(2);
    tensor3d channels_first = x.shuffle(std::array<int, 3>{1, 0, 2});
    rerevurid::level_workspace ws;
    for (int j = 0; j < 2; ++j)
        rerevurid::dconv_layer(channels_first.data(), c, rows, rows * T, j == 0 ? T : len, j + 1,
                               outer_dconv_weights(model, branch, level, j), ws);
    // The first rows * len positions hold the result.
    const tensor3d kept = channels_first.slice(std::array<long, 3>{0, 0, 0}, std::array<long, 3>{c, rows, len});
    x = kept.shuffle(std::array<int, 3>{1, 0, 2});
}

namespace {

deep_stage_probe stage_probe = nullptr;

} // namespace

void set_deep_stage_probe(deep_stage_probe probe) { stage_probe = probe; }

void deep_stage_done(const char* stage)
{
    if (stage_probe != nullptr)
        stage_probe(stage);
}

namespace {

template <int C>
void deep_layer(const demucs_v3_model& m, tensor3d& x, int index, int j, int len, demucs_v3_segment_buffers& buffers)
{
    constexpr int H = C / 4;
    const long T = x.dimension(2);
    // Layer 1 keeps the first len positions after its convolution, so its norms see those alone.
    const long steps = j == 1 ? std::min(T, long(len)) : T;

    // Kernel 3, dilation and padding j + 1, one group.
    tensor3d y(1, H, steps);
    deep_conv_norm_gelu({x.data(), C, T, m.deep_dconv_0_weight[index][j].data(), 3, 1, j + 1, j + 1,
                         m.deep_dconv_0_bias[index][j].data(), nullptr, m.deep_dconv_1_weight[index][j].data(),
                         m.deep_dconv_1_bias[index][j].data(), 1},
                        H, steps, 8, y.data());
    deep_stage_done("dconv conv, norm");

    // The LSTM reads y's columns as its steps; its linear output adds onto y.
    lstm_forward(m, index, j, y.data(), steps, buffers, H);
    add_linear(m.linear_weight[index][j].data(), H, 2 * H, buffers.lstm_out[index][j][1].data(), true, steps,
               m.linear_bias[index][j].data(), y.data());
    lstm_reset_zero(index, j, buffers);
    deep_stage_done("LSTM linear");

    local_attention(y, m.content_weight[index][j], m.content_bias[index][j], m.query_weight[index][j],
                    m.query_bias[index][j], m.key_weight[index][j], m.key_bias[index][j],
                    m.query_decay_weight[index][j], m.query_decay_bias[index][j], buffers.decay_kernel,
                    m.proj_weight[index][j], m.proj_bias[index][j], H);
    deep_stage_done("attention");

    // x += scale * GLU(norm(widening of y)), the widening never leaving the workspace; a layer
    // cut to fewer steps keeps the first ones of its input.
    if (steps < T) {
        const tensor3d kept = x.slice(std::array<long, 3>{0, 0, 0}, std::array<long, 3>{1, C, steps});
        x = kept;
    }
    float* widened = buffers.levels.floats(rerevurid::level_workspace::hidden, std::size_t(2 * C * steps));
    deep_conv_norm_glu({y.data(), H, steps, m.deep_dconv_5_weight[index][j].data(), 1, 1, 0, 1,
                        m.deep_dconv_5_bias[index][j].data(), nullptr, m.deep_dconv_6_weight[index][j].data(),
                        m.deep_dconv_6_bias[index][j].data(), 1},
                       C, steps, 32, widened, m.deep_dconv_8_scale[index][j].data(), x.data());
    deep_stage_done("dconv widen, norm, glu, scale");
}

} // namespace

void apply_dconv_v3_encoder_4_5(const demucs_v3_model& model, tensor3d& x, int index, int len,
                                demucs_v3_segment_buffers& buffers)
{
    for (int j = 0; j < 2; ++j) {
        if (index == 0)
            deep_layer<768>(model, x, index, j, len, buffers);
        else
            deep_layer<1536>(model, x, index, j, len, buffers);
    }
}

} // namespace rerevurid_v3
