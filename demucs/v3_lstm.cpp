#include "demucs/v3_lstm.hpp"

#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/parallel.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace rerevurid_v3 {
namespace {

// Units per task of a step: all four gates of 32 units are 128 rows of the recurrent weights,
// whose products with the hidden state stay in eight vector registers. 6 tasks a direction at
// hidden size 192, 12 at 384.
constexpr long block_units = 32, block_rows = 4 * block_units;
constexpr long recurrence_workers = 2;

float sigmoid(float y) { return 1.0f / (1.0f + std::exp(-y)); }

// acc[r] = sum over k < H of packed[r + block_rows k] h[k], for the block_rows rows of one task,
// each sum in ascending k (the same bits on any vector width).
RIMSHADE_VECTOR_CLONES void recurrent_products(const float* packed, const float* h, long H, float* acc)
{
    float sum[block_rows] = {};
    for (long k = 0; k < H; ++k) {
        const float* w = packed + block_rows * k;
        const float hk = h[k];
        for (long r = 0; r < block_rows; ++r)
            sum[r] += w[r] * hk;
    }
    std::copy(sum, sum + block_rows, acc);
}

// One direction of one layer: what every task of its steps reads and writes.
struct direction_run {
    std::vector<float> packed;  // per unit block, the recurrent weights of its rows, row fastest
    matrix_f gates;             // 4H x T: W_ih x_t + b_ih for every step t
    std::array<std::vector<float>, 2> hidden;  // the state before and after the current step
    const float* bias_hh;
    float* cell;
    matrix_f* out;  // T x H
};

} // namespace

void lstm_forward(const demucs_v3_model& model, int v, int j, const matrix_f& input, demucs_v3_segment_buffers& b,
                  int hidden)
{
    const long H = hidden, T = input.rows(), gates = 4 * H, blocks = (H + block_units - 1) / block_units;
    if (T == 0)
        return;
    matrix_f layer_input = input;
    std::array<direction_run, 2> runs;
    for (int l = 0; l < 2; ++l) {
        const long in = layer_input.cols();
        for (int d = 0; d < 2; ++d) {
            direction_run& run = runs[d];
            // W_ih x of every step at once (gates x T); only W_hh h waits on the step before.
            run.gates.resize(gates, T);
            rerevurid::gemm_into(false, true, gates, T, in, model.lstm_weight_ih[v][j][l][d].data(), gates,
                                 layer_input.data(), T, run.gates.data(), gates);
            const float* bias_ih = model.lstm_bias_ih[v][j][l][d].data();
            for (long t = 0; t < T; ++t)
                for (long r = 0; r < gates; ++r)
                    run.gates(r, t) += bias_ih[r];
            // Row g H + u of W_hh goes to row g block_units + (u mod block_units) of its unit block;
            // the rows past H of a last, partial block stay zero.
            const matrix_f& recurrent = model.lstm_weight_hh[v][j][l][d];
            run.packed.assign(std::size_t(blocks * block_rows * H), 0.0f);
            rerevurid::for_each_block(H, rerevurid::grain_for(gates), [&](long k0, long k1) {
                for (long k = k0; k < k1; ++k)
                    for (long g = 0; g < 4; ++g)
                        for (long u = 0; u < H; ++u)
                            run.packed[std::size_t(block_rows * (H * (u / block_units) + k) + block_units * g +
                                                   u % block_units)] = recurrent(g * H + u, k);
            });
            const float* h0 = b.lstm_hidden[v][j][l][d].data();
            for (auto& state : run.hidden)
                state.assign(h0, h0 + H);
            run.bias_hh = model.lstm_bias_hh[v][j][l][d].data();
            run.cell = b.lstm_cell[v][j][l][d].data();
            run.out = &b.lstm_dir_out[v][j][l][d];
        }
        // Step k of both directions is one round of tasks (unit blocks), each needing the whole
        // hidden state of step k - 1: the recurrence spreads over the team with no join per step.
        // Two threads: one per direction's worth of work, and a machine that other programs keep
        // busy stalls few rounds (with eight, a level took three to eight times longer there).
        rerevurid::for_each_task_in_rounds(T, 2 * blocks, recurrence_workers, [&](long k, long task) {
            const long d = task / blocks, block = task % blocks;
            direction_run& run = runs[std::size_t(d)];
            const long t = d == 0 ? k : T - 1 - k;
            const float* h = run.hidden[std::size_t(k % 2)].data();
            float* next = run.hidden[std::size_t((k + 1) % 2)].data();
            float acc[block_rows];
            recurrent_products(run.packed.data() + block_rows * H * block, h, H, acc);
            const long u0 = block_units * block, u1 = std::min(H, u0 + block_units);
            for (long u = u0; u < u1; ++u) {
                float gate[4];
                for (int g = 0; g < 4; ++g) {
                    const long r = g * H + u;
                    gate[g] = (run.gates(r, t) + acc[block_units * g + (u - u0)]) + run.bias_hh[r];
                }
                float& c = run.cell[u];
                c = sigmoid(gate[0]) * std::tanh(gate[2]) + sigmoid(gate[1]) * c;
                next[u] = sigmoid(gate[3]) * std::tanh(c);
                (*run.out)(t, u) = next[u];
            }
        });
        for (int d = 0; d < 2; ++d) {
            const std::vector<float>& last = runs[d].hidden[std::size_t(T % 2)];
            std::copy(last.begin(), last.end(), b.lstm_hidden[v][j][l][d].data());
        }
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
