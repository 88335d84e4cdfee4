// Group norm, layer norm, the transformer's token kernels, GLU and GELU.
#include "demucs/layers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace rerevurid;

// Values are uniform in [-1, 1) plus offset, drawn from a fixed seed so that a failure repeats. An
// offset moves the mean away from zero, so a norm that left out the mean subtraction would miss
// its expected values.
tensor3d randomTensor(long d0, long d1, long d2, unsigned seed, float offset = 0.0f)
{
    tensor3d t(d0, d1, d2);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (long i = 0; i < t.size(); ++i)
        t.data()[i] = uniform(rng) + offset;
    return t;
}

tensor1d vectorOf(std::initializer_list<float> values)
{
    tensor1d t(static_cast<long>(values.size()));
    long i = 0;
    for (float v : values)
        t(i++) = v;
    return t;
}

// As norm parameters, a constant weight of 1 and bias of 0 turn the scale and shift into the
// identity, leaving the bare normalised values to compare.
tensor1d constant(long n, float v)
{
    tensor1d t(n);
    t.setConstant(v);
    return t;
}

TEST(Normalisation, DividesTheVarianceByNMinusOne)
{
    tensor3d x(1, 1, 4);
    x.setValues({{{1, 2, 3, 4}}});
    // The mean is 2.5 and the squared deviations sum to 5, so the variance is 5 / 3 and the first
    // value is -1.5 / sqrt(1.66668) = -1.161891. Dividing by N = 4 instead would give about
    // -1.3416, far outside the tolerance.
    const float expected[4] = {-1.161891f, -0.387297f, 0.387297f, 1.161891f};
    const tensor3d g = group_norm(x, constant(1, 1), constant(1, 0), 1, 1e-5f);
    const tensor3d l = layer_norm(x, constant(4, 1), constant(4, 0), 1e-5f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(g(0, 0, k), expected[k], 1e-5f);
        EXPECT_NEAR(l(0, 0, k), expected[k], 1e-5f);
    }
}

// Double-precision mean and N - 1 deviation (eps inside the root) of the values at which(n), n < count.
template <class At>
std::pair<double, double> referenceMoments(long count, At at)
{
    // The first pass finds the mean and the second sums squared deviations from it, so at(n) is
    // called twice per index and must return the same value both times. A count of 1 would divide
    // zero by zero.
    double sum = 0, ss = 0;
    for (long n = 0; n < count; ++n)
        sum += at(n);
    const double mean = sum / count;
    for (long n = 0; n < count; ++n)
        ss += (at(n) - mean) * (at(n) - mean);
    return {mean, std::sqrt(ss / (count - 1) + 1e-5)};
}

class GroupNormRows : public ::testing::TestWithParam<long> {};

TEST_P(GroupNormRows, MatchesItsDefinitionPerRowAndGroup)
{
    // Eight channels divide evenly by each group count tried below. The odd length 37 leaves a
    // remainder for a loop that steps through the frames several at a time.
    const long d0 = GetParam(), d1 = 8, d2 = 37;
    const tensor3d x = randomTensor(d0, d1, d2, 1, 0.5f);
    tensor1d w(d1), b(d1);
    // Every channel gets its own weight and bias, so parameters applied to the wrong channel show
    // up as a mismatch.
    for (long c = 0; c < d1; ++c) {
        w(c) = 0.5f + 0.1f * c;
        b(c) = -0.2f * c;
    }
    for (int groups : {1, 2, 4}) {
        const tensor3d y = group_norm(x, w, b, groups, 1e-5f);
        const tensor3d yg = group_norm_fused_gelu(x, w, b, 1e-5f);
        const long cpg = d1 / groups;
        for (long i = 0; i < d0; ++i)
            for (long g = 0; g < groups; ++g) {
                // The flat index n runs over the channels of the group first, then over the
                // positions. With 2 groups, cpg is 4, and n = 9 in group 1 reads channel 4 + 1 = 5
                // at position 2.
                const auto [mean, sd] =
                    referenceMoments(cpg * d2, [&](long n) { return double(x(i, g * cpg + n % cpg, n / cpg)); });
                for (long c = g * cpg; c < (g + 1) * cpg; ++c)
                    for (long k = 0; k < d2; ++k) {
                        const double v = (x(i, c, k) - mean) / sd * w(c) + b(c);
                        ASSERT_NEAR(y(i, c, k), v, 1e-5) << groups;
                        // The fused kernel takes no group count and normalises all channels
                        // together, so it is comparable with the one-group result alone. The match
                        // is exact: fusing must not change a bit against norm followed by
                        // gelu_value.
                        if (groups == 1) {
                            ASSERT_EQ(yg(i, c, k), gelu_value(y(i, c, k)));
                        }
                    }
            }
    }
}

