#include "demucs/crosstransformer.hpp"

#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/level_kernels.hpp"
#include "demucs/layers.hpp"
#include "demucs/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace rerevurid {
namespace {

constexpr int attention_heads = 8;
constexpr float norm_epsilon = 1e-5f;

using matrix_map = Eigen::Map<matrix_f>;
using const_matrix_map = Eigen::Map<const matrix_f>;

// A 1 × tokens × d tensor and a tokens × d matrix share one memory order.
matrix_map as_rows(tensor3d& t) { return matrix_map(t.data(), t.dimension(1), t.dimension(2)); }
const_matrix_map as_rows(const tensor3d& t) { return const_matrix_map(t.data(), t.dimension(1), t.dimension(2)); }

// Inside the layers every activation is token-major, a d × tokens matrix with one token per
// column: the bottlenecks arrive and leave in that memory order, each token's norm reads one
// contiguous run, and every projection is a plain weights × tokens product.

// Queries per block of attention scores: one core makes a block's Lk × 512 scores (5.5 MB at
// most), takes their softmax and consumes them while they are in its cache (on one thread, 512
// made the two products a quarter faster than 256 and than whole heads).
constexpr long queries_per_block = 512;

// The working arrays of the layers, sized for the largest layer and reused by every layer. They
// come from the song's level workspace: a fresh set for every segment would leave the C library's
// heap a little larger each time (its 2 MB-aligned blocks fragment it), growing with the song.
struct layer_workspace {
    layer_workspace(level_workspace& ws, long d, long ffn, long max_tokens)
        : normed(ws.floats(level_workspace::tokens_normed, size_t(d * max_tokens))),
          normed_memory(ws.floats(level_workspace::tokens_normed_memory, size_t(d * max_tokens))),
          projections(ws.floats(level_workspace::tokens_projections, size_t(3 * d * max_tokens))),
          attention(ws.floats(level_workspace::tokens_attention, size_t(d * max_tokens))),
          block_floats(max_tokens * std::min(max_tokens, queries_per_block)), workers(engine_threads()),
          scores(ws.floats(level_workspace::tokens_scores, size_t(block_floats * workers))),
          sums(ws.floats(level_workspace::tokens_sums, size_t(queries_per_block * workers))),
          hidden(ws.floats(level_workspace::tokens_hidden, size_t(ffn * max_tokens)))
    {
    }
    float* normed;         // d × Lq: the normed tokens, then the output projections
    float* normed_memory;  // d × Lk, cross layers only
    float* projections;    // 3d × tokens: queries, keys and values of each token
    float* attention;      // d × Lq
    long block_floats;     // Lk × block
    long workers;          // blocks of attention computed at once, each with its own scores
    float* scores;         // workers × (Lk × block), one query per column
    float* sums;           // workers × block
    float* hidden;         // ffn × Lq
};

// out (m × tokens, leading dimension ldo) = weight · in + bias, where weight is m × k with
// leading dimension ldw and in is k × tokens: the bias is written first and the product added.
void linear(const float* weight, long ldw, const float* bias, long m, long k, const float* in, long tokens, float* out,
            long ldo)
{
    for_each_block(tokens, grain_for(m), [&](long t0, long t1) {
        for (long t = t0; t < t1; ++t)
            std::copy(bias, bias + m, out + ldo * t);
    });
    gemm_add_into(false, false, m, tokens, k, weight, ldw, in, k, out, ldo);
}

// x += (y + bias) ⊙ gamma, channel by channel, over d × tokens.
RIMSHADE_VECTOR_CLONES void add_scaled_residual_run(float* x, const float* y, const float* bias, const float* gamma,
                                                    long d, long tokens)
{
    for (long t = 0; t < tokens; ++t)
        for (long c = 0; c < d; ++c)
            x[c + d * t] += (y[c + d * t] + bias[c]) * gamma[c];
}

void add_scaled_residual(float* x, const float* y, const float* bias, const float* gamma, long d, long tokens)
{
    for_each_block(tokens, grain_for(d), [&](long t0, long t1) {
        add_scaled_residual_run(x + d * t0, y + d * t0, bias, gamma, d, t1 - t0);
    });
}

// Multiplies each of the n columns of a (rows × n, leading dimension ld) by 1 / sums[col].
RIMSHADE_VECTOR_CLONES void divide_columns(float* a, long rows, long n, long ld, const float* sums)
{
    for (long col = 0; col < n; ++col) {
        const float inverse = 1.0f / sums[col];
        for (long i = 0; i < rows; ++i)
            a[i + ld * col] *= inverse;
    }
}

// softmax(Q Kᵀ / sqrt(head width)) V, head by head, into out (d × Lq). qkv holds each token's
// queries, keys and values (3d per column): queries of Lq tokens, keys and values of Lk. The
// product that makes the scores also scales them (exactly, for a power-of-two head width), and
// the division by each query's sum is applied to its d / heads outputs instead of its Lk weights.
void multi_head_attention(const float* qkv, long lq, long lk, long d, int heads, float* out, layer_workspace& ws)
{
    const long width = d / heads, ld = 3 * d;
    const float scale = 1.0f / std::sqrt(float(width));
    const long blocks_per_head = (lq + queries_per_block - 1) / queries_per_block;
    // Every (head, block of queries) is independent: the blocks are spread over the cores, each
    // computed whole by one thread (its products on that thread alone), with its own scores.
    for_each_numbered_block(heads * blocks_per_head, 1, ws.workers, [&](int worker, long u0, long u1) {
        float* scores = ws.scores + ws.block_floats * worker;
        float* sums = ws.sums + queries_per_block * worker;
        for (long u = u0; u < u1; ++u) {
            const long h = u / blocks_per_head, q0 = (u % blocks_per_head) * queries_per_block;
            const long n = std::min(queries_per_block, lq - q0);
            const float* keys = qkv + d + h * width;           // width × Lk
            const float* values = qkv + 2 * d + h * width;     // width × Lk
            const float* queries = qkv + h * width + ld * q0;  // width × n
            // scores (Lk × n) = keysᵀ · queries; this block's outputs (width × n) = values · scores.
            gemm_into(true, false, lk, n, width, keys, ld, queries, ld, scores, lk, scale);
            softmax_exponentials(scores, lk, n, sums);
            float* o = out + h * width + d * q0;
            gemm_into(false, false, width, n, lk, values, ld, scores, lk, o, d);
            divide_columns(o, width, n, d, sums);
        }
    });
}

// One layer on token-major x (d × Lq), attending to memory (d × Lk; x itself in a self layer).
void encoder_layer(float* x, long lq, const float* memory, long lk, const encoder_layer_weights& w, int heads,
                   float epsilon, bool self_attention, layer_workspace& ws)
{
    const long d = w.out_proj_weight.rows(), ffn = w.linear1_weight.rows();
    const float* in_proj = w.in_proj_weight.data();  // 3d × d: query, key, value rows
    const float* in_bias = w.in_proj_bias.data();
    float* normed = ws.normed;
    float* qkv = ws.projections;
    layer_norm_tokens(x, normed, d, lq, w.norm1_weight.data(), w.norm1_bias.data(), epsilon);
    if (self_attention) {
        linear(in_proj, 3 * d, in_bias, 3 * d, d, normed, lq, qkv, 3 * d);
    } else {
        float* normed_memory = ws.normed_memory;
        layer_norm_tokens(memory, normed_memory, d, lk, w.memory_norm_weight.data(), w.memory_norm_bias.data(),
                          epsilon);
        linear(in_proj, 3 * d, in_bias, d, d, normed, lq, qkv, 3 * d);
        linear(in_proj + d, 3 * d, in_bias + d, 2 * d, d, normed_memory, lk, qkv + d, 3 * d);
    }
    float* attention = ws.attention;
    multi_head_attention(qkv, lq, lk, d, heads, attention, ws);

    float* projected = normed;  // the normed tokens are no longer needed
    gemm_into(false, false, d, lq, d, w.out_proj_weight.data(), d, attention, d, projected, d);
    add_scaled_residual(x, projected, w.out_proj_bias.data(), w.gamma_1.data(), d, lq);

    layer_norm_tokens(x, normed, d, lq, w.ffn_norm_weight.data(), w.ffn_norm_bias.data(), epsilon);
    float* hidden = ws.hidden;
    gemm_into(false, false, ffn, lq, d, w.linear1_weight.data(), ffn, normed, d, hidden, ffn);
    bias_gelu_in_place(hidden, w.linear1_bias.data(), ffn, lq);
    gemm_into(false, false, d, lq, ffn, w.linear2_weight.data(), d, hidden, ffn, projected, d);
    add_scaled_residual(x, projected, w.linear2_bias.data(), w.gamma_2.data(), d, lq);

    // One mean and one deviation over every channel of every token, with per-channel weights:
    // the tokens viewed as (1, channels, tokens).
    norm_whole_tokens(x, d, lq, w.norm_out_weight.data(), w.norm_out_bias.data(), epsilon);
}

encoder_layer_weights self_layer(const crosstransformer_base& t, int branch, int slot)
{
    return {t.self_norm1_weight[branch][slot],     t.self_norm1_bias[branch][slot],
            t.self_norm1_weight[branch][slot],     t.self_norm1_bias[branch][slot],
            t.self_in_proj_weight[branch][slot],   t.self_in_proj_bias[branch][slot],
            t.self_out_proj_weight[branch][slot],  t.self_out_proj_bias[branch][slot],
            t.self_gamma_1_scale[branch][slot],    t.self_norm2_weight[branch][slot],
            t.self_norm2_bias[branch][slot],       t.self_linear1_weight[branch][slot],
            t.self_linear1_bias[branch][slot],     t.self_linear2_weight[branch][slot],
            t.self_linear2_bias[branch][slot],     t.self_gamma_2_scale[branch][slot],
            t.self_norm_out_weight[branch][slot],  t.self_norm_out_bias[branch][slot]};
}

encoder_layer_weights cross_layer(const crosstransformer_base& t, int branch, int slot)
{
    return {t.cross_norm1_weight[branch][slot],    t.cross_norm1_bias[branch][slot],
            t.cross_norm2_weight[branch][slot],    t.cross_norm2_bias[branch][slot],
            t.cross_in_proj_weight[branch][slot],  t.cross_in_proj_bias[branch][slot],
            t.cross_out_proj_weight[branch][slot], t.cross_out_proj_bias[branch][slot],
            t.cross_gamma_1_scale[branch][slot],   t.cross_norm3_weight[branch][slot],
            t.cross_norm3_bias[branch][slot],      t.cross_linear1_weight[branch][slot],
            t.cross_linear1_bias[branch][slot],    t.cross_linear2_weight[branch][slot],
            t.cross_linear2_bias[branch][slot],    t.cross_gamma_2_scale[branch][slot],
            t.cross_norm_out_weight[branch][slot], t.cross_norm_out_bias[branch][slot]};
}

} // namespace

