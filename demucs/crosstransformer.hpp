// The five-layer cross-domain transformer between the encoders and the decoders: layers 0, 2
// and 4 let each branch attend to itself, layers 1 and 3 to the other branch.
//
// Called on the separation thread only; the progress callable is invoked synchronously.
#pragma once

#include "demucs/level_kernels.hpp"
#include "demucs/model.hpp"
#include "demucs/model_apply.hpp"

namespace rerevurid {

// The weights of one transformer layer, by role (self layers pass norm1 as the memory norm).
struct encoder_layer_weights {
    const tensor1d& norm1_weight;
    const tensor1d& norm1_bias;
    const tensor1d& memory_norm_weight;
    const tensor1d& memory_norm_bias;
    const matrix_f& in_proj_weight;   // 3d × d: queries, keys, values
    const vector_f& in_proj_bias;
    const matrix_f& out_proj_weight;  // d × d
    const vector_f& out_proj_bias;
    const vector_f& gamma_1;
    const tensor1d& ffn_norm_weight;
    const tensor1d& ffn_norm_bias;
    const matrix_f& linear1_weight;   // ffn × d
    const vector_f& linear1_bias;
    const matrix_f& linear2_weight;   // d × ffn
    const vector_f& linear2_bias;
    const vector_f& gamma_2;
    const tensor1d& norm_out_weight;
    const tensor1d& norm_out_bias;
};

// x: 1 × Lq × d tokens, replaced by the layer's output; memory: 1 × Lk × d, read only
// (ignored when self_attention is true).
void common_encoder_layer(tensor3d& x, const tensor3d& memory, const encoder_layer_weights& w, int heads,
                          float epsilon, bool self_attention);

// freq: d × 8 × 336 in, 1 × d × 2688 out (same memory order as d × 8 × 336);
// time: 1 × d × 1344 in and out. Reports at (k · step) / 26 + base for k = 8 … 18. Its working
// arrays come from `scratch`, the song's workspace, so later segments allocate none.
void apply_crosstransformer(const demucs_model& model, tensor3d& freq, tensor3d& time, const progress_fn& progress,
                            float base, float step, level_workspace& scratch);

// Positional embeddings, exposed for checking: frequency d × rows × frames, time tokens × d.
tensor3d freq_positional_embedding(int d, int rows, int frames);
matrix_f time_positional_embedding(int d, int tokens);

} // namespace rerevurid