// One row as in the time branch, several as in the frequency branch's residual branch.
INSTANTIATE_TEST_SUITE_P(Engine, GroupNormRows, ::testing::Values(1L, 3L));

TEST(Normalisation, LayerNormNormalisesEachRowWithWeightsAlongTheLastAxis)
{
    const long d0 = 2, d1 = 5, d2 = 384;
    const tensor3d x = randomTensor(d0, d1, d2, 2, 1.0f);
    tensor1d w(d2), b(d2);
    for (long k = 0; k < d2; ++k) {
        w(k) = 1.0f + 0.001f * k;
        b(k) = 0.01f * k;
    }
    const tensor3d y = layer_norm(x, w, b, 1e-5f);
    // Each pair (i, j) has its own mean and deviation over the 384 values of the last axis, and
    // the weights are indexed by k, unlike the group norm's per-channel weights.
    for (long i = 0; i < d0; ++i)
        for (long j = 0; j < d1; ++j) {
            const auto [mean, sd] = referenceMoments(d2, [&](long k) { return double(x(i, j, k)); });
            for (long k = 0; k < d2; ++k)
                ASSERT_NEAR(y(i, j, k), (x(i, j, k) - mean) / sd * w(k) + b(k), 1e-5);
        }
}

// The transformer's token-major kernels against double-precision loops, for widths that fill the
// 16 reduction lanes exactly, leave a tail, or are shorter than one lane group.
class TokenKernels : public ::testing::TestWithParam<long> {};

TEST_P(TokenKernels, NormsMatchTheirDefinitions)
{
    const long d = GetParam(), tokens = 7;
    const tensor3d x = randomTensor(d, tokens, 1, 5, 0.5f);
    std::vector<float> w(static_cast<size_t>(d)), b(static_cast<size_t>(d));
    for (long c = 0; c < d; ++c) {
        w[size_t(c)] = 1.0f + 0.01f * float(c);
        b[size_t(c)] = 0.1f - 0.002f * float(c);
    }
    // The first kernel writes to a separate output, while norm_whole_tokens works in place, so its
    // buffer starts as a copy of x. Both are laid out with the channel running fastest: channel c
    // of token t sits at c + d * t.
    std::vector<float> each(static_cast<size_t>(d * tokens)), whole(x.data(), x.data() + x.size());
    layer_norm_tokens(x.data(), each.data(), d, tokens, w.data(), b.data(), 1e-5f);
    norm_whole_tokens(whole.data(), d, tokens, w.data(), b.data(), 1e-5f);

    // One mean and one deviation cover all d * tokens values here, in contrast to the per-token
    // moments taken inside the loop.
    const auto [wholeMean, wholeSd] = referenceMoments(d * tokens, [&](long n) { return double(x.data()[n]); });
    for (long t = 0; t < tokens; ++t) {
        const auto [mean, sd] = referenceMoments(d, [&](long c) { return double(x(c, t, 0)); });
        for (long c = 0; c < d; ++c) {
            ASSERT_NEAR(each[size_t(c + d * t)], (x(c, t, 0) - mean) / sd * w[size_t(c)] + b[size_t(c)], 2e-6)
                << "token " << t << " channel " << c;
            ASSERT_NEAR(whole[size_t(c + d * t)], (x(c, t, 0) - wholeMean) / wholeSd * w[size_t(c)] + b[size_t(c)],
                        2e-6)
                << "token " << t << " channel " << c;
        }
    }
}

