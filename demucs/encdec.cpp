#include "demucs/encdec.hpp"

#include "demucs/conv.hpp"
#include "demucs/layers.hpp"
#include "demucs/segment_buffers.hpp"

#include <array>

namespace rerevurid {
namespace {

constexpr float norm_epsilon = 1e-5f;

// A 1-D weight (out × in × k) read as the 2-D kernel's (out × in × k × 1): same memory order.
tensor4d widen(const tensor3d& w)
{
    return w.reshape(std::array<long, 4>{w.dimension(0), w.dimension(1), w.dimension(2), 1});
}

// (channels, rows, frames) ↔ (rows, channels, frames): the frequency dconv runs along the
// frames of each row, with the rows as its batch.
tensor3d swap_leading(const tensor3d& x)
{
    return x.shuffle(std::array<int, 3>{1, 0, 2});
}

template <int C>
void dconv_at(const demucs_model& m, tensor3d& x, int group, int level)
{
    for (int j = 0; j < 2; ++j) {
        const auto& w0 = m.dconv_layers_0_weight[group][level][j];
        const auto& b0 = m.dconv_layers_0_bias[group][level][j];
        // 3 taps, padding = dilation, so the length stays.
        tensor3d y = j == 0 ? conv1d<C, C / 8, 3, 1, 1, 1>(x, w0, b0) : conv1d<C, C / 8, 3, 1, 2, 2>(x, w0, b0);
        y = group_norm_fused_gelu(y, m.dconv_layers_1_weight[group][level][j],
                                  m.dconv_layers_1_bias[group][level][j], norm_epsilon);
        y = conv1d<C / 8, 2 * C, 1, 1, 0, 1>(y, m.dconv_layers_3_weight[group][level][j],
                                             m.dconv_layers_3_bias[group][level][j]);
        y = group_norm(y, m.dconv_layers_4_weight[group][level][j], m.dconv_layers_4_bias[group][level][j], 1,
                       norm_epsilon);
        y = glu(y, 1);  // batch × C × length
        const auto& scale = m.dconv_layers_6_scale[group][level][j];
        const long batch = y.dimension(0), length = y.dimension(2);
        for (long l = 0; l < length; ++l)
            for (long c = 0; c < C; ++c)
                for (long b = 0; b < batch; ++b)
                    x(b, c, l) += y(b, c, l) * scale(c);
    }
}

template <int Cin, int C>
void freq_encoder_at(const demucs_model& m, int i, const tensor3d& in, tensor3d& out)
{
    // Along the frequency rows of every frame: the 2-D kernel with an 8 × 1 window is the
    // one-dimensional convolution with the frames as its batch.
    tensor3d y = conv2d_fused_gelu<Cin, C, 8, 1, 4, 1, 2, 0, 1, 1>(in, widen(m.encoder_conv_weight[i]),
                                                                    m.encoder_conv_bias[i]);
    tensor3d rows = swap_leading(y);  // rows × C × frames
    apply_dconv(m, rows, freq_branch, encoder_side, i, int(rows.dimension(2)));
    y = swap_leading(rows);
    y = conv2d<C, 2 * C, 1, 1, 1, 1, 0, 0, 1, 1>(y, widen(m.encoder_rewrite_weight[i]), m.encoder_rewrite_bias[i]);
    out = glu(y, 0);
}

template <int Cin, int C>
void time_encoder_at(const demucs_model& m, int i, const tensor3d& in, tensor3d& out)
{
    tensor3d y = conv1d_fused_gelu<Cin, C, 8, 4, 2, 1>(in, m.tencoder_conv_weight[i], m.tencoder_conv_bias[i]);
    apply_dconv(m, y, time_branch, encoder_side, i, int(time_level_samples[i + 1]));
    y = conv1d<C, 2 * C, 1, 1, 0, 1>(y, m.tencoder_rewrite_weight[i], m.tencoder_rewrite_bias[i]);
    out = glu(y, 1);
}

// Keeps rows [2, rows − 2) of a transposed convolution's output.
tensor3d crop_rows(const tensor3d& y)
{
    const std::array<long, 3> start{0, 2, 0};
    const std::array<long, 3> size{y.dimension(0), y.dimension(1) - 4, y.dimension(2)};
    return y.slice(start, size);
}

template <int C, int Cout, bool last>
void freq_decoder_at(const demucs_model& m, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip)
{
    tensor3d y = in + skip;
    y = conv2d<C, 2 * C, 3, 3, 1, 1, 1, 1, 1, 1>(y, m.decoder_rewrite_weight[i], m.decoder_rewrite_bias[i]);
    y = glu(y, 0);
    tensor3d rows = swap_leading(y);
    apply_dconv(m, rows, freq_branch, decoder_side, 3 - i, int(rows.dimension(2)));
    y = swap_leading(rows);
    if constexpr (last)
        y = conv2d_tr<C, Cout, 8, 1, 4, 1, 0, 0, 1, 1>(y, m.decoder_conv_tr_weight[i], m.decoder_conv_tr_bias[i]);
    else
        y = conv2d_tr_fused_gelu<C, Cout, 8, 1, 4, 1, 0, 0, 1, 1>(y, m.decoder_conv_tr_weight[i],
                                                                   m.decoder_conv_tr_bias[i]);
    out = crop_rows(y);
}

template <int C, int Cout, bool last>
void time_decoder_at(const demucs_model& m, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip)
{
    tensor3d y = in + skip;
    y = conv1d<C, 2 * C, 3, 1, 1, 1>(y, m.tdecoder_rewrite_weight[i], m.tdecoder_rewrite_bias[i]);
    y = glu(y, 1);
    apply_dconv(m, y, time_branch, decoder_side, 3 - i, int(time_level_samples[4 - i]));
    if constexpr (last)
        y = conv1d_tr<C, Cout, 8, 4, 0, 1>(y, m.tdecoder_conv_tr_weight[i], m.tdecoder_conv_tr_bias[i]);
    else
        y = conv1d_tr_fused_gelu<C, Cout, 8, 4, 0, 1>(y, m.tdecoder_conv_tr_weight[i], m.tdecoder_conv_tr_bias[i]);
    // Keep the length of the matching encoder's input, from sample 2.
    const std::array<long, 3> start{0, 0, 2};
    const std::array<long, 3> size{1, Cout, time_level_samples[3 - i]};
    out = y.slice(start, size);
}

} // namespace

void apply_dconv(const demucs_model& model, tensor3d& x, int branch, int side, int level, int /*length*/)
{
    // Layer 1's crop to `length` never removes anything: both layers keep the length.
    const int group = 2 * branch + side;
    switch (level) {
    case 0: dconv_at<48>(model, x, group, 0); break;
    case 1: dconv_at<96>(model, x, group, 1); break;
    case 2: dconv_at<192>(model, x, group, 2); break;
    default: dconv_at<384>(model, x, group, 3); break;
    }
}

void apply_freq_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out)
{
    switch (i) {
    case 0: freq_encoder_at<4, 48>(model, 0, in, out); break;
    case 1: freq_encoder_at<48, 96>(model, 1, in, out); break;
    case 2: freq_encoder_at<96, 192>(model, 2, in, out); break;
    default: freq_encoder_at<192, 384>(model, 3, in, out); break;
    }
}

