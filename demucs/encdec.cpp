#include "demucs/encdec.hpp"

#include "demucs/conv.hpp"
#include "demucs/layers.hpp"
#include "demucs/segment_buffers.hpp"

#include <algorithm>
#include <array>

namespace rerevurid {
namespace {

constexpr float norm_epsilon = 1e-5f;

// A 1-D weight (out × in × k) read as the 2-D kernel's (out × in × k × 1): same memory order.
tensor4d widen(const tensor3d& w)
{
    return w.reshape(std::array<long, 4>{w.dimension(0), w.dimension(1), w.dimension(2), 1});
}

// (channels, rows, frames) ↔ (channels, frames, rows): the frequency dconv runs along the frames
// of each row, and with the rows last every row's channels × frames block is contiguous.
tensor3d swap_trailing(const tensor3d& x)
{
    return x.shuffle(std::array<int, 3>{0, 2, 1});
}

// Group norm (one group) of each batch slice of y (channels × length × batch) on its own: the
// same statistics as the norm of (batch, channels, length), read from contiguous memory.
void norm_each_slice(tensor3d& y, const tensor1d& weight, const tensor1d& bias, bool fused_gelu)
{
    const long channels = y.dimension(0), length = y.dimension(1), batch = y.dimension(2);
    const auto norm = [&](const tensor3d& slice) {
        return fused_gelu ? group_norm_fused_gelu(slice, weight, bias, norm_epsilon)
                          : group_norm(slice, weight, bias, 1, norm_epsilon);
    };
    if (batch == 1) {
        y.resize(1, channels, length);  // same element count: only the dimensions change
        y = norm(y);
        y.resize(channels, length, 1);
        return;
    }
    tensor3d slice(1, channels, length);
    for (long b = 0; b < batch; ++b) {
        float* block = y.data() + b * channels * length;
        std::copy_n(block, slice.size(), slice.data());
        const tensor3d normed = norm(slice);
        std::copy_n(normed.data(), normed.size(), block);
    }
}

// The two residual layers on x laid out channels × length × batch, the layout in which the
// two-dimensional kernels run a one-dimensional convolution over every sequence at once.
template <int C>
void dconv_at(const demucs_model& m, tensor3d& x, int group, int level)
{
    for (int j = 0; j < 2; ++j) {
        const tensor4d w0 = widen(m.dconv_layers_0_weight[group][level][j]);
        const auto& b0 = m.dconv_layers_0_bias[group][level][j];
        // 3 taps, padding = dilation, so the length stays.
        tensor3d y = j == 0 ? conv2d<C, C / 8, 3, 1, 1, 1, 1, 0, 1, 1>(x, w0, b0)
                            : conv2d<C, C / 8, 3, 1, 1, 1, 2, 0, 2, 1>(x, w0, b0);
        norm_each_slice(y, m.dconv_layers_1_weight[group][level][j], m.dconv_layers_1_bias[group][level][j], true);
        y = conv2d<C / 8, 2 * C, 1, 1, 1, 1, 0, 0, 1, 1>(y, widen(m.dconv_layers_3_weight[group][level][j]),
                                                         m.dconv_layers_3_bias[group][level][j]);
        norm_each_slice(y, m.dconv_layers_4_weight[group][level][j], m.dconv_layers_4_bias[group][level][j], false);
        y = glu(y, 0);  // C × length × batch
        const auto& scale = m.dconv_layers_6_scale[group][level][j];
        const long positions = y.dimension(1) * y.dimension(2);
        for (long p = 0; p < positions; ++p)
            for (long c = 0; c < C; ++c)
                x.data()[c + C * p] += y.data()[c + C * p] * scale(c);
    }
}

void dconv_channels_first(const demucs_model& m, tensor3d& x, int group, int level)
{
    switch (level) {
    case 0: dconv_at<48>(m, x, group, 0); break;
    case 1: dconv_at<96>(m, x, group, 1); break;
    case 2: dconv_at<192>(m, x, group, 2); break;
    default: dconv_at<384>(m, x, group, 3); break;
    }
}

// Frequency dconv on channels × rows × frames, along the frames of each row.
void freq_dconv(const demucs_model& m, tensor3d& x, int side, int level)
{
    tensor3d by_row = swap_trailing(x);
    dconv_channels_first(m, by_row, 2 * freq_branch + side, level);
    x = swap_trailing(by_row);
}

// Time dconv on 1 × channels × samples, whose memory order is already channels × samples × 1.
void time_dconv(const demucs_model& m, tensor3d& x, int side, int level)
{
    const long channels = x.dimension(1), samples = x.dimension(2);
    x.resize(channels, samples, 1);
    dconv_channels_first(m, x, 2 * time_branch + side, level);
    x.resize(1, channels, samples);
}

template <int Cin, int C>
void freq_encoder_at(const demucs_model& m, int i, const tensor3d& in, tensor3d& out)
{
    // Along the frequency rows of every frame: the 2-D kernel with an 8 × 1 window is the
    // one-dimensional convolution with the frames as its batch.
    tensor3d y = conv2d_fused_gelu<Cin, C, 8, 1, 4, 1, 2, 0, 1, 1>(in, widen(m.encoder_conv_weight[i]),
                                                                    m.encoder_conv_bias[i]);
    freq_dconv(m, y, encoder_side, i);
    y = conv2d<C, 2 * C, 1, 1, 1, 1, 0, 0, 1, 1>(y, widen(m.encoder_rewrite_weight[i]), m.encoder_rewrite_bias[i]);
    out = glu(y, 0);
}

template <int Cin, int C>
void time_encoder_at(const demucs_model& m, int i, const tensor3d& in, tensor3d& out)
{
    tensor3d y = conv1d_fused_gelu<Cin, C, 8, 4, 2, 1>(in, m.tencoder_conv_weight[i], m.tencoder_conv_bias[i]);
    time_dconv(m, y, encoder_side, i);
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
    freq_dconv(m, y, decoder_side, 3 - i);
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
    time_dconv(m, y, decoder_side, 3 - i);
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
    tensor3d channels_first = x.shuffle(std::array<int, 3>{1, 2, 0});  // batch × C × L → C × L × batch
    dconv_channels_first(model, channels_first, 2 * branch + side, level);
    x = channels_first.shuffle(std::array<int, 3>{2, 0, 1});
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