TEST_P(TokenKernels, SoftmaxExponentialsAndSumsMatchTheirDefinitions)
{
    const long rows = GetParam(), cols = 3;
    tensor3d scores = randomTensor(rows, cols, 1, 6);
    for (long i = 0; i < scores.size(); ++i)
        scores.data()[i] *= 5.0f;  // spreads far enough to reach exponentials near zero
    // The kernel overwrites the scores with their exponentials, so the references below need this
    // copy of the input.
    const tensor3d input = scores;
    std::vector<float> sums(static_cast<size_t>(cols));
    softmax_exponentials(scores.data(), rows, cols, sums.data());
    for (long col = 0; col < cols; ++col) {
        // Subtracting the column's largest score makes the largest exponential exp(0) = 1 and
        // rules out overflow. The kernel returns these undivided exponentials and their sum; the
        // division that completes a softmax is not part of it.
        double largest = -INFINITY, sum = 0.0;
        for (long i = 0; i < rows; ++i)
            largest = std::max(largest, double(input(i, col, 0)));
        for (long i = 0; i < rows; ++i) {
            const double e = std::exp(double(input(i, col, 0)) - largest);
            // The bound is relative, so small exponentials must be accurate too.
            ASSERT_NEAR(scores(i, col, 0), e, 1e-6 * e + 1e-30) << "row " << i << " column " << col;
            sum += e;
        }
        EXPECT_NEAR(sums[size_t(col)], sum, 1e-6 * sum) << "column " << col;
    }
}

// 32 and 512 are whole multiples of 16, 45 = 2 x 16 + 13 leaves a tail of 13, and 5 is below one
// group.
INSTANTIATE_TEST_SUITE_P(Engine, TokenKernels, ::testing::Values(5L, 32L, 45L, 512L));

TEST(Normalisation, ZeroInputGivesTheBiasAndUngroupedChannelsStayZero)
{
    tensor3d zeros(2, 5, 6);
    zeros.setZero();
    const tensor1d b = vectorOf({0.5f, -1.0f, 2.0f, 0.25f, 3.0f});
    // A constant input has zero variance, and eps inside the root keeps the divisor at sqrt(1e-5),
    // about 0.0032, so 0 / 0.0032 * 1 + b gives exactly b.
    const tensor3d g = group_norm(zeros, constant(5, 1), b, 2, 1e-5f);  // 2 groups of 2; channel 4 in none
    const tensor3d gg = group_norm_fused_gelu(zeros, constant(5, 1), b, 1e-5f);
    // Layer norm takes its weights along the last axis, so the five channels must be moved there.
    // A reshape is enough, without a shuffle, because all values are zero.
    const tensor3d l = layer_norm(tensor3d(zeros.reshape(Eigen::array<long, 3>{2, 6, 5})), constant(5, 1), b, 1e-5f);
    for (long i = 0; i < 2; ++i)
        for (long k = 0; k < 6; ++k) {
            for (long c = 0; c < 4; ++c)
                EXPECT_EQ(g(i, c, k), b(c));
            // 5 / 2 rounds down to 2 channels per group, so channel 4 gets zero and not its bias
            // of 3.
            EXPECT_EQ(g(i, 4, k), 0.0f);
            for (long c = 0; c < 5; ++c) {
                EXPECT_EQ(gg(i, c, k), gelu_value(b(c)));
                EXPECT_EQ(l(i, k, c), b(c));
            }
        }
}

TEST(Normalisation, EachLeadingIndexHasItsOwnStatistics)
{
    tensor3d x = randomTensor(3, 4, 10, 3);
    const tensor3d before = group_norm(x, constant(4, 1), constant(4, 0), 1, 1e-5f);
    // Row 1 alone is scaled by 100. Statistics shared between rows would change rows 0 and 2,
    // which must keep their exact bits.
    for (long c = 0; c < 4; ++c)
        for (long k = 0; k < 10; ++k)
            x(1, c, k) *= 100.0f;
    const tensor3d after = group_norm(x, constant(4, 1), constant(4, 0), 1, 1e-5f);
    for (long c = 0; c < 4; ++c)
        for (long k = 0; k < 10; ++k) {
            EXPECT_EQ(after(0, c, k), before(0, c, k));
            EXPECT_EQ(after(2, c, k), before(2, c, k));
        }
}

