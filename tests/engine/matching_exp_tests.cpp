#include "demucs/matching_exp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace rerevurid;

namespace {

std::uint32_t bits_of(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

} // namespace

// The gated linear unit relies on these being the library's own bits, not merely close to them.
TEST(MatchingExp, EqualsTheLibraryExpBitForBit)
{
    std::vector<float> inputs;
    // Every 487th bit pattern walks all signs, exponents (subnormals, the overflow and underflow
    // edges, infinities, NaNs) and many mantissas; the extra values sit on the special-path edges.
    for (std::uint64_t u = 0; u <= 0xffffffffu; u += 487) {
        const auto pattern = static_cast<std::uint32_t>(u);
        float f;
        std::memcpy(&f, &pattern, sizeof f);
        inputs.push_back(f);
    }
    for (float f : {0.0f, -0.0f, 88.0f, -88.0f, std::nextafter(88.0f, 0.0f), std::nextafter(-88.0f, 0.0f), 1e-30f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        inputs.push_back(f);
    inputs.push_back(0.5f);  // an odd count leaves a tail for the element-wise path

    struct Case {
        const char* meaning;
        bool in_place;
    } cases[] = {{"separate output", false}, {"in place", true}};
    for (const Case& c : cases) {
        std::vector<float> out = inputs;
        exp_of_negated(c.in_place ? out.data() : inputs.data(), out.data(), static_cast<long>(out.size()));
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const float expected = std::exp(-inputs[i]);
            if (std::isnan(expected))
                ASSERT_TRUE(std::isnan(out[i])) << c.meaning << " x=" << inputs[i];
            else
                ASSERT_EQ(bits_of(out[i]), bits_of(expected)) << c.meaning << " x=" << inputs[i];
        }
    }
}
