#include "demucs/v3_attention.hpp"

#include "demucs/gemm.hpp"
#include "demucs/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace rerevurid_v3 {
namespace {

constexpr int heads = 4;
constexpr int decays = 4;  // decay queries per head
constexpr float self_score = -100.0f;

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

        Eigen::MatrixXf result(C, T);
        rerevurid::for_each_block(T, rerevurid::grain_for(T * C), [&](long t0, long t1) {
            std::vector<float> weights(std::size_t(T), 0.0f);
            for (long t = t0; t < t1; ++t)
                for (long h = 0; h < heads; ++h) {
                    float largest = -std::numeric_limits<float>::infinity();
                    for (long s = 0; s < T; ++s) {
                        float score = self_score;
                        if (s != t) {
                            float product = 0.0f;
                            for (long c = 0; c < D; ++c)
                                product += q(h * D + c, t) * k(h * D + c, s);
                            float decay = 0.0f;
                            for (int f = 0; f < decays; ++f)
                                decay += decay_kernel(f, std::abs(s - t)) * g(decays * h + f, t);
                            score = product / root_d + decay;
                        }
                        weights[std::size_t(s)] = score;
                        largest = std::max(largest, score);
                    }
                    float total = 0.0f;
                    for (long s = 0; s < T; ++s) {
                        weights[std::size_t(s)] = std::exp(weights[std::size_t(s)] - largest);
                        total += weights[std::size_t(s)];
                    }
                    for (long s = 0; s < T; ++s)
                        weights[std::size_t(s)] /= total;
                    // Each channel's sum still runs over s in ascending order.
                    float* sum = &result(h * D, t);
                    std::fill(sum, sum + D, 0.0f);
                    for (long s = 0; s < T; ++s) {
                        const float w = weights[std::size_t(s)];
                        const float* value = &v(h * D, s);
                        for (long c = 0; c < D; ++c)
                            sum[c] += w * value[c];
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
