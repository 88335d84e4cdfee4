// The v3 network's residual dilated-convolution branches: two layers per encoder level, each a
// bottleneck to C / 4 channels with a dilated convolution, group norms, a gated widening and a
// layer scale added back to its input; at levels 4 and 5 each layer also runs the bidirectional
// LSTM and the local attention in its bottleneck. Separating thread only.
#pragma once

#include "demucs/level_kernels.hpp"
#include "demucs/tensor_types.hpp"

namespace rerevurid_v3 {

struct demucs_v3_model;
struct demucs_v3_segment_buffers;

// The fused kernel's weights of layer j of an outer level's branch (0 encoder, 1 tencoder).
rerevurid::dconv_layer_weights outer_dconv_weights(const demucs_v3_model& model, int branch, int level, int j);

// x (rows, C, T), C = 48 << level, becomes (rows, C, len): branch 0 reads encoder.{level}'s
// members, 1 tencoder.{level}'s. Each row is processed on its own; layer 1 keeps the first len
// positions (len <= T) after its convolution, so its norms see those alone.
void apply_dconv_v3(const demucs_v3_model& model, rerevurid::tensor3d& x, int branch, int level, int len);

// The benchmark's view inside levels 4 and 5: when set, the probe is called on the separating
// thread as each stage of their encoders ends, with the stage's name, so that where their time
// goes can be seen beside the network's own reports. The application never sets one.
using deep_stage_probe = void (*)(const char* stage);
void set_deep_stage_probe(deep_stage_probe probe);
void deep_stage_done(const char* stage);

// x (1, C, T) of level 4 (index 0, C 768) or 5 (index 1, C 1536) becomes (1, C, len); the LSTM
// state and output matrices of the level in buffers are scratch and are left cleared. len must
// equal the buffers' step count of the level.
void apply_dconv_v3_encoder_4_5(const demucs_v3_model& model, rerevurid::tensor3d& x, int index, int len,
                                demucs_v3_segment_buffers& buffers);

} // namespace rerevurid_v3