tensor3d freq_positional_embedding(int d, int rows, int frames)
{
    if (d % 4 != 0) {
        std::fprintf(stderr, "Cannot use sin/cos positional encoding with odd dimension\n");
        std::exit(1);
    }
    const int half = d / 2, quarter = d / 4;
    std::vector<float> div(quarter);
    for (int i = 0; i < quarter; ++i)
        div[i] = std::exp(float(2 * i) * (-9.2103405f / float(half)));
    // The first half depends on the frame only and the second on the row only: each sine and
    // cosine is taken once and copied to the rows or frames that share it.
    tensor3d e(d, rows, frames);
    for (int f = 0; f < rows; ++f)
        for (int i = 0; i < quarter; ++i) {
            e(half + 2 * i, f, 0) = std::sin(div[i] * float(f));
            e(half + 2 * i + 1, f, 0) = std::cos(div[i] * float(f));
        }
    for (int t = 0; t < frames; ++t) {
        for (int i = 0; i < quarter; ++i) {
            e(2 * i, 0, t) = std::sin(div[i] * float(t));
            e(2 * i + 1, 0, t) = std::cos(div[i] * float(t));
        }
        for (int f = 0; f < rows; ++f) {
            if (f > 0)
                std::copy_n(&e(0, 0, t), half, &e(0, f, t));
            if (t > 0)
                std::copy_n(&e(half, f, 0), half, &e(half, f, t));
        }
    }
    return e;
}

