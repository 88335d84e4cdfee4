#include "demucs/crosstransformer.hpp"

#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rerevurid {
namespace {

constexpr int attention_heads = 8;
constexpr float norm_epsilon = 1e-5f;

using matrix_map = Eigen::Map<matrix_f>;
using const_matrix_map = Eigen::Map<const matrix_f>;

// A 1 × tokens × d tensor and a tokens × d matrix share one memory order.
matrix_map as_rows(tensor3d& t) { return matrix_map(t.data(), t.dimension(1), t.dimension(2)); }
const_matrix_map as_rows(const tensor3d& t) { return const_matrix_map(t.data(), t.dimension(1), t.dimension(2)); }

tensor3d tokens_from_channels(const float* data, long d, long tokens)
{
    tensor3d t(1, tokens, d);
    as_rows(t) = const_matrix_map(data, d, tokens).transpose();
    return t;
}

// Queries per block of attention scores: Lk × 256 scores stay in cache between the product that
// makes them, the softmax and the product that consumes them, and each product is still large.
constexpr long queries_per_block = 256;

// Softmax of every column of `scores` (rows × cols, contiguous columns) after scaling it by
// `scale`: one pass for the maximum, one for the exponentials, one for their sum and one to
// normalise; each is a vector loop (a column is short enough to stay in the first-level cache).
RIMSHADE_VECTOR_CLONES void softmax_columns(float* scores, long rows, long cols, float scale)
{
    for (long col = 0; col < cols; ++col) {
        float* s = scores + rows * col;
        Eigen::Map<Eigen::ArrayXf> column(s, rows);
        const float largest = column.maxCoeff();
        for (long i = 0; i < rows; ++i)
            s[i] = exp_approx((s[i] - largest) * scale);
        column *= 1.0f / column.sum();
    }
}

// softmax(Q Kᵀ / sqrt(head width)) V, head by head; Q: Lq × d, K and V: Lk × d. The scale is
// applied inside the softmax (it is positive, so the largest score stays the largest).
matrix_f multi_head_attention(const matrix_f& q, const matrix_f& k, const matrix_f& v, int heads)
{
    const long d = q.cols(), width = d / heads, lq = q.rows(), lk = k.rows();
    const float scale = 1.0f / std::sqrt(float(width));
    matrix_f out(lq, d);
    matrix_f scores(lk, std::min(lq, queries_per_block));  // one query per column: contiguous softmax
    for (int h = 0; h < heads; ++h) {
        const float* keys = k.data() + lk * h * width;    // Lk × width, leading dimension Lk
        const float* values = v.data() + lk * h * width;  // Lk × width
        for (long q0 = 0; q0 < lq; q0 += queries_per_block) {
            const long n = std::min(queries_per_block, lq - q0);
            const float* queries = q.data() + q0 + lq * h * width;  // n × width, leading dimension Lq
            // scores (Lk × n) = keys · queriesᵀ, then this block's rows of out = scoresᵀ · values.
            gemm_into(false, true, lk, n, width, keys, lk, queries, lq, scores.data(), lk);
            softmax_columns(scores.data(), lk, n, scale);
            gemm_into(true, false, n, width, lk, scores.data(), lk, values, lk, out.data() + q0 + lq * h * width, lq);
        }
    }
    return out;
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
    tensor3d e(d, rows, frames);
    for (int t = 0; t < frames; ++t)
        for (int f = 0; f < rows; ++f)
            for (int i = 0; i < quarter; ++i) {
                e(2 * i, f, t) = std::sin(div[i] * float(t));
                e(2 * i + 1, f, t) = std::cos(div[i] * float(t));
                e(half + 2 * i, f, t) = std::sin(div[i] * float(f));
                e(half + 2 * i + 1, f, t) = std::cos(div[i] * float(f));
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
    const long d = x.dimension(2);
    const tensor3d a = layer_norm(x, w.norm1_weight, w.norm1_bias, epsilon);
    const tensor3d b = self_attention ? a : layer_norm(memory, w.memory_norm_weight, w.memory_norm_bias, epsilon);

    const matrix_f q = (as_rows(a) * w.in_proj_weight.topRows(d).transpose()).rowwise()
                       + w.in_proj_bias.head(d).transpose();
    const matrix_f k = (as_rows(b) * w.in_proj_weight.middleRows(d, d).transpose()).rowwise()
                       + w.in_proj_bias.segment(d, d).transpose();
    const matrix_f v = (as_rows(b) * w.in_proj_weight.bottomRows(d).transpose()).rowwise()
                       + w.in_proj_bias.tail(d).transpose();
    const matrix_f attention = multi_head_attention(q, k, v, heads);

    auto rows = as_rows(x);
    rows += (((attention * w.out_proj_weight.transpose()).rowwise() + w.out_proj_bias.transpose()).array().rowwise()
             * w.gamma_1.transpose().array())
                .matrix();

    const tensor3d c = layer_norm(x, w.ffn_norm_weight, w.ffn_norm_bias, epsilon);
    matrix_f hidden = (as_rows(c) * w.linear1_weight.transpose()).rowwise() + w.linear1_bias.transpose();
    gelu_in_place(hidden.data(), hidden.size());
    rows += (((hidden * w.linear2_weight.transpose()).rowwise() + w.linear2_bias.transpose()).array().rowwise()
             * w.gamma_2.transpose().array())
                .matrix();

    // One mean and one deviation over every channel of every token, with per-channel weights:
    // the tokens viewed as (1, channels, tokens).
    const long tokens = x.dimension(1);
    tensor3d channels(1, d, tokens);
    matrix_map(channels.data(), d, tokens) = rows.transpose();
    channels = group_norm(channels, w.norm_out_weight, w.norm_out_bias, 1, epsilon);
    rows = matrix_map(channels.data(), d, tokens).transpose();
}

void apply_crosstransformer(const demucs_model& model, tensor3d& freq, tensor3d& time, const progress_fn& progress,
                            float base, float step)
{
    const auto fraction = [&](int k) { return (float(k) * step) / 26.0f + base; };
    const crosstransformer_base& t = *model.crosstransformer;
    progress(fraction(8), "Applying crosstransformer");

    const long d = freq.dimension(0), rows = freq.dimension(1), frames = freq.dimension(2);
    const long freq_tokens = rows * frames, time_tokens = time.dimension(2);
    const tensor3d embedding = freq_positional_embedding(int(d), int(rows), int(frames));

    // Token s = frame · rows + row: the d × rows × frames memory order read as d × tokens.
    tensor3d f = tokens_from_channels(freq.data(), d, freq_tokens);
    f = layer_norm(f, t.norm_in_weight, t.norm_in_bias, norm_epsilon);
    as_rows(f) += const_matrix_map(embedding.data(), d, freq_tokens).transpose();
    progress(fraction(8), "Freq (crosstransformer): norm + pos_embed");

    tensor3d tm = tokens_from_channels(time.data(), d, time_tokens);
    tm = layer_norm(tm, t.norm_in_t_weight, t.norm_in_t_bias, norm_epsilon);
    as_rows(tm) += time_positional_embedding(int(d), int(time_tokens));
    progress(fraction(8), "Time (crosstransformer): norm + pos_embed");

    int k = 9;
    for (int layer = 0; layer < 5; ++layer) {
        const std::string number = std::to_string(layer);
        if (layer % 2 == 0) {
            common_encoder_layer(f, f, self_layer(t, 0, layer / 2), attention_heads, norm_epsilon, true);
            progress(fraction(k++), "Freq (crosstransformer): layer " + number);
            common_encoder_layer(tm, tm, self_layer(t, 1, layer / 2), attention_heads, norm_epsilon, true);
            progress(fraction(k++), "Time (crosstransformer): layer " + number);
        } else {
            // The time branch attends to the frequency tokens as they were before this layer.
            const tensor3d freq_before = f;
            common_encoder_layer(f, tm, cross_layer(t, 0, layer / 2), attention_heads, norm_epsilon, false);
            progress(fraction(k++), "Freq (crosstransformer): layer " + number);
            common_encoder_layer(tm, freq_before, cross_layer(t, 1, layer / 2), attention_heads, norm_epsilon,
                                 false);
            progress(fraction(k++), "Time (crosstransformer): layer " + number);
        }
    }

    freq = tensor3d(1, d, freq_tokens);
    matrix_map(freq.data(), d, freq_tokens) = as_rows(f).transpose();
    time = tensor3d(1, d, time_tokens);
    matrix_map(time.data(), d, time_tokens) = as_rows(tm).transpose();
}

} // namespace rerevurid
