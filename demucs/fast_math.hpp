// Branch-free single-precision exp and erf for the engine's elementwise hot loops. The library
// versions are scalar calls the compiler cannot vectorise; these are plain arithmetic, so a loop
// over them runs several lanes at once, and a scalar call gives the very same bits as the loop.
//
// exp_approx: range reduction by ln 2 and a degree-6 polynomial, within 1 ulp of exp for
// x in [-87.3, 88.7]; outside it the input is clamped (results near 1e-38 or near 3.4e38).
// erf_approx: a rational approximation, within 4e-7 absolute of erf; |x| >= 4 gives +-1.
#pragma once

#include <bit>
#include <cstdint>

// Marks an elementwise hot loop to be compiled also for AVX2 and AVX-512 machines, the best
// version chosen when the program starts: the build stays portable and the loops still run 8 or
// 16 lanes wide where the processor can. Products are never fused into FMAs in the engine
// (-ffp-contract=off), so every version gives the scalar code's bits.
// Not under AddressSanitizer or ThreadSanitizer: the version is picked while the program loads,
// before the sanitizer's runtime is up, and an instrumented picker crashes there.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define RIMSHADE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define RIMSHADE_VECTOR_CLONES
#endif

namespace rerevurid {

// Larger / smaller of two values, by value: the compiler turns these into vector min and max
// instructions, where std::max's returned reference leaves a branch that stops vectorisation.
inline float max_value(float a, float b) { return a < b ? b : a; }
inline float min_value(float a, float b) { return b < a ? b : a; }

// e^x for x already within [-87.3, 88.7].
inline float exp_in_range(float x)
{
    // Adding 1.5 * 2^23 rounds x / ln 2 to the nearest integer n, held in the low mantissa bits.
    constexpr float shifter = 12582912.0f;
    const float shifted = x * 1.44269504f + shifter;
    const float n = shifted - shifter;
    const std::int32_t k = std::bit_cast<std::int32_t>(shifted) - 0x4B400000;
    // r = x - n ln 2, with ln 2 split in two so the product stays exact.
    const float r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float e = p * r * r + r + 1.0f;
    return e * std::bit_cast<float>((k + 127) << 23);  // times 2^n
}

inline float exp_approx(float x) { return exp_in_range(min_value(max_value(x, -87.33654f), 88.72283f)); }

// The logistic sigmoid 1 / (1 + e^-x) on exp_approx: the gate of the gated linear units and the LSTM.
inline float sigmoid_approx(float x) { return 1.0f / (exp_approx(-x) + 1.0f); }

// exp_approx for x <= 0, as a softmax's shifted scores are: the same values, one clamp fewer.
inline float exp_approx_nonpositive(float x) { return exp_in_range(max_value(x, -87.33654f)); }

inline float erf_approx(float v)
{
    const float x = min_value(max_value(v, -4.0f), 4.0f);
    const float x2 = x * x;
    float p = -2.72614225801306e-10f;
    p = p * x2 + 2.77068142495902e-08f;
    p = p * x2 + -2.10102402082508e-06f;
    p = p * x2 + -5.69250639462346e-05f;
    p = p * x2 + -7.34990630326855e-04f;
    p = p * x2 + -2.95459980854025e-03f;
    p = p * x2 + -1.60960333262415e-02f;
    float q = -1.45660718464996e-05f;
    q = q * x2 + -2.13374055278905e-04f;
    q = q * x2 + -1.68282697438203e-03f;
    q = q * x2 + -7.37332916720468e-03f;
    q = q * x2 + -1.42647390514189e-02f;
    return (p * x) / q;
}

} // namespace rerevurid
