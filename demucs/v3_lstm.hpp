// The two-layer bidirectional LSTM inside the residual branches of v3 encoder levels 4 and 5.
// Runs on the separating thread; each direction's units are cut into slices that the engine's
// team keeps from step to step, every unit computed the same way on any team (results do not
// depend on the thread count).
#pragma once

#include "demucs/tensor_types.hpp"

#include <cstddef>

namespace rerevurid_v3 {

struct demucs_v3_model;
struct demucs_v3_segment_buffers;

// Runs both layers and both directions of the LSTM of level index v (0 = level 4, 1 = level 5)
// and dconv layer j over input (H x T, one column per time step, as the branch holds its
// activations; T = the buffers' step count). Starts from the state in the buffers and leaves the
// final state there; the result is buffers.lstm_out[v][j][1] (T x 2H: forward direction, then
// reverse), layer 0's in lstm_out[v][j][0].
void lstm_forward(const demucs_v3_model& model, int v, int j, const float* input, long steps,
                  demucs_v3_segment_buffers& buffers, int hidden);

// The floats of one direction's packed weights (buffers.lstm_packed) for a layer of `hidden`
// units reading `inputs` features.
std::size_t lstm_packed_floats(long hidden, long inputs);

// Zeroes every state and output matrix of (v, j), keeping their sizes, for the next segment.
void lstm_reset_zero(int v, int j, demucs_v3_segment_buffers& buffers);

} // namespace rerevurid_v3
