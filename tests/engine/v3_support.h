// Small helpers of the v3 network's tests: seeded fills of members and tensors, and comparisons.
#pragma once

#include "demucs/tensor_types.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <random>

namespace rimshade::testing {

// Uniform values in [-amplitude, amplitude], seeded; works on Eigen tensors and matrices.
template <class T>
void fillUniform(T& t, unsigned seed, float amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    for (long i = 0; i < long(t.size()); ++i)
        t.data()[i] = dist(rng);
}

template <class T>
void fillConstant(T& t, float value)
{
    std::fill(t.data(), t.data() + t.size(), value);
}

// Largest absolute difference between two arrays of n values.
inline double maxDifference(const float* a, const float* b, long n)
{
    double worst = 0.0;
    for (long i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(double(a[i]) - double(b[i])));
    return worst;
}

template <class A, class B>
double maxDifference(const A& a, const B& b)
{
    return maxDifference(a.data(), b.data(), long(a.size()));
}

template <class A, class B>
bool sameBits(const A& a, const B& b)
{
    return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
}

} // namespace rimshade::testing