TEST(Activations, GluGatesTheFirstHalfWithTheSecond)
{
    struct Case {
        const char* meaning;
        std::array<long, 3> dims;
        int dim;
    } cases[] = {
        {"frequency-branch channels", {4, 3, 5}, 0},
        {"time-branch channels", {1, 6, 7}, 1},
        {"last axis", {1, 6, 8}, 2},
    };
    for (const Case& c : cases) {
        const tensor3d x = randomTensor(c.dims[0], c.dims[1], c.dims[2], 4);
        const tensor3d y = glu(x, c.dim);
        std::array<long, 3> half = c.dims;
        half[c.dim] /= 2;
        ASSERT_EQ(y.dimensions(), half) << c.meaning;
        for (long i = 0; i < half[0]; ++i)
            for (long j = 0; j < half[1]; ++j)
                for (long k = 0; k < half[2]; ++k) {
                    std::array<long, 3> gate = {i, j, k};
                    // The gate sits half the size further along the split axis: for {4, 3, 5}
                    // split on axis 0, output (1, j, k) is gated by input (3, j, k).
                    gate[c.dim] += half[c.dim];
                    // The comparison is exact, so the sigmoid is written in float with this very
                    // order of operations; an algebraically equal form could round differently.
                    const float s = 1.0f / (std::exp(-x(gate[0], gate[1], gate[2])) + 1.0f);
                    ASSERT_EQ(y(i, j, k), s * x(i, j, k)) << c.meaning;
                }
    }
}

TEST(Activations, GluSaturatesAndHalvesAtAZeroGate)
{
    tensor3d x(1, 2, 3);
    // Row 0 holds the values and row 1 the gates. Gate 0 gives 3 / 2 = 1.5; gate -1000 makes the
    // exponential infinite and 1 / inf = 0; gate 1000 makes it 0 and passes 3 through.
    x.setValues({{{3.0f, 3.0f, 3.0f}, {0.0f, -1000.0f, 1000.0f}}});
    const tensor3d y = glu(x, 1);
    EXPECT_EQ(y(0, 0, 0), 1.5f);
    EXPECT_EQ(y(0, 0, 1), 0.0f);
    EXPECT_EQ(y(0, 0, 2), 3.0f);
}

TEST(ActivationsDeathTest, GluOnAnOddSizeEndsTheProcess)
{
    const tensor3d x = randomTensor(2, 3, 5, 5);
    // The call runs in a child process, so its exit with code 1 leaves the test program running.
    // The pattern is matched against what the child writes to stderr.
    EXPECT_EXIT(glu(x, 1), ::testing::ExitedWithCode(1), "^Dimension size must be evenly divisible by 2\n$");
}

TEST(Activations, GeluIsTheErrorFunctionForm)
{
    // The value at 1 is (1 + erf(1 / sqrt(2))) / 2 = 0.841345. The common tanh approximation gives
    // about 0.84119 and would fail the 1e-6 tolerance.
    const std::pair<float, float> cases[] = {
        {0.0f, 0.0f}, {1.0f, 0.841345f}, {-1.0f, -0.158655f}, {10.0f, 10.0f}, {-10.0f, 0.0f}};
    matrix_f m(1, 5);
    for (int i = 0; i < 5; ++i)
        m(0, i) = cases[i].first;
    const matrix_f y = gelu(m);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(y(0, i), cases[i].second, 1e-6f) << cases[i].first;
        EXPECT_EQ(y(0, i), gelu_value(cases[i].first));
    }
}

TEST(Activations, VectorisableExpAndErfStayWithinFloatRounding)
{
    // The softmax's exp and the GELU's erf replace the library calls: checked against double
    // precision over their whole working range, plus the exact values the network relies on.
    double worstExp = 0.0, worstErf = 0.0;
    // Results stay normal finite floats over this range, from about 1.6e-38 to 1.7e38, so a
    // relative error is meaningful throughout.
    for (float x = -87.0f; x < 88.0f; x += 0.0137f)
        worstExp = std::max(worstExp, std::fabs(double(exp_approx(x)) / std::exp(double(x)) - 1.0));
    // The error is absolute here because erf passes through zero; beyond 6 in magnitude it rounds
    // to 1 or -1 in float.
    for (float x = -6.0f; x < 6.0f; x += 0.00013f)
        worstErf = std::max(worstErf, std::fabs(double(erf_approx(x)) - std::erf(double(x))));
    EXPECT_LT(worstExp, 2e-7);  // about one unit in the last place
    EXPECT_LT(worstErf, 5e-7);
    EXPECT_EQ(exp_approx(0.0f), 1.0f);  // a softmax row's largest score
    EXPECT_GE(exp_approx(-1000.0f), 0.0f);
    // A tiny positive result is accepted as well as zero, so an implementation may clamp its
    // argument instead of underflowing.
    EXPECT_LT(exp_approx(-1000.0f), 1e-37f);
    EXPECT_EQ(erf_approx(0.0f), 0.0f);
    EXPECT_EQ(erf_approx(10.0f), 1.0f);
    EXPECT_EQ(erf_approx(-10.0f), -1.0f);
}

} // namespace
