#include "demucs/v3_dconv.hpp"

#include "demucs/conv.hpp"
#include "demucs/layers.hpp"
#include "demucs/level_kernels.hpp"
#include "demucs/gemm.hpp"
#include "demucs/v3_attention.hpp"
#include "demucs/v3_encdec.hpp"
#include "demucs/v3_lstm.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"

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

    tensor3d y = j == 0 ? rerevurid::conv1d<C, H, 3, 1, 1, 1>(x, m.deep_dconv_0_weight[index][j], m.deep_dconv_0_bias[index][j])
                        : rerevurid::conv1d<C, H, 3, 1, 2, 2>(x, m.deep_dconv_0_weight[index][j], m.deep_dconv_0_bias[index][j]);
    if (j == 1 && len < T) {
        const tensor3d cut = y.slice(std::array<long, 3>{0, 0, 0}, std::array<long, 3>{1, H, len});
        y = cut;
    }
    deep_stage_done("dconv conv");
    y = rerevurid::group_norm_fused_gelu(y, m.deep_dconv_1_weight[index][j], m.deep_dconv_1_bias[index][j], 1e-5f);
    deep_stage_done("dconv norm");

    // The LSTM reads one row per time step: (1, H, T) is H x T in memory, so X is its transpose.
    const long steps = y.dimension(2);
    const rerevurid::matrix_f X = Eigen::Map<const rerevurid::matrix_f>(y.data(), H, steps).transpose();
    lstm_forward(m, index, j, X, buffers, H);
    deep_stage_done("LSTM");
    const rerevurid::matrix_f O = buffers.lstm_out[index][j][1];
    lstm_reset_zero(index, j, buffers);
    rerevurid::matrix_f Z = O * m.linear_weight[index][j].transpose();
    Z.rowwise() += m.linear_bias[index][j].transpose();
    Z += X;
    Eigen::Map<rerevurid::matrix_f>(y.data(), H, steps) = Z.transpose();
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
    rerevurid::gemm_into(false, false, 2 * C, steps, H, m.deep_dconv_5_weight[index][j].data(), 2 * C, y.data(), H,
                         widened, 2 * C);
    deep_stage_done("dconv widen");
    groupnorm::bias_norm_glu(widened, C, steps, m.deep_dconv_5_bias[index][j].data(), 1,
                             m.deep_dconv_6_weight[index][j].data(), m.deep_dconv_6_bias[index][j].data(),
                             m.deep_dconv_8_scale[index][j].data(), x.data());
    deep_stage_done("dconv norm, glu, scale");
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