void apply_time_encoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out)
{
    switch (i) {
    case 0: time_encoder_at<2, 48>(model, 0, in, out); break;
    case 1: time_encoder_at<48, 96>(model, 1, in, out); break;
    case 2: time_encoder_at<96, 192>(model, 2, in, out); break;
    default: time_encoder_at<192, 384>(model, 3, in, out); break;
    }
}

void apply_freq_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip)
{
    switch (i) {
    case 0: freq_decoder_at<384, 192, false>(model, 0, in, out, skip); break;
    case 1: freq_decoder_at<192, 96, false>(model, 1, in, out, skip); break;
    case 2: freq_decoder_at<96, 48, false>(model, 2, in, out, skip); break;
    default:
        if (model.is_4sources)
            freq_decoder_at<48, 16, true>(model, 3, in, out, skip);
        else
            freq_decoder_at<48, 24, true>(model, 3, in, out, skip);
        break;
    }
}

void apply_time_decoder(const demucs_model& model, int i, const tensor3d& in, tensor3d& out, const tensor3d& skip)
{
    switch (i) {
    case 0: time_decoder_at<384, 192, false>(model, 0, in, out, skip); break;
    case 1: time_decoder_at<192, 96, false>(model, 1, in, out, skip); break;
    case 2: time_decoder_at<96, 48, false>(model, 2, in, out, skip); break;
    default:
        if (model.is_4sources)
            time_decoder_at<48, 8, true>(model, 3, in, out, skip);
        else
            time_decoder_at<48, 12, true>(model, 3, in, out, skip);
        break;
    }
}

} // namespace rerevurid
