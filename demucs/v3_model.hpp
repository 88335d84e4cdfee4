// Every weight of the older hybrid (v3) Demucs network: four sources, a frequency and a time
// branch with encoder levels 0 to 4 each, a shared level-5 encoder and level-0 decoder working on
// time only, and a bidirectional LSTM and a local attention inside the residual branches of
// levels 4 and 5. Nothing in the application builds one: the loader and demucs_v3_inference are
// its only entry points, for developers comparing it with other implementations.
//
// Built, loaded and used by one thread; the forward pass only reads it. Members are named after
// the weights-file tensors they hold and keep that tensor's dimensions in the file's order;
// storage is column-major, so element (a, b, c) of a member is the file tensor's [a][b][c].
#pragma once

#include "demucs/model_load.hpp"
#include "demucs/tensor_types.hpp"

#include <array>
#include <string>
#include <vector>

namespace rerevurid_v3 {

using rerevurid::matrix_f;
using rerevurid::tensor1d;
using rerevurid::tensor3d;
using rerevurid::tensor4d;
using rerevurid::vector_f;

constexpr std::int32_t demucs_magic_v3 = 0x646D6333;  // bytes "3cmd"

// dconv arrays of levels 0..3: [branch 0 encoder, 1 tencoder][level][layer].
template <class T> using level_dconv_array = std::array<std::array<std::array<T, 2>, 4>, 2>;
// Arrays of levels 4 and 5: [level index 0 = encoder.4, 1 = encoder.5][layer].
template <class T> using deep_array = std::array<std::array<T, 2>, 2>;
// LSTM arrays: [level index][layer][LSTM layer][direction 0 forward, 1 reverse].
template <class T> using lstm_array = std::array<std::array<std::array<std::array<T, 2>, 2>, 2>, 2>;

// Bottleneck width of the residual branches at levels 4 and 5 (= the LSTM's hidden size).
constexpr int deep_hidden(int index) { return index == 0 ? 192 : 384; }

struct demucs_v3_model {
    // Allocates every member at its dimensions; contents are left unset because the loader
    // overwrites each one (and refuses a file that leaves any unset).
    demucs_v3_model();

    // Levels 0..3, element i = level i.
    std::array<tensor3d, 4> encoder_conv_weight;     // C x Cin x 8
    std::array<tensor1d, 4> encoder_conv_bias;
    std::array<tensor3d, 4> encoder_rewrite_weight;  // 2C x C x 1
    std::array<tensor1d, 4> encoder_rewrite_bias;
    std::array<tensor3d, 4> tencoder_conv_weight;
    std::array<tensor1d, 4> tencoder_conv_bias;
    std::array<tensor3d, 4> tencoder_rewrite_weight;
    std::array<tensor1d, 4> tencoder_rewrite_bias;

    // {encoder,tencoder}.{i}.dconv.layers.{j}.<suffix>, C = 48 << i, hidden C / 4
    level_dconv_array<tensor3d> dconv_0_weight;  // .0.weight C/4 x C x 3
    level_dconv_array<tensor1d> dconv_0_bias;
    level_dconv_array<tensor1d> dconv_1_weight;  // group norm, C/4
    level_dconv_array<tensor1d> dconv_1_bias;
    level_dconv_array<tensor3d> dconv_3_weight;  // 2C x C/4 x 1
    level_dconv_array<tensor1d> dconv_3_bias;
    level_dconv_array<tensor1d> dconv_4_weight;  // group norm, 2C
    level_dconv_array<tensor1d> dconv_4_bias;
    level_dconv_array<tensor1d> dconv_6_scale;   // C

    tensor3d tencoder_4_conv_weight;  // 768 x 384 x 8
    tensor1d tencoder_4_conv_bias;
    tensor4d encoder_4_conv_weight;   // 768 x 384 x 8 x 1
    tensor3d encoder_5_conv_weight;   // 1536 x 768 x 4
    std::array<tensor1d, 2> deep_conv_bias, deep_norm1_weight, deep_norm1_bias;
    std::array<tensor3d, 2> deep_rewrite_weight;  // 2C x C x 1
    std::array<tensor1d, 2> deep_rewrite_bias, deep_norm2_weight, deep_norm2_bias;

