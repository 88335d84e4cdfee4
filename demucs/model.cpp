/*
 * Gives each weight tensor of the network its dimensions, so that the loader fills storage of a
 * known shape. The transformer base constructor sizes attention, feed-forward and norm weights
 * from three widths, and the 4-source variant then adds its channel resamplers. The demucs_model
 * constructor sizes the convolution levels from small tables of channel counts, then the residual
 * branches. It creates no transformer: that pointer stays null until the loader sets it.
 */
#include "demucs/model.hpp"

namespace rerevurid {

namespace {

// Calls dims_of(member, index) on each element; the callable does the resize itself, so one lambda
// reading a table can give the four levels different shapes.
template <class T, std::size_t N, class Dims>
void allocate_each(std::array<T, N>& members, Dims dims_of)
{
    for (std::size_t i = 0; i < N; ++i)
        dims_of(members[i], static_cast<int>(i));
}

} // namespace

crosstransformer_base::crosstransformer_base(int d, int p, int f)
{
    for (tensor1d* t : {&norm_in_weight, &norm_in_bias, &norm_in_t_weight, &norm_in_t_bias})
        t->resize(d);

    // b is the branch and s the slot, so file layer 4 of the time branch lands in [1][2].
    for (int b = 0; b < 2; ++b) {
        for (int s = 0; s < 3; ++s) {
            self_in_proj_weight[b][s].resize(p, d);
            self_in_proj_bias[b][s].resize(p);
            self_out_proj_weight[b][s].resize(d, d);
            self_out_proj_bias[b][s].resize(d);
            // linear1 widens d to f and linear2 narrows f back to d, so the two shapes mirror each
            // other: 2048 x 512 and 512 x 2048 in the 4-source variant.
            self_linear1_weight[b][s].resize(f, d);
            self_linear1_bias[b][s].resize(f);
            self_linear2_weight[b][s].resize(d, f);
            self_linear2_bias[b][s].resize(d);
            for (auto* arr : {&self_norm1_weight, &self_norm1_bias, &self_norm2_weight, &self_norm2_bias,
                              &self_norm_out_weight, &self_norm_out_bias})
                (*arr)[b][s].resize(d);
            self_gamma_1_scale[b][s].resize(d);
            self_gamma_2_scale[b][s].resize(d);
        }
        // Cross-attention has one input norm more than self-attention, because its queries and its
        // keys and values come from different branches and are normalised separately.
        for (int c = 0; c < 2; ++c) {
            cross_in_proj_weight[b][c].resize(p, d);
            cross_in_proj_bias[b][c].resize(p);
            cross_out_proj_weight[b][c].resize(d, d);
            cross_out_proj_bias[b][c].resize(d);
            cross_linear1_weight[b][c].resize(f, d);
            cross_linear1_bias[b][c].resize(f);
            cross_linear2_weight[b][c].resize(d, f);
            cross_linear2_bias[b][c].resize(d);
            for (auto* arr : {&cross_norm1_weight, &cross_norm1_bias, &cross_norm2_weight, &cross_norm2_bias,
                              &cross_norm3_weight, &cross_norm3_bias, &cross_norm_out_weight,
                              &cross_norm_out_bias})
                (*arr)[b][c].resize(d);
            cross_gamma_1_scale[b][c].resize(d);
            cross_gamma_2_scale[b][c].resize(d);
        }
    }
}

// Virtual, so that deleting through the model's base pointer also releases the resampler tensors
// of the 4-source variant.
crosstransformer_base::~crosstransformer_base() = default;

demucs_crosstransformer_4s::demucs_crosstransformer_4s()
    : crosstransformer_base(512, 1536, 2048)
{
    channel_upsampler_weight.resize(512, 384, 1);
    channel_upsampler_bias.resize(512);
    channel_downsampler_weight.resize(384, 512, 1);
    channel_downsampler_bias.resize(384);
    channel_upsampler_t_weight.resize(512, 384, 1);
    channel_upsampler_t_bias.resize(512);
    channel_downsampler_t_weight.resize(384, 512, 1);
    channel_downsampler_t_bias.resize(384);
}

demucs_crosstransformer_4s::~demucs_crosstransformer_4s() = default;

// The bottleneck already has 384 channels (width[3] in the model constructor), so this variant
// needs no tensors beyond the base's.
demucs_crosstransformer_6s::demucs_crosstransformer_6s()
    : crosstransformer_base(384, 1152, 1536)
{
}

demucs_crosstransformer_6s::~demucs_crosstransformer_6s() = default;

// Until the loader runs, is_4sources is false, so source_count() answers 6 although the tensors
// made here have 4-source dimensions.
demucs_model::demucs_model()
{
    // Channels entering encoder level i, for the frequency branch (4 = stereo real + imaginary)
    // and the time branch (2 = stereo samples).
    static constexpr long freq_in[4] = {4, 48, 96, 192};
    // The branches differ only at level 0: the first frequency convolution is 48 x 4 x 8, the
    // first time convolution 48 x 2 x 8. From level 1 on, the input is the previous level's width.
    static constexpr long time_in[4] = {2, 48, 96, 192};
    static constexpr long width[4] = {48, 96, 192, 384};  // channels out of encoder level i
    // Decoder i works inward-out: it maps width[3 - i] channels to width[3 - i] / 2, and the last
    // one to the 4-source outputs (16 spectral, 8 waveform); the loader widens those for 6 sources.
    static constexpr long dec_out_freq[4] = {192, 96, 48, 16};
    // The last entries are sources times channels per source: 4 x 4 = 16 spectral, 4 x 2 = 8
    // waveform.
    static constexpr long dec_out_time[4] = {192, 96, 48, 8};

    allocate_each(encoder_conv_weight, [&](tensor3d& t, int i) { t.resize(width[i], freq_in[i], 8); });
    allocate_each(encoder_conv_bias, [&](tensor1d& t, int i) { t.resize(width[i]); });
    // A rewrite makes twice the channels because the gated linear unit after it halves them again.
    allocate_each(encoder_rewrite_weight, [&](tensor3d& t, int i) { t.resize(2 * width[i], width[i], 1); });
    allocate_each(encoder_rewrite_bias, [&](tensor1d& t, int i) { t.resize(2 * width[i]); });
    allocate_each(tencoder_conv_weight, [&](tensor3d& t, int i) { t.resize(width[i], time_in[i], 8); });
    allocate_each(tencoder_conv_bias, [&](tensor1d& t, int i) { t.resize(width[i]); });
    allocate_each(tencoder_rewrite_weight, [&](tensor3d& t, int i) { t.resize(2 * width[i], width[i], 1); });
    allocate_each(tencoder_rewrite_bias, [&](tensor1d& t, int i) { t.resize(2 * width[i]); });
    // Transposed convolutions store input channels first, unlike the encoder's. Decoder 0 gets 384
    // x 192 x 8 x 1 and decoder 3 gets 48 x 16 x 8 x 1.
    allocate_each(decoder_conv_tr_weight,
                  [&](tensor4d& t, int i) { t.resize(width[3 - i], dec_out_freq[i], 8, 1); });
    allocate_each(decoder_conv_tr_bias, [&](tensor1d& t, int i) { t.resize(dec_out_freq[i]); });
    allocate_each(decoder_rewrite_weight,
                  [&](tensor4d& t, int i) { t.resize(2 * width[3 - i], width[3 - i], 3, 3); });
    allocate_each(decoder_rewrite_bias, [&](tensor1d& t, int i) { t.resize(2 * width[3 - i]); });
    allocate_each(tdecoder_conv_tr_weight,
                  [&](tensor3d& t, int i) { t.resize(width[3 - i], dec_out_time[i], 8); });
    allocate_each(tdecoder_conv_tr_bias, [&](tensor1d& t, int i) { t.resize(dec_out_time[i]); });
    allocate_each(tdecoder_rewrite_weight,
                  [&](tensor3d& t, int i) { t.resize(2 * width[3 - i], width[3 - i], 3); });
    allocate_each(tdecoder_rewrite_bias, [&](tensor1d& t, int i) { t.resize(2 * width[3 - i]); });

    // Residual branches: same shapes in every group, by channel level.
    auto each_dconv = [](auto& arr, auto resize) {
        // The middle index is a channel level, not a file layer number: decoder file layer 0
        // belongs at level 3, so code that goes by file layer must map it through dconv_level
        // first.
        for (auto& group : arr)
            for (int level = 0; level < 4; ++level)
                for (auto& t : group[level])
                    resize(t, width[level]);
    };
    // c / 8 is the hidden width and divides exactly at each level: 6, 12, 24 and 48.
    each_dconv(dconv_layers_0_weight, [](tensor3d& t, long c) { t.resize(c / 8, c, 3); });
    each_dconv(dconv_layers_0_bias, [](tensor1d& t, long c) { t.resize(c / 8); });
    each_dconv(dconv_layers_1_weight, [](tensor1d& t, long c) { t.resize(c / 8); });
    each_dconv(dconv_layers_1_bias, [](tensor1d& t, long c) { t.resize(c / 8); });
    each_dconv(dconv_layers_3_weight, [](tensor3d& t, long c) { t.resize(2 * c, c / 8, 1); });
    each_dconv(dconv_layers_3_bias, [](tensor1d& t, long c) { t.resize(2 * c); });
    each_dconv(dconv_layers_4_weight, [](tensor1d& t, long c) { t.resize(2 * c); });
    each_dconv(dconv_layers_4_bias, [](tensor1d& t, long c) { t.resize(2 * c); });
    each_dconv(dconv_layers_6_scale, [](tensor1d& t, long c) { t.resize(c); });

    freq_emb_embedding_weight.resize(512, 48);
}

demucs_model::~demucs_model() = default;

} // namespace rerevurid
