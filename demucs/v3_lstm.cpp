#include "demucs/v3_lstm.hpp"

#include "demucs/fast_math.hpp"
#include "demucs/parallel.hpp"
#include "demucs/v3_dconv.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <sched.h>
#include <stdexcept>
#include <vector>

namespace rerevurid_v3 {
namespace {

// Units per chunk of a step: the four gates of 16 units are 64 rows of the recurrent weights,
// packed so that a chunk's rows of one column are one contiguous run (four cache lines) and the
// whole chunk one stream; read in place, the rows' four separate strided runs took half as long
// again. A step's units are split between threads at chunk boundaries.
constexpr long chunk_units = 16, chunk_rows = 4 * chunk_units;
constexpr long max_hidden = 384;  // the widest LSTM, level 5's

// Chunks of `hidden` units, the last one perhaps partly filled.
long chunk_count(long hidden) { return (hidden + chunk_units - 1) / chunk_units; }

// The cell's nonlinearities as plain arithmetic, so that a chunk's units run as vector lanes (the
// library's tanhf alone took as long as the products on one thread). Within 1 ulp of exp for the
// sigmoid; tanh within 1.5 ulp (the library's tanhf: 2.2): below 0.55 an odd polynomial fitted to
// tanh's relative error, above it 1 - 2 / (e^2|x| + 1), whose rounding is below an ulp there.
using rerevurid::sigmoid_approx;
inline float tanh_value(float x)
{
    const float a = std::fabs(x), a2 = a * a;
    float p = -6.2876627780e-03f;
    p = p * a2 + 2.1082058549e-02f;
    p = p * a2 + -5.3855121136e-02f;
    p = p * a2 + 1.3332617283e-01f;
    p = p * a2 + -3.3333319426e-01f;
    const float small = a + a * a2 * p;
    const float large = 1.0f - 2.0f / (rerevurid::exp_approx(2.0f * a) + 1.0f);
    return std::copysign(a < 0.55f ? small : large, x);
}

// The cell update of `width` units of a chunk at unit `first`: recurrent products and input
// products with both biases (gate g of unit i at 16 g + i), the cell state in place, the new
// hidden state.
RIMSHADE_VECTOR_CLONES void update_cells(const float* __restrict products, const float* __restrict inputs, long first,
                                         long width, float* __restrict cell, float* __restrict next)
{
    float gate[4][chunk_units];
    for (long g = 0; g < 4; ++g)
        for (long i = 0; i < width; ++i)
            gate[g][i] = inputs[chunk_units * g + i] + products[chunk_units * g + i];
    for (long i = 0; i < width; ++i) {
        const float c =
            sigmoid_approx(gate[0][i]) * tanh_value(gate[2][i]) + sigmoid_approx(gate[1][i]) * cell[first + i];
        cell[first + i] = c;
        next[first + i] = sigmoid_approx(gate[3][i]) * tanh_value(c);
    }
}

// acc[r] = sum over k < H of chunk[r + chunk_rows k] h[k] for the rows r of one chunk, or of two
// (second at second, its sums from acc[chunk_rows]), each sum in ascending k: the same bits for a
// unit whichever chunk pairing or thread computes it, and on any vector width.
template <int chunks>
RIMSHADE_VECTOR_CLONES void recurrent_products(const float* chunk, const float* second, const float* h, long H,
                                               float* acc)
{
    float sum[chunks * chunk_rows] = {};
    for (long k = 0; k < H; ++k) {
        const float hk = h[k];
        for (long r = 0; r < chunk_rows; ++r)
            sum[r] += chunk[chunk_rows * k + r] * hk;
        if constexpr (chunks == 2)
            for (long r = 0; r < chunk_rows; ++r)
                sum[chunk_rows + r] += second[chunk_rows * k + r] * hk;
    }
    std::copy(sum, sum + chunks * chunk_rows, acc);
}

// The input products of one chunk for `steps` time steps at once: out[chunk_rows s + r] = (sum
// over k < in of chunk[r + chunk_rows k] x[step_stride s + feature_stride k], in ascending k) +
// bias[r], so that every unit's value is the same whichever slice or thread computes it. Several
// steps share each load of the weights; their sums stay in vector registers.
template <int steps>
RIMSHADE_VECTOR_CLONES void input_products(const float* chunk, const float* x, long step_stride, long feature_stride,
                                           long in, const float* bias, float* out)
{
    float sum[steps][chunk_rows] = {};
    for (long k = 0; k < in; ++k) {
        const float* w = chunk + chunk_rows * k;
        for (int s = 0; s < steps; ++s) {
            const float xs = x[step_stride * s + feature_stride * k];
            for (long r = 0; r < chunk_rows; ++r)
                sum[s][r] += w[r] * xs;
        }
    }
    for (int s = 0; s < steps; ++s)
        for (long r = 0; r < chunk_rows; ++r)
            out[chunk_rows * s + r] = sum[s][r] + bias[r];
}

// Row g H + u of a weight (4H x columns) goes to row g 16 + (u mod 16) of chunk u / 16, whose
// columns of 64 rows follow each other: a chunk is one contiguous stream. A last chunk's rows
// past H stay zero.
void pack_chunk(const matrix_f& weight, long H, long c, float* chunk)
{
    const long columns = weight.cols();
    std::fill_n(chunk, chunk_rows * columns, 0.0f);
    const long u0 = chunk_units * c, width = std::min(chunk_units, H - u0);
    for (long k = 0; k < columns; ++k)
        for (long g = 0; g < 4; ++g)
            std::copy_n(&weight(g * H + u0, k), width, chunk + chunk_rows * k + chunk_units * g);
}

// One direction of one layer: its weights, its input, and what every step reads and writes.
struct direction_run {
    const matrix_f* weight_ih;  // 4H x in
    const matrix_f* weight_hh;  // 4H x H
    const float* bias_ih;
    const float* bias_hh;
    const float* input;         // step t's feature k at input[step_stride t + feature_stride k]
    long step_stride, feature_stride;
    float* packed_ih;           // the two weights by chunks (pack_chunk)
    float* packed_hh;
    float* inputs;              // chunk c's input products of step t at chunk_rows (T c + t)
    float* hidden[2];           // the state before and after the current step, 64-byte aligned
    float* cell;                // 64-byte aligned: chunks of different threads share no line
    float* out;                 // step t's unit u at out[t + T u] (a T x H block of the layer output)
};

// What the steps of chunks [c0, c1) of a run need before the first: their packed weights and
// their input products (with both biases) for every step. Done by the thread that runs their
// steps, so the weights are already in its cache when the steps begin.
void prepare_chunks(direction_run& run, long H, long T, long c0, long c1)
{
    const long in = run.weight_ih->cols();
    for (long c = c0; c < c1; ++c) {
        float* ih = run.packed_ih + chunk_rows * in * c;
        pack_chunk(*run.weight_ih, H, c, ih);
        pack_chunk(*run.weight_hh, H, c, run.packed_hh + chunk_rows * H * c);
        const long u0 = chunk_units * c, width = std::min(chunk_units, H - u0);
        float bias[chunk_rows] = {};
        for (long g = 0; g < 4; ++g)
            for (long i = 0; i < width; ++i)
                bias[chunk_units * g + i] = run.bias_ih[g * H + u0 + i] + run.bias_hh[g * H + u0 + i];
        float* out = run.inputs + chunk_rows * T * c;
        constexpr int steps_at_once = 4;
        long t = 0;
        for (; t + steps_at_once <= T; t += steps_at_once)
            input_products<steps_at_once>(ih, run.input + run.step_stride * t, run.step_stride, run.feature_stride,
                                          in, bias, out + chunk_rows * t);
        for (; t < T; ++t)
            input_products<1>(ih, run.input + run.step_stride * t, run.step_stride, run.feature_stride, in, bias,
                              out + chunk_rows * t);
    }
}

// Step k of direction run: units [u0, u1) (u0 chunk-aligned) from the hidden state of step k - 1.
// Odd steps take the chunks from the last: a run too large for the core's cache then starts with
// the weights the step before ended with, still there.
void run_step(direction_run& run, long H, long T, bool reverse, long k, long u0, long u1)
{
    const long t = reverse ? T - 1 - k : k;
    // The state before the step was written by the other slices' cores. Read in the products'
    // order, each of its lines would be fetched from another core only when the loop reaches it;
    // copied first, all lines are asked for at once.
    alignas(64) float h[max_hidden];
    std::copy_n(run.hidden[k % 2], H, h);
    float* next = run.hidden[(k + 1) % 2];
    // The units of chunk c from its products acc.
    const auto finish = [&](long c, const float* acc) {
        const long first = chunk_units * c, width = std::min(chunk_units, H - first);
        update_cells(acc, run.inputs + chunk_rows * (T * c + t), first, width, run.cell, next);
        for (long u = first; u < first + width; ++u)
            run.out[t + T * u] = next[u];
    };
    float acc[2 * chunk_rows];
    const long first_chunk = u0 / chunk_units, chunks = chunk_count(u1 - u0);
    for (long n = 0; n < chunks;) {
        // Two chunks at once where two remain: eight vector registers of sums instead of four.
        const long width = n + 1 < chunks ? 2 : 1;
        const long c = first_chunk + (k % 2 == 0 ? n : chunks - n - width);
        const float* chunk = run.packed_hh + chunk_rows * H * c;
        if (width == 2)
            recurrent_products<2>(chunk, chunk + chunk_rows * H, h, H, acc);
        else
            recurrent_products<1>(chunk, nullptr, h, H, acc);
        for (long i = 0; i < width; ++i)
            finish(c + i, acc + chunk_rows * i);
        n += width;
    }
}

struct alignas(64) shared_counter {
    std::atomic<long> value{0};
};

// The rounds of both directions on the engine's team: round 0 prepares a slice's chunks, round
// k + 1 runs step k. Each direction's units are cut into as many slices as half the team has
// threads, one slice a thread: its share of the weights then stays in that core's cache from
// round to round, and a round costs one wait for the slices of the round before, with no join of
// the team. A slice whose thread has not joined, or has stopped (another program took its core),
// is taken over after a short wait by a thread that is idle, so a busy machine slows the steps
// without stopping them. Every unit is computed by the same code whichever thread runs it: the
// results do not depend on the team.
class step_rounds {
public:
    step_rounds(std::array<direction_run, 2>& runs, long H, long T, long slices_per_direction)
        : runs_(runs), H_(H), T_(T), per_direction_(slices_per_direction),
          claimed_(new shared_counter[2 * slices_per_direction]), present_(new shared_counter[2 * slices_per_direction])
    {
        for (long i = 0; i < 2 * per_direction_; ++i)
            claimed_[i].value.store(-1, std::memory_order_relaxed);
    }

