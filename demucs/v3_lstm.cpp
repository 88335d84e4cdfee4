#include "demucs/v3_lstm.hpp"

#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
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
#include <vector>

namespace rerevurid_v3 {
namespace {

// Units per chunk of a step: the four gates of 16 units are 64 rows of the recurrent weights,
// packed so that a chunk's rows of one column are one contiguous run (four cache lines) and the
// whole chunk one stream; read in place, the rows' four separate strided runs took half as long
// again. A step's units are split between threads at chunk boundaries.
constexpr long chunk_units = 16, chunk_rows = 4 * chunk_units;

// The cell's nonlinearities as plain arithmetic, so that a chunk's units run as vector lanes (the
// library's tanhf alone took as long as the products on one thread). Within 1 ulp of exp for the
// sigmoid; tanh within 1.5 ulp (the library's tanhf: 2.2): below 0.55 an odd polynomial fitted to
// tanh's relative error, above it 1 - 2 / (e^2|x| + 1), whose rounding is below an ulp there.
inline float sigmoid(float y) { return 1.0f / (1.0f + rerevurid::exp_approx(-y)); }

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

// The cell update of `width` units of a chunk at unit `first`: products (gate g of unit i at 16 g
// + i), the step's input products and bias rows (gate g of unit u at g H + u), the cell state in
// place, the new hidden state.
RIMSHADE_VECTOR_CLONES void update_cells(const float* __restrict products, const float* __restrict inputs,
                                         const float* __restrict bias, long H, long first, long width,
                                         float* __restrict cell, float* __restrict next)
{
    float gate[4][chunk_units];
    for (long g = 0; g < 4; ++g)
        for (long i = 0; i < width; ++i)
            gate[g][i] = (inputs[g * H + first + i] + products[chunk_units * g + i]) + bias[g * H + first + i];
    for (long i = 0; i < width; ++i) {
        const float c = sigmoid(gate[0][i]) * tanh_value(gate[2][i]) + sigmoid(gate[1][i]) * cell[first + i];
        cell[first + i] = c;
        next[first + i] = sigmoid(gate[3][i]) * tanh_value(c);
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

// One direction of one layer: what every step reads and writes.
struct direction_run {
    const matrix_f* gates;     // 4H x T: W_ih x_t + b_ih for every step t
    const float* packed;       // W_hh by chunks: row g H + u at chunk u / 16, g 16 + u mod 16
    const float* bias_hh;
    float* hidden[2];          // the state before and after the current step, 64-byte aligned
    float* cell;               // 64-byte aligned: chunks of different threads share no line
    matrix_f* out;             // T x H
};

// Row g H + u of W_hh (4H x H) goes to row g 16 + (u mod 16) of chunk u / 16, whose H columns of
// 64 rows follow each other; a last chunk's rows past H stay zero.
void pack_recurrent(const matrix_f& recurrent, long H, float* packed)
{
    const long chunks = (H + chunk_units - 1) / chunk_units;
    rerevurid::for_each_block(chunks, 1, [&](long c0, long c1) {
        for (long c = c0; c < c1; ++c) {
            float* chunk = packed + chunk_rows * H * c;
            std::fill_n(chunk, chunk_rows * H, 0.0f);
            const long u0 = chunk_units * c, width = std::min(chunk_units, H - u0);
            for (long k = 0; k < H; ++k)
                for (long g = 0; g < 4; ++g)
                    std::copy_n(&recurrent(g * H + u0, k), width, chunk + chunk_rows * k + chunk_units * g);
        }
    });
}

// Step k of direction run: units [u0, u1) (u0 chunk-aligned) from the hidden state of step k - 1.
// Odd steps take the chunks from the last: a run too large for the core's cache then starts with
// the weights the step before ended with, still there.
void run_step(direction_run& run, long H, long T, bool reverse, long k, long u0, long u1)
{
    const long t = reverse ? T - 1 - k : k;
    const float* h = run.hidden[k % 2];
    float* next = run.hidden[(k + 1) % 2];
    // The units of the chunk at first from its products acc.
    const auto finish = [&](long first, const float* acc) {
        const long width = std::min(chunk_units, H - first);
        update_cells(acc, run.gates->data() + 4 * H * t, run.bias_hh, H, first, width, run.cell, next);
        for (long u = first; u < first + width; ++u)
            (*run.out)(t, u) = next[u];
    };
    float acc[2 * chunk_rows];
    const long first_chunk = u0 / chunk_units, chunks = (u1 - u0 + chunk_units - 1) / chunk_units;
    for (long n = 0; n < chunks;) {
        // Two chunks at once where two remain: eight vector registers of sums instead of four.
        const long width = n + 1 < chunks ? 2 : 1;
        const long c = first_chunk + (k % 2 == 0 ? n : chunks - n - width);
        const float* chunk = run.packed + chunk_rows * H * c;
        if (width == 2)
            recurrent_products<2>(chunk, chunk + chunk_rows * H, h, H, acc);
        else
            recurrent_products<1>(chunk, nullptr, h, H, acc);
        for (long i = 0; i < width; ++i)
            finish(chunk_units * (c + i), acc + chunk_rows * i);
        n += width;
    }
}

struct alignas(64) shared_counter {
    std::atomic<long> value{0};
};

// The steps of both directions on the engine's team. Each direction's units are cut into as many
// slices as half the team has threads, one slice a thread: its share of the recurrent weights
// then stays in that core's cache from step to step, and a step costs one wait for the slices of
// the step before, with no join of the team. A slice whose thread has not joined, or has stopped
// (another program took its core), is taken over after a short wait by a thread that is idle, so
// a busy machine slows the steps without stopping them. Every unit is computed by the same code
// whichever thread runs it: the results do not depend on the team.
class step_rounds {
public:
    step_rounds(std::array<direction_run, 2>& runs, long H, long T, long slices_per_direction)
        : runs_(runs), H_(H), T_(T), per_direction_(slices_per_direction),
          claimed_(new shared_counter[2 * slices_per_direction]), present_(new shared_counter[2 * slices_per_direction])
    {
        for (long i = 0; i < 2 * per_direction_; ++i)
            claimed_[i].value.store(-1, std::memory_order_relaxed);
    }

    // Runs slices until every step of both directions is done; worker w's own slice is w.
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
                if (k >= T_)
                    continue;
                finished = false;
                long expected = k - 1;
                if (claimed_[i].value.load(std::memory_order_relaxed) != expected)
                    continue;  // taken for step k already
                if (i != home && present_[i].value.load(std::memory_order_relaxed) != 0 && !patience_over)
                    continue;  // its own thread is there to take it
                if (!claimed_[i].value.compare_exchange_strong(expected, k, std::memory_order_acq_rel))
                    continue;
                const long s = i % per_direction_;
                run_step(runs_[std::size_t(d)], H_, T_, d == 1, k, units_at(s), units_at(s + 1));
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
    // Slice s of a direction: chunks [s chunks / slices, (s + 1) chunks / slices), in units.
    long units_at(long s) const
    {
        const long chunks = (H_ + chunk_units - 1) / chunk_units;
        return std::min(H_, chunk_units * (chunks * s / per_direction_));
    }

    std::array<direction_run, 2>& runs_;
    const long H_, T_, per_direction_;
    std::unique_ptr<shared_counter[]> claimed_;  // per slice: the last step taken
    std::unique_ptr<shared_counter[]> present_;  // per slice: whether its own thread has joined
    shared_counter done_[2];                     // per direction: slices finished, all steps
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

void lstm_forward(const demucs_v3_model& model, int v, int j, const matrix_f& input, demucs_v3_segment_buffers& b,
                  int hidden)
{
    const long H = hidden, T = input.rows(), gates = 4 * H;
    if (T == 0)
        return;
    // Both directions' state (two hidden vectors and a cell each), a whole number of lines apiece.
    const long stride = (H + 15) / 16 * 16;
    aligned_floats state(6 * stride);
    const long packed_floats = chunk_rows * H * ((H + chunk_units - 1) / chunk_units);
    // One slice per thread, half the team a direction; on one thread the directions run one after
    // the other, so a direction's weights can stay in the cache from step to step.
    const long team = rerevurid::inside_block() ? 1 : rerevurid::engine_threads();
    const long slices_per_direction = std::max(1L, team / 2);
    std::array<direction_run, 2> runs;
    for (int l = 0; l < 2; ++l) {
        const matrix_f& layer_input = l == 0 ? input : b.lstm_out[v][j][0];
        const long in = layer_input.cols();
        for (int d = 0; d < 2; ++d) {
            direction_run& run = runs[std::size_t(d)];
            // W_ih x of every step at once (gates x T); only W_hh h waits on the step before.
            matrix_f& products = b.lstm_gates[std::size_t(d)];
            products.resize(gates, T);
            rerevurid::gemm_into(false, true, gates, T, in, model.lstm_weight_ih[v][j][l][d].data(), gates,
                                 layer_input.data(), T, products.data(), gates);
            const float* bias_ih = model.lstm_bias_ih[v][j][l][d].data();
            for (long t = 0; t < T; ++t)
                for (long r = 0; r < gates; ++r)
                    products(r, t) += bias_ih[r];
            run.gates = &products;
            std::vector<float>& packed = b.lstm_packed[std::size_t(d)];
            packed.resize(std::size_t(packed_floats));
            pack_recurrent(model.lstm_weight_hh[v][j][l][d], H, packed.data());
            run.packed = packed.data();
            run.bias_hh = model.lstm_bias_hh[v][j][l][d].data();
            float* own = state.data + 3 * stride * d;
            run.hidden[0] = own;
            run.hidden[1] = own + stride;
            run.cell = own + 2 * stride;
            std::copy_n(b.lstm_hidden[v][j][l][d].data(), H, run.hidden[0]);
            std::copy_n(b.lstm_cell[v][j][l][d].data(), H, run.cell);
            run.out = &b.lstm_dir_out[v][j][l][d];
        }
        deep_stage_done(l == 0 ? "LSTM layer 0 input products" : "LSTM layer 1 input products");
        if (team == 1) {
            for (int d = 0; d < 2; ++d)
                for (long k = 0; k < T; ++k)
                    run_step(runs[std::size_t(d)], H, T, d == 1, k, 0, H);
        } else {
            step_rounds rounds(runs, H, T, slices_per_direction);
            rerevurid::for_each_numbered_block(team, 1, team, [&](int worker, long, long) { rounds.take_part(worker); });
        }
        deep_stage_done(l == 0 ? "LSTM layer 0 recurrence" : "LSTM layer 1 recurrence");
        for (int d = 0; d < 2; ++d) {
            std::copy_n(runs[std::size_t(d)].hidden[T % 2], H, b.lstm_hidden[v][j][l][d].data());
            std::copy_n(runs[std::size_t(d)].cell, H, b.lstm_cell[v][j][l][d].data());
        }
        matrix_f& out = b.lstm_out[v][j][l];
        out.leftCols(H) = b.lstm_dir_out[v][j][l][0];
        out.rightCols(H) = b.lstm_dir_out[v][j][l][1];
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
