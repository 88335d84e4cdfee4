// Every weight of the Hybrid Transformer Demucs network (4-source and 6-source variants).
//
// Built, loaded and destroyed by the one thread that runs a separation call; after
// load_demucs_model has filled it, the forward pass only reads it through a const reference.
// Members are named after the weights-file tensors they hold ("encoder.{i}.conv.weight" is
// encoder_conv_weight[i]) and keep that tensor's dimensions in the file's order; storage is
// column-major, so element (a, b, c) of a member is the file tensor's element [a][b][c].
#pragma once

#include "demucs/tensor_types.hpp"

#include <array>
#include <memory>

namespace rerevurid {

// Arrays of the transformer roles: [branch][slot], branch 0 frequency, 1 time.
// Self-attention layers k = 0, 2, 4 sit in slot k / 2; cross-attention layers k = 1, 3 in slot (k - 1) / 2.
template <class T> using self_attn_array = std::array<std::array<T, 3>, 2>;
template <class T> using cross_attn_array = std::array<std::array<T, 2>, 2>;

// The cross-domain transformer at the bottleneck. The file's magic decides the variant, so the
// model owns it through this base; the destructor is the only virtual operation.
struct crosstransformer_base {
    // d: model width, p: packed query/key/value width (3d), f: feed-forward width.
    crosstransformer_base(int d, int p, int f);
    virtual ~crosstransformer_base();
    crosstransformer_base(const crosstransformer_base&) = delete;
    crosstransformer_base& operator=(const crosstransformer_base&) = delete;

    // crosstransformer.norm_in{,_t}.{weight,bias}
    tensor1d norm_in_weight, norm_in_bias, norm_in_t_weight, norm_in_t_bias;

    // crosstransformer.layers{,_t}.{0,2,4}.<suffix>
    self_attn_array<matrix_f> self_in_proj_weight;   // .self_attn.in_proj_weight  p x d
    self_attn_array<vector_f> self_in_proj_bias;     // .self_attn.in_proj_bias    p
    self_attn_array<matrix_f> self_out_proj_weight;  // .self_attn.out_proj.weight d x d
    self_attn_array<vector_f> self_out_proj_bias;    // .self_attn.out_proj.bias   d
    self_attn_array<matrix_f> self_linear1_weight;   // .linear1.weight f x d
    self_attn_array<vector_f> self_linear1_bias;     // .linear1.bias   f
    self_attn_array<matrix_f> self_linear2_weight;   // .linear2.weight d x f
    self_attn_array<vector_f> self_linear2_bias;     // .linear2.bias   d
    self_attn_array<tensor1d> self_norm1_weight, self_norm1_bias;
    self_attn_array<tensor1d> self_norm2_weight, self_norm2_bias;
    self_attn_array<tensor1d> self_norm_out_weight, self_norm_out_bias;
    self_attn_array<vector_f> self_gamma_1_scale, self_gamma_2_scale;

    // crosstransformer.layers{,_t}.{1,3}.<suffix>
    cross_attn_array<matrix_f> cross_in_proj_weight;   // .cross_attn.in_proj_weight  p x d
    cross_attn_array<vector_f> cross_in_proj_bias;     // .cross_attn.in_proj_bias    p
    cross_attn_array<matrix_f> cross_out_proj_weight;  // .cross_attn.out_proj.weight d x d
    cross_attn_array<vector_f> cross_out_proj_bias;    // .cross_attn.out_proj.bias   d
    cross_attn_array<matrix_f> cross_linear1_weight;   // .linear1.weight f x d
    cross_attn_array<vector_f> cross_linear1_bias;     // .linear1.bias   f
    cross_attn_array<matrix_f> cross_linear2_weight;   // .linear2.weight d x f
    cross_attn_array<vector_f> cross_linear2_bias;     // .linear2.bias   d
    cross_attn_array<tensor1d> cross_norm1_weight, cross_norm1_bias;  // this branch (queries)
    cross_attn_array<tensor1d> cross_norm2_weight, cross_norm2_bias;  // other branch (keys, values)
    cross_attn_array<tensor1d> cross_norm3_weight, cross_norm3_bias;  // before the feed-forward
    cross_attn_array<tensor1d> cross_norm_out_weight, cross_norm_out_bias;
    cross_attn_array<vector_f> cross_gamma_1_scale, cross_gamma_2_scale;
};

// Width 512, with 1x1 resamplers between the 384-channel bottleneck and the transformer.
struct demucs_crosstransformer_4s final : crosstransformer_base {
    demucs_crosstransformer_4s();
    ~demucs_crosstransformer_4s() override;

