#include "demucs/v3_attention.hpp"

#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"
#include "demucs/parallel.hpp"
#include "demucs/v3_encdec.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rerevurid_v3 {
namespace {

constexpr int heads = 4;
constexpr int decays = 4;  // decay queries per head
constexpr float self_score = -100.0f;
// Query positions per block of scores: a head's T x 32 scores (43 KB at T = 336) are made,
// normalised and consumed by one core while they are in its cache; 44 blocks at level 4, 24 at 5.
constexpr long queries_per_block = 32;

// One query's column of scores: the key products become product / sqrt(D) + the decay penalty at
// the key's distance from the query t (penalty[d] for distance d), and its own key scores -100.
RIMSHADE_VECTOR_CLONES void finish_scores(float* scores, long T, long t, float root_d, const float* penalty)
{
    for (long s = 0; s < t; ++s)
        scores[s] = scores[s] / root_d + penalty[t - s];
    for (long s = t + 1; s < T; ++s)
        scores[s] = scores[s] / root_d + penalty[s - t];
    scores[t] = self_score;
}

} // namespace

void local_attention(rerevurid::tensor3d& x, const rerevurid::tensor3d& content_weight,
                     const rerevurid::tensor1d& content_bias, const rerevurid::tensor3d& query_weight,
                     const rerevurid::tensor1d& query_bias, const rerevurid::tensor3d& key_weight,
                     const rerevurid::tensor1d& key_bias, const rerevurid::tensor3d& decay_weight,
                     const rerevurid::tensor1d& decay_bias, const Eigen::MatrixXf& decay_kernel,
                     const rerevurid::tensor3d& proj_weight, const rerevurid::tensor1d& proj_bias, int C)
{
    const long rows = x.dimension(0), T = x.dimension(2), D = C / heads;
    const float root_d = float(std::sqrt(double(D)));
    const long blocks_per_head = (T + queries_per_block - 1) / queries_per_block;
    const long workers = rerevurid::engine_threads();
    // Per worker: one block's scores (T x queries), their sums and one query's decay penalties.
    const long scratch_floats = T * queries_per_block + queries_per_block + T;
    std::vector<float> scratch(std::size_t(scratch_floats * workers));
    // One row's values (C x T; the row itself when there is one), its queries, keys, contents
    // (C x T each) and decay gates (16 x T).
    const long G = decays * heads;
    std::vector<float> values(std::size_t(rows > 1 ? C * T : 0));
    Eigen::MatrixXf projected(rows > 1 ? C : 0, T);
    Eigen::MatrixXf q(C, T), k(C, T), v(C, T), g(G, T), result(C, T);
    for (long r = 0; r < rows; ++r) {
        const float* row_values = x.data();
        if (rows > 1) {
            for (long t = 0; t < T; ++t)
                for (long c = 0; c < C; ++c)
                    values[std::size_t(c + C * t)] = x(r, c, t);
            row_values = values.data();
        }
        // The four 1 x 1 convolutions in one pass over the team: the query, key and content rows
        // in blocks, the 16 decay rows (and their sigmoid) in one.
        const long blocks = linear_row_blocks(C);
        const auto pointwise = [&](const rerevurid::tensor3d& weight, const rerevurid::tensor1d& bias, long rows,
                                   long r0, long r1, float* out) {
            linear_rows(weight.data(), rows, C, row_values, false, T, bias.data(), false, r0, r1, out);
        };
        rerevurid::for_each_block(3 * blocks + 1, 1, [&](long b0, long b1) {
            for (long b = b0; b < b1; ++b) {
                const long r0 = linear_row_start(C, b % blocks), r1 = linear_row_start(C, b % blocks + 1);
                switch (b / blocks) {
                case 0: pointwise(query_weight, query_bias, C, r0, r1, q.data()); break;
                case 1: pointwise(key_weight, key_bias, C, r0, r1, k.data()); break;
                case 2: pointwise(content_weight, content_bias, C, r0, r1, v.data()); break;
                default:
                    pointwise(decay_weight, decay_bias, G, 0, G, g.data());
                    g = (0.5f / (1.0f + (-g.array()).exp())).matrix();
                }
            }
        });

        // Every (head, block of queries) is independent, computed whole by one thread: the scores
        // (T keys x n queries) are one product of the head's keys and queries, and its outputs
        // one product of its values and the unnormalised weights, divided by each query's sum.
        rerevurid::for_each_numbered_block(
            heads * blocks_per_head, 1, workers, [&](int worker, long b0, long b1) {
                float* scores = scratch.data() + scratch_floats * worker;
                float* sums = scores + T * queries_per_block;
                float* penalty = sums + queries_per_block;
                for (long b = b0; b < b1; ++b) {
                    const long h = b / blocks_per_head, t0 = (b % blocks_per_head) * queries_per_block;
                    const long n = std::min(queries_per_block, T - t0);
                    rerevurid::gemm_into(true, false, T, n, D, k.data() + h * D, C, q.data() + h * D + C * t0, C,
                                         scores, T);
                    for (long i = 0; i < n; ++i) {
                        const long t = t0 + i;
                        // The decay queries of the query position alone, summed in decay order.
                        for (long d = 0; d < T; ++d) {
                            float sum = 0.0f;
                            for (int f = 0; f < decays; ++f)
                                sum += decay_kernel(f, d) * g(decays * h + f, t);
                            penalty[d] = sum;
                        }
                        finish_scores(scores + T * i, T, t, root_d, penalty);
                    }
                    rerevurid::softmax_exponentials(scores, T, n, sums);
                    float* out = result.data() + h * D + C * t0;
                    rerevurid::gemm_into(false, false, D, n, T, v.data() + h * D, C, scores, T, out, C);
                    for (long i = 0; i < n; ++i) {
                        const float inverse = 1.0f / sums[i];
                        for (long c = 0; c < D; ++c)
                            out[c + C * i] *= inverse;
                    }
                }
            });

        // x += the projection of the result: added in place when x holds one row.
        if (rows == 1) {
            add_linear(proj_weight.data(), C, C, result.data(), false, T, proj_bias.data(), x.data());
            continue;
        }
        rerevurid::for_each_block(blocks, 1, [&](long b0, long b1) {
            const long r0 = linear_row_start(C, b0), r1 = linear_row_start(C, b1);
            linear_rows(proj_weight.data(), C, C, result.data(), false, T, proj_bias.data(), false, r0, r1,
                        projected.data());
            for (long t = 0; t < T; ++t)
                for (long c = r0; c < r1; ++c)
                    x(r, c, t) += projected(c, t);
        });
    }
}

} // namespace rerevurid_v3
