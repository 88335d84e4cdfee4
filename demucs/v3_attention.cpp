#include "demucs/v3_attention.hpp"

#include "demucs/fast_math.hpp"
#include "demucs/gemm.hpp"
#include "demucs/layers.hpp"
#include "demucs/parallel.hpp"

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

// Column panels of the 1 x 1 convolutions before and after the heads: enough blocks for the team
// in one pass, each a product of its own columns (its bias and activation while they are in cache).
constexpr long panels = 8;

long panel_start(long T, long p) { return T * p / panels; }

// out (cout x columns [t0, t1)) = weight (cout x cin) . in (cin x the same columns) + bias, on the
// calling thread.
void pointwise_panel(const rerevurid::tensor3d& weight, const rerevurid::tensor1d& bias, const float* in, long cin,
                     long t0, long t1, float* out)
{
    const long cout = weight.dimension(0);
    rerevurid::gemm_into(false, false, cout, t1 - t0, cin, weight.data(), cout, in + cin * t0, cin, out + cout * t0,
                         cout);
    for (long t = t0; t < t1; ++t)
        for (long c = 0; c < cout; ++c)
            out[c + cout * t] += bias(c);
}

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
    Eigen::MatrixXf q(C, T), k(C, T), v(C, T), g(G, T), result(C, T);
    for (long r = 0; r < rows; ++r) {
        const float* row_values = x.data();
        if (rows > 1) {
            for (long t = 0; t < T; ++t)
                for (long c = 0; c < C; ++c)
                    values[std::size_t(c + C * t)] = x(r, c, t);
            row_values = values.data();
        }
        // The four 1 x 1 convolutions, panel by panel, in one pass over the team.
        rerevurid::for_each_block(4 * panels, 1, [&](long b0, long b1) {
            for (long b = b0; b < b1; ++b) {
                const long t0 = panel_start(T, b % panels), t1 = panel_start(T, b % panels + 1);
                switch (b / panels) {
                case 0: pointwise_panel(query_weight, query_bias, row_values, C, t0, t1, q.data()); break;
                case 1: pointwise_panel(key_weight, key_bias, row_values, C, t0, t1, k.data()); break;
                case 2: pointwise_panel(content_weight, content_bias, row_values, C, t0, t1, v.data()); break;
                default: {
                    pointwise_panel(decay_weight, decay_bias, row_values, C, t0, t1, g.data());
                    auto gates = g.middleCols(t0, t1 - t0).array();
                    gates = 0.5f / (1.0f + (-gates).exp());
                }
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

        // x += the projection of the result, panel by panel: added in place when x holds one row.
        rerevurid::for_each_block(panels, 1, [&](long p0, long p1) {
            for (long p = p0; p < p1; ++p) {
                const long t0 = panel_start(T, p), n = panel_start(T, p + 1) - t0;
                const float* in = result.data() + C * t0;
                if (rows == 1) {
                    float* out = x.data() + C * t0;
                    rerevurid::gemm_add_into(false, false, C, n, C, proj_weight.data(), C, in, C, out, C);
                    for (long i = 0; i < n; ++i)
                        for (long c = 0; c < C; ++c)
                            out[c + C * i] += proj_bias(c);
                } else {
                    Eigen::MatrixXf projected(C, n);
                    rerevurid::gemm_into(false, false, C, n, C, proj_weight.data(), C, in, C, projected.data(), C);
                    for (long i = 0; i < n; ++i)
                        for (long c = 0; c < C; ++c)
                            x(r, c, t0 + i) += projected(c, i) + proj_bias(c);
                }
            }
        });
    }
}

} // namespace rerevurid_v3