    tensor3d channel_upsampler_weight;      // 512 x 384 x 1
    tensor1d channel_upsampler_bias;        // 512
    tensor3d channel_downsampler_weight;    // 384 x 512 x 1
    tensor1d channel_downsampler_bias;      // 384
    tensor3d channel_upsampler_t_weight;    // 512 x 384 x 1
    tensor1d channel_upsampler_t_bias;      // 512
    tensor3d channel_downsampler_t_weight;  // 384 x 512 x 1
    tensor1d channel_downsampler_t_bias;    // 384
};

// Width 384, no resamplers.
struct demucs_crosstransformer_6s final : crosstransformer_base {
    demucs_crosstransformer_6s();
    ~demucs_crosstransformer_6s() override;
};

// Residual-branch (dconv) weights are indexed [group][channel level][layer].
enum dconv_group : int { dconv_encoder = 0, dconv_decoder = 1, dconv_tencoder = 2, dconv_tdecoder = 3 };
template <class T> using dconv_array = std::array<std::array<std::array<T, 2>, 4>, 4>;

// Channel level (0..3 for 48, 96, 192, 384 channels) of file layer number i: encoders count
// from the outside in, decoders from the inside out.
constexpr int dconv_level(dconv_group group, int i)
{
    return (group == dconv_decoder || group == dconv_tdecoder) ? 3 - i : i;
}

struct demucs_model {
    // Allocates every tensor at its 4-source dimensions; contents are left unset because the
    // loader overwrites each one (and refuses a file that leaves any unset).
    demucs_model();
    ~demucs_model();
    demucs_model(const demucs_model&) = delete;
    demucs_model& operator=(const demucs_model&) = delete;

    bool is_4sources = false;

    // Per-level layers, element i = file layer i. encoder/decoder: frequency branch;
    // tencoder/tdecoder: time branch. Encoders count outward-in, decoders inward-out.
    std::array<tensor3d, 4> encoder_conv_weight;       // out x in x 8
    std::array<tensor1d, 4> encoder_conv_bias;
    std::array<tensor3d, 4> encoder_rewrite_weight;    // 2out x out x 1
    std::array<tensor1d, 4> encoder_rewrite_bias;
    std::array<tensor3d, 4> tencoder_conv_weight;
    std::array<tensor1d, 4> tencoder_conv_bias;
    std::array<tensor3d, 4> tencoder_rewrite_weight;
    std::array<tensor1d, 4> tencoder_rewrite_bias;
    std::array<tensor4d, 4> decoder_conv_tr_weight;    // in x out x 8 x 1
    std::array<tensor1d, 4> decoder_conv_tr_bias;
    std::array<tensor4d, 4> decoder_rewrite_weight;    // 2in x in x 3 x 3
    std::array<tensor1d, 4> decoder_rewrite_bias;
    std::array<tensor3d, 4> tdecoder_conv_tr_weight;   // in x out x 8
    std::array<tensor1d, 4> tdecoder_conv_tr_bias;
    std::array<tensor3d, 4> tdecoder_rewrite_weight;   // 2in x in x 3
    std::array<tensor1d, 4> tdecoder_rewrite_bias;

    // {encoder,decoder,tencoder,tdecoder}.{i}.dconv.layers.{j}.<suffix>, C = 48 << level
    dconv_array<tensor3d> dconv_layers_0_weight;  // .0.weight  C/8 x C x 3
    dconv_array<tensor1d> dconv_layers_0_bias;    // .0.bias    C/8
    dconv_array<tensor1d> dconv_layers_1_weight;  // .1.weight  C/8 (group norm)
    dconv_array<tensor1d> dconv_layers_1_bias;    // .1.bias    C/8
    dconv_array<tensor3d> dconv_layers_3_weight;  // .3.weight  2C x C/8 x 1
    dconv_array<tensor1d> dconv_layers_3_bias;    // .3.bias    2C
    dconv_array<tensor1d> dconv_layers_4_weight;  // .4.weight  2C (group norm)
    dconv_array<tensor1d> dconv_layers_4_bias;    // .4.bias    2C
    dconv_array<tensor1d> dconv_layers_6_scale;   // .6.scale   C

    matrix_f freq_emb_embedding_weight;  // 512 x 48

    // Set by the loader to the variant that matches the file's magic.
    std::unique_ptr<crosstransformer_base> crosstransformer;

    int source_count() const { return is_4sources ? 4 : 6; }
};

} // namespace rerevurid
