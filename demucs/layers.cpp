#include "demucs/layers.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace rerevurid {

namespace {

struct moments {
    float mean;
    float sd;
};

// Two passes over a contiguous copy: the mean, then the squared deviations from it.
moments statistics(const std::vector<float>& values, float eps)
{
    const Eigen::Map<const Eigen::VectorXf> v(values.data(), static_cast<Eigen::Index>(values.size()));
    const float n = static_cast<float>(values.size());
    const float mean = v.sum() / n;
    const float ss = (v.array() - mean).square().sum();
    return {mean, std::sqrt(ss / (n - 1.0f) + eps)};
}

template <bool Gelu>
tensor3d group_norm_impl(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps)
{
    const long d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
    tensor3d y(d0, d1, d2);
    const long per_group = d1 / groups;
    if (per_group * groups != d1)
        y.setZero();  // channels past the last whole group belong to no group and stay 0
    const float* in = x.data();
    float* out = y.data();
    const float* w = weight.data();
    const float* b = bias.data();
    std::vector<float> copy(static_cast<std::size_t>(per_group * d2));
    // Element (i, c, k) lies at i + d0 * (c + d1 * k).
    for (long i = 0; i < d0; ++i) {
        for (long g = 0; g < groups; ++g) {
            const long c0 = g * per_group, c1 = c0 + per_group;
            float* to = copy.data();
            for (long k = 0; k < d2; ++k)
                for (long c = c0; c < c1; ++c)
                    *to++ = in[i + d0 * (c + d1 * k)];
            const moments m = statistics(copy, eps);
            for (long k = 0; k < d2; ++k)
                for (long c = c0; c < c1; ++c) {
                    const long at = i + d0 * (c + d1 * k);
                    const float v = ((in[at] - m.mean) / m.sd) * w[c] + b[c];
                    out[at] = Gelu ? gelu_value(v) : v;
                }
        }
    }
    return y;
}

} // namespace

tensor3d group_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, int groups, float eps)
{
    return group_norm_impl<false>(x, weight, bias, groups, eps);
}

tensor3d group_norm_fused_gelu(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, float eps)
{
    return group_norm_impl<true>(x, weight, bias, 1, eps);
}

tensor3d layer_norm(const tensor3d& x, const tensor1d& weight, const tensor1d& bias, float eps)
{
    const long d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
    tensor3d y(d0, d1, d2);
    std::vector<float> row(static_cast<std::size_t>(d2));
    for (long i = 0; i < d0; ++i)
        for (long j = 0; j < d1; ++j) {
            for (long k = 0; k < d2; ++k)
                row[static_cast<std::size_t>(k)] = x(i, j, k);
            const moments m = statistics(row, eps);
            for (long k = 0; k < d2; ++k)
                y(i, j, k) = ((x(i, j, k) - m.mean) / m.sd) * weight(k) + bias(k);
        }
    return y;
}

tensor3d glu(const tensor3d& x, int dim)
{
    const long n = x.dimension(dim);
    if (n % 2 != 0) {
        std::fputs("Dimension size must be evenly divisible by 2\n", stderr);
        std::fflush(stderr);
        std::exit(1);
    }
    Eigen::array<long, 3> extents = x.dimensions();
    extents[dim] = n / 2;
    Eigen::array<long, 3> gate_offsets = {0, 0, 0};
    gate_offsets[dim] = n / 2;
    const Eigen::array<long, 3> value_offsets = {0, 0, 0};

    tensor3d y(extents);
    const auto value = x.slice(value_offsets, extents);
    const auto gate = x.slice(gate_offsets, extents);
    y = value * gate.unaryExpr([](float g) { return 1.0f / (std::exp(-g) + 1.0f); });
    return y;
}

matrix_f gelu(const matrix_f& m)
{
    return m.unaryExpr([](float v) { return gelu_value(v); });
}

} // namespace rerevurid
