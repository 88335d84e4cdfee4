// The four-head local attention inside the residual branches of v3 encoder levels 4 and 5: every
// time position attends to every other, with a learned per-query penalty growing linearly with the
// distance, and never to itself (a fixed score of -100). Runs on the separating thread; the heads'
// blocks of query positions are spread over the engine's team, each computed whole by one thread.
#pragma once

#include "demucs/tensor_types.hpp"

namespace rerevurid_v3 {

// x (rows, C, T) += the projection of the attention result, in place. Weights are the 1 x 1
// convolutions (out x in x 1) and biases of the level's .4.content, .4.query, .4.key,
// .4.query_decay (16 outputs) and .4.proj members; decay_kernel has 4 rows and at least T columns.
// C is the bottleneck width (192 or 384); each head owns C / 4 consecutive channels.
void local_attention(rerevurid::tensor3d& x, const rerevurid::tensor3d& content_weight,
                     const rerevurid::tensor1d& content_bias, const rerevurid::tensor3d& query_weight,
                     const rerevurid::tensor1d& query_bias, const rerevurid::tensor3d& key_weight,
                     const rerevurid::tensor1d& key_bias, const rerevurid::tensor3d& decay_weight,
                     const rerevurid::tensor1d& decay_bias, const Eigen::MatrixXf& decay_kernel,
                     const rerevurid::tensor3d& proj_weight, const rerevurid::tensor1d& proj_bias, int C);

} // namespace rerevurid_v3
