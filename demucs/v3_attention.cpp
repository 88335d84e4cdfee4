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

// out (cout x T) = weight (cout x cin) . in (cin x T) + bias.
Eigen::MatrixXf pointwise(const rerevurid::tensor3d& weight, const rerevurid::tensor1d& bias, const float* in,
                          long cin, long T)
{
    const long cout = weight.dimension(0);
    Eigen::MatrixXf out(cout, T);
    rerevurid::gemm_into(false, false, cout, T, cin, weight.data(), cout, in, cin, out.data(), cout);
    for (long t = 0; t < T; ++t)
        for (long c = 0; c < cout; ++c)
            out(c, t) += bias(c);
    return out;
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
    Eigen::MatrixXf row_values(C, T);
    for (long r = 0; r < rows; ++r) {
        for (long t = 0; t < T; ++t)
            for (long c = 0; c < C; ++c)
                row_values(c, t) = x(r, c, t);
        const Eigen::MatrixXf q = pointwise(query_weight, query_bias, row_values.data(), C, T);
        const Eigen::MatrixXf k = pointwise(key_weight, key_bias, row_values.data(), C, T);
        const Eigen::MatrixXf v = pointwise(content_weight, content_bias, row_values.data(), C, T);
        Eigen::MatrixXf g = pointwise(decay_weight, decay_bias, row_values.data(), C, T);
        g = (0.5f / (1.0f + (-g.array()).exp())).matrix();

        // Every (head, block of queries) is independent, computed whole by one thread: the scores
        // (T keys x n queries) are one product of the head's keys and queries, and its outputs
        // one product of its values and the unnormalised weights, divided by each query's sum.
        Eigen::MatrixXf result(C, T);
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

        const Eigen::MatrixXf projected = pointwise(proj_weight, proj_bias, result.data(), C, T);
        for (long t = 0; t < T; ++t)
            for (long c = 0; c < C; ++c)
                x(r, c, t) += projected(c, t);
    }
}

} // namespace rerevurid_v3