matrix_f time_positional_embedding(int d, int tokens)
{
    const int half = d / 2;
    matrix_f p(tokens, d);
    for (int k = 0; k < half; ++k) {
        const float w = std::pow(10000.0f, float(k) / float(half - 1));
        for (int t = 0; t < tokens; ++t) {
            const float phase = float(t) / w;
            p(t, k) = std::cos(phase);
            p(t, k + half) = std::sin(phase);
        }
    }
    return p;
}

void common_encoder_layer(tensor3d& x, const tensor3d& memory, const encoder_layer_weights& w, int heads,
                          float epsilon, bool self_attention)
{
    const long d = x.dimension(2), lq = x.dimension(1), lk = self_attention ? lq : memory.dimension(1);
    matrix_f tokens = as_rows(x).transpose();
    const matrix_f memory_tokens = self_attention ? matrix_f() : matrix_f(as_rows(memory).transpose());
    level_workspace scratch;
    layer_workspace workspace(scratch, d, w.linear1_weight.rows(), std::max(lq, lk));
    encoder_layer(tokens.data(), lq, self_attention ? tokens.data() : memory_tokens.data(), lk, w, heads, epsilon,
                  self_attention, workspace);
    as_rows(x) = tokens.transpose();
}

void apply_crosstransformer(const demucs_model& model, tensor3d& freq, tensor3d& time, const progress_fn& progress,
                            float base, float step, level_workspace& scratch)
{
    const auto fraction = [&](int k) { return (float(k) * step) / 26.0f + base; };
    const crosstransformer_base& t = *model.crosstransformer;
    progress(fraction(8), "Applying crosstransformer");

    const long d = freq.dimension(0), rows = freq.dimension(1), frames = freq.dimension(2);
    const long freq_tokens = rows * frames, time_tokens = time.dimension(2);
    const tensor3d embedding = freq_positional_embedding(int(d), int(rows), int(frames));

    // Both bottlenecks are token-major already: d × rows × frames is d × tokens with token
    // s = frame · rows + row, and 1 × d × samples is d × tokens.
    matrix_f f(d, freq_tokens);
    layer_norm_tokens(freq.data(), f.data(), d, freq_tokens, t.norm_in_weight.data(), t.norm_in_bias.data(),
                      norm_epsilon);
    f += const_matrix_map(embedding.data(), d, freq_tokens);
    progress(fraction(8), "Freq (crosstransformer): norm + pos_embed");

    matrix_f tm(d, time_tokens);
    layer_norm_tokens(time.data(), tm.data(), d, time_tokens, t.norm_in_t_weight.data(), t.norm_in_t_bias.data(),
                      norm_epsilon);
    tm += time_positional_embedding(int(d), int(time_tokens)).transpose();
    progress(fraction(8), "Time (crosstransformer): norm + pos_embed");

    layer_workspace workspace(scratch, d, t.self_linear1_weight[0][0].rows(), std::max(freq_tokens, time_tokens));
    matrix_f freq_before;
    int k = 9;
    for (int layer = 0; layer < 5; ++layer) {
        const std::string number = std::to_string(layer);
        if (layer % 2 == 0) {
            encoder_layer(f.data(), freq_tokens, f.data(), freq_tokens, self_layer(t, 0, layer / 2), attention_heads,
                          norm_epsilon, true, workspace);
            progress(fraction(k++), "Freq (crosstransformer): layer " + number);
            encoder_layer(tm.data(), time_tokens, tm.data(), time_tokens, self_layer(t, 1, layer / 2),
                          attention_heads, norm_epsilon, true, workspace);
            progress(fraction(k++), "Time (crosstransformer): layer " + number);
        } else {
            // The time branch attends to the frequency tokens as they were before this layer.
            freq_before = f;
            encoder_layer(f.data(), freq_tokens, tm.data(), time_tokens, cross_layer(t, 0, layer / 2),
                          attention_heads, norm_epsilon, false, workspace);
            progress(fraction(k++), "Freq (crosstransformer): layer " + number);
            encoder_layer(tm.data(), time_tokens, freq_before.data(), freq_tokens, cross_layer(t, 1, layer / 2),
                          attention_heads, norm_epsilon, false, workspace);
            progress(fraction(k++), "Time (crosstransformer): layer " + number);
        }
    }

    freq = Eigen::TensorMap<tensor3d>(f.data(), 1, d, freq_tokens);
    time = Eigen::TensorMap<tensor3d>(tm.data(), 1, d, time_tokens);
}

} // namespace rerevurid