    // Runs slices until every round of both directions is done; worker w's own slice is w.
    void take_part(long w)
    {
        using clock = std::chrono::steady_clock;
        const long slices = 2 * per_direction_;
        const long home = w < slices ? w : -1;
        if (home >= 0)
            present_[home].value.store(1, std::memory_order_relaxed);
        long idle = 0;
        clock::time_point idle_since;
        bool patience_over = false;
        for (;;) {
            bool finished = true, ran = false;
            for (long j = 0; j < slices && !ran; ++j) {
                const long i = home >= 0 ? (home + j) % slices : j, d = i / per_direction_;
                const long k = done_[d].value.load(std::memory_order_acquire) / per_direction_;
                if (k > T_)
                    continue;
                finished = false;
                long expected = k - 1;
                if (claimed_[i].value.load(std::memory_order_relaxed) != expected)
                    continue;  // taken for round k already
                if (i != home && present_[i].value.load(std::memory_order_relaxed) != 0 && !patience_over)
                    continue;  // its own thread is there to take it
                if (!claimed_[i].value.compare_exchange_strong(expected, k, std::memory_order_acq_rel))
                    continue;
                const long s = i % per_direction_;
                direction_run& run = runs_[std::size_t(d)];
                if (k == 0)
                    prepare_chunks(run, H_, T_, units_at(s) / chunk_units, units_at(s + 1) / chunk_units);
                else
                    run_step(run, H_, T_, d == 1, k - 1, units_at(s), units_at(s + 1));
                done_[d].value.fetch_add(1, std::memory_order_release);
                ran = true;
            }
            if (finished)
                return;
            if (ran) {
                idle = 0;
                patience_over = false;
                continue;
            }
            // Idle: spin briefly (the next step is usually a microsecond away), then take over
            // others' slices, then give the core away between looks.
            if (idle++ == 0)
                idle_since = clock::now();
            if (idle % 64 == 0) {
                const auto waited = clock::now() - idle_since;
                patience_over = waited > std::chrono::microseconds(20);
                if (waited > std::chrono::microseconds(200)) {
                    sched_yield();
                    continue;
                }
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }

private:
    // Slice s of a direction: chunks [s chunks / slices, (s + 1) chunks / slices), in units (the
    // end of the last slice rounded up to a whole chunk).
    long units_at(long s) const
    {
        return chunk_units * (chunk_count(H_) * s / per_direction_);
    }

    std::array<direction_run, 2>& runs_;
    const long H_, T_, per_direction_;
    std::unique_ptr<shared_counter[]> claimed_;  // per slice: the last round taken
    std::unique_ptr<shared_counter[]> present_;  // per slice: whether its own thread has joined
    shared_counter done_[2];                     // per direction: slices finished, all rounds
};

// Floats on 64-byte boundaries, for the state that steps write unit by unit.
struct aligned_floats {
    explicit aligned_floats(long n)
        : data(static_cast<float*>(::operator new[](std::size_t(n) * sizeof(float), std::align_val_t(64))))
    {
    }
    ~aligned_floats() { ::operator delete[](data, std::align_val_t(64)); }
    aligned_floats(const aligned_floats&) = delete;
    aligned_floats& operator=(const aligned_floats&) = delete;
    float* data;
};

} // namespace

void lstm_forward(const demucs_v3_model& model, int v, int j, const float* input, long steps,
                  demucs_v3_segment_buffers& b, int hidden)
{
    const long H = hidden, T = steps;
    if (H > max_hidden)
        throw std::invalid_argument("lstm_forward: hidden size above 384");
    if (T == 0)
        return;
    // Both directions' state (two hidden vectors and a cell each), a whole number of lines apiece.
    const long stride = (H + 15) / 16 * 16;
    aligned_floats state(6 * stride);
    const long chunks = chunk_count(H);
    // One slice per thread, half the team a direction; on one thread the directions run one after
    // the other, so a direction's weights can stay in the cache from step to step.
    const long team = rerevurid::inside_block() ? 1 : rerevurid::engine_threads();
    const long slices_per_direction = std::max(1L, team / 2);
    std::array<direction_run, 2> runs;
    for (int l = 0; l < 2; ++l) {
        // Layer 0 reads the branch's columns, layer 1 the rows of layer 0's output.
        const long in = l == 0 ? H : 2 * H;
        matrix_f& out = b.lstm_out[v][j][l];
        out.resize(T, 2 * H);
        for (int d = 0; d < 2; ++d) {
            direction_run& run = runs[std::size_t(d)];
            run.weight_ih = &model.lstm_weight_ih[v][j][l][d];
            run.weight_hh = &model.lstm_weight_hh[v][j][l][d];
            run.bias_ih = model.lstm_bias_ih[v][j][l][d].data();
            run.bias_hh = model.lstm_bias_hh[v][j][l][d].data();
            run.input = l == 0 ? input : b.lstm_out[v][j][0].data();
            run.step_stride = l == 0 ? H : 1;
            run.feature_stride = l == 0 ? 1 : T;
            std::vector<float>& packed = b.lstm_packed[std::size_t(d)];
            packed.resize(lstm_packed_floats(H, in));
            run.packed_ih = packed.data();
            run.packed_hh = packed.data() + chunk_rows * chunks * in;
            matrix_f& inputs = b.lstm_gates[std::size_t(d)];
            inputs.resize(chunk_rows * chunks, T);
            run.inputs = inputs.data();
            float* own = state.data + 3 * stride * d;
            run.hidden[0] = own;
            run.hidden[1] = own + stride;
            run.cell = own + 2 * stride;
            std::copy_n(b.lstm_hidden[v][j][l][d].data(), H, run.hidden[0]);
            std::copy_n(b.lstm_cell[v][j][l][d].data(), H, run.cell);
            run.out = out.data() + T * H * d;
        }
        if (team == 1) {
            for (int d = 0; d < 2; ++d) {
                prepare_chunks(runs[std::size_t(d)], H, T, 0, chunks);
                for (long k = 0; k < T; ++k)
                    run_step(runs[std::size_t(d)], H, T, d == 1, k, 0, H);
            }
        } else {
            step_rounds rounds(runs, H, T, slices_per_direction);
            rerevurid::for_each_numbered_block(team, 1, team, [&](int worker, long, long) { rounds.take_part(worker); });
        }
        deep_stage_done(l == 0 ? "LSTM layer 0" : "LSTM layer 1");
        for (int d = 0; d < 2; ++d) {
            std::copy_n(runs[std::size_t(d)].hidden[T % 2], H, b.lstm_hidden[v][j][l][d].data());
            std::copy_n(runs[std::size_t(d)].cell, H, b.lstm_cell[v][j][l][d].data());
        }
    }
}

std::size_t lstm_packed_floats(long hidden, long inputs)
{
    return std::size_t(chunk_rows * chunk_count(hidden) * (inputs + hidden));
}

void lstm_reset_zero(int v, int j, demucs_v3_segment_buffers& b)
{
    for (int l = 0; l < 2; ++l) {
        b.lstm_out[v][j][l].setZero();
        for (int d = 0; d < 2; ++d) {  // lstm_dir_out is never written
            b.lstm_hidden[v][j][l][d].setZero();
            b.lstm_cell[v][j][l][d].setZero();
        }
    }
}

} // namespace rerevurid_v3
