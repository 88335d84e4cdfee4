#include "demucs/v3_lstm.hpp"

#include "demucs/gemm.hpp"
#include "demucs/parallel.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace rerevurid_v3 {
namespace {

float sigmoid(float y) { return 1.0f / (1.0f + std::exp(-y)); }

// Sum of a[m] b[m] over m < n in eight fixed lanes: vector code, and the same bits on any team.
float dot(const float* a, const float* b, long n)
{
    float lanes[8] = {};
    long m = 0;
    for (; m + 8 <= n; m += 8)
        for (int k = 0; k < 8; ++k)
            lanes[k] += a[m + k] * b[m + k];
    for (; m < n; ++m)
        lanes[0] += a[m] * b[m];
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

} // namespace

void lstm_forward(const demucs_v3_model& model, int v, int j, const matrix_f& input, demucs_v3_segment_buffers& b,
                  int hidden)
{
    const long H = hidden, T = input.rows(), gates = 4 * H;
    if (T == 0)
        return;
    matrix_f layer_input = input;
    for (int l = 0; l < 2; ++l) {
        const long in = layer_input.cols();
        // W_ih x of every step at once (gates x T per direction); only W_hh h waits on the step before.
        std::array<matrix_f, 2> projected, recurrent;
        for (int d = 0; d < 2; ++d) {
            projected[d].resize(gates, T);
            rerevurid::gemm_into(false, true, gates, T, in, model.lstm_weight_ih[v][j][l][d].data(), gates,
                                 layer_input.data(), T, projected[d].data(), gates);
            recurrent[d] = model.lstm_weight_hh[v][j][l][d].transpose();  // column r: gate row r
        }
        // The two directions share nothing within a layer: each runs its whole recurrence on one
        // thread of the team, so no step waits on a join (a join per step costs a scheduler time
        // slice whenever another process holds a core).
        rerevurid::for_each_block(2, 1, [&](long d0, long d1) {
            for (long d = d0; d < d1; ++d) {
                float* h = b.lstm_hidden[v][j][l][d].data();
                float* c = b.lstm_cell[v][j][l][d].data();
                const float* bias_ih = model.lstm_bias_ih[v][j][l][d].data();
                const float* bias_hh = model.lstm_bias_hh[v][j][l][d].data();
                Eigen::VectorXf next(H);
                for (long k = 0; k < T; ++k) {
                    const long t = d == 0 ? k : T - 1 - k;
                    for (long unit = 0; unit < H; ++unit) {
                        float gate[4];
                        for (int g = 0; g < 4; ++g) {
                            const long r = g * H + unit;
                            gate[g] = ((projected[d](r, t) + bias_ih[r]) + dot(recurrent[d].col(r).data(), h, H)) +
                                      bias_hh[r];
                        }
                        c[unit] = sigmoid(gate[0]) * std::tanh(gate[2]) + sigmoid(gate[1]) * c[unit];
                        next(unit) = sigmoid(gate[3]) * std::tanh(c[unit]);
                    }
                    std::copy(next.data(), next.data() + H, h);
                    b.lstm_dir_out[v][j][l][d].row(t) = next.transpose();
                }
            }
        });
        matrix_f& out = b.lstm_out[v][j][l];
        out.leftCols(H) = b.lstm_dir_out[v][j][l][0];
        out.rightCols(H) = b.lstm_dir_out[v][j][l][1];
        layer_input = out;
    }
}

void lstm_reset_zero(int v, int j, demucs_v3_segment_buffers& b)
{
    for (int l = 0; l < 2; ++l) {
        b.lstm_out[v][j][l].setZero();
        for (int d = 0; d < 2; ++d) {
            b.lstm_dir_out[v][j][l][d].setZero();
            b.lstm_hidden[v][j][l][d].setZero();
            b.lstm_cell[v][j][l][d].setZero();
        }
    }
}

} // namespace rerevurid_v3