    // encoder.{4,5}.dconv.layers.{j}.<suffix>, C = 768 / 1536, H = 192 / 384
    deep_array<tensor3d> deep_dconv_0_weight;  // H x C x 3
    deep_array<tensor1d> deep_dconv_0_bias, deep_dconv_1_weight, deep_dconv_1_bias;
    lstm_array<matrix_f> lstm_weight_ih;  // 4H x H (layer 0), 4H x 2H (layer 1)
    lstm_array<matrix_f> lstm_bias_ih;    // 4H x 1
    lstm_array<matrix_f> lstm_weight_hh;  // 4H x H
    lstm_array<matrix_f> lstm_bias_hh;    // 4H x 1
    deep_array<matrix_f> linear_weight;   // H x 2H
    deep_array<vector_f> linear_bias;     // H
    deep_array<tensor3d> content_weight, query_weight, key_weight;  // H x H x 1
    deep_array<tensor1d> content_bias, query_bias, key_bias;
    deep_array<tensor3d> query_decay_weight;  // 16 x H x 1
    deep_array<tensor1d> query_decay_bias;
    deep_array<tensor3d> proj_weight;  // H x H x 1
    deep_array<tensor1d> proj_bias;
    deep_array<tensor3d> deep_dconv_5_weight;  // 2C x H x 1
    deep_array<tensor1d> deep_dconv_5_bias, deep_dconv_6_weight, deep_dconv_6_bias;
    deep_array<tensor1d> deep_dconv_8_scale;  // C

    // decoder.{2..5} and tdecoder.{1..4} are index 0..3; the bias arrays [0 decoder, 1 tdecoder][index].
    std::array<tensor4d, 4> decoder_conv_tr_weight;   // Cin x Cout x 8 x 1
    std::array<tensor3d, 4> tdecoder_conv_tr_weight;  // Cin x Cout x 8
    std::array<std::array<tensor1d, 4>, 2> outer_conv_tr_bias;
    std::array<tensor4d, 4> decoder_rewrite_weight;   // 2C x C x 3 x 3
    std::array<tensor3d, 4> tdecoder_rewrite_weight;  // 2C x C x 3
    std::array<std::array<tensor1d, 4>, 2> outer_rewrite_bias;

    tensor3d decoder_0_conv_tr_weight;  // 1536 x 768 x 4
    tensor4d decoder_1_conv_tr_weight;  // 768 x 384 x 8 x 1
    std::array<tensor1d, 2> inner_conv_tr_bias, inner_norm2_weight, inner_norm2_bias;
    tensor3d decoder_0_rewrite_weight;  // 3072 x 1536 x 3
    tensor4d decoder_1_rewrite_weight;  // 1536 x 768 x 3 x 3
    std::array<tensor1d, 2> inner_rewrite_bias, inner_norm1_weight, inner_norm1_bias;
    tensor3d tdecoder_0_conv_tr_weight;  // 768 x 384 x 8
    tensor1d tdecoder_0_conv_tr_bias, tdecoder_0_norm2_weight, tdecoder_0_norm2_bias;

    matrix_f freq_emb_embedding_weight;  // 512 x 48
};

// Every member under its weights-file name, in the order in which the loader compares a
// record's name (395 names).
std::vector<rerevurid::weight_slot> demucs_v3_weight_slots(demucs_v3_model& model);

// Fills a constructed model from the v3 weights file at path, with the same progress lines,
// diagnostics (prefixed "load_demucs_v3_model: ") and strictness as the 4/6-source loader: false
// when the file cannot be opened, its magic is not the v3 one, a record fails, or a member is
// left unfilled; the file is closed on every path. std::bad_alloc passes through.
bool load_demucs_v3_model(const std::string& path, demucs_v3_model* model);

} // namespace rerevurid_v3
