#include "demucs/matching_exp.hpp"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RIMSHADE_HAS_MATCHING_EXP 1
#endif

namespace rerevurid {

namespace {

void exp_of_negated_scalar(const float* in, float* out, long n)
{
    for (long t = 0; t < n; ++t)
        out[t] = std::exp(-in[t]);
}

#ifdef RIMSHADE_HAS_MATCHING_EXP

// On processors with AVX2 and FMA the C library computes expf as follows, in double precision:
// x·32/ln2 is split into an integer k and a remainder r; 2^(k/32) comes from a 32-entry table
// with k's upper bits added to the exponent; e^(r·ln2/32) is a cubic in r; the product is rounded
// to float. Doing exactly the same operations, fused where it fuses them, gives the same bits
// (checked against it for every float of magnitude below 88). Larger magnitudes, infinities and
// NaNs, where it takes special paths, are left to the library itself.
constexpr std::uint64_t two_to_the_i_over_32[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

__attribute__((target("avx2,fma"))) void exp_of_negated_avx2(const float* in, float* out, long n)
{
    const __m256d inv_ln2_n = _mm256_set1_pd(0x1.71547652b82fep+5);
    const __m256d shift = _mm256_set1_pd(0x1.8p+52);
    const __m256d c0 = _mm256_set1_pd(0x1.c6af84b912394p-5 / 32 / 32 / 32);
    const __m256d c1 = _mm256_set1_pd(0x1.ebfce50fac4f3p-3 / 32 / 32);
    const __m256d c2 = _mm256_set1_pd(0x1.62e42ff0c52d6p-1 / 32);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256i index_mask = _mm256_set1_epi64x(31);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 special_from = _mm_set1_ps(88.0f);
    const auto* table = reinterpret_cast<const long long*>(two_to_the_i_over_32);
    long t = 0;
    for (; t + 4 <= n; t += 4) {
        const __m128 x = _mm_xor_ps(_mm_loadu_ps(in + t), sign);
        const __m128 special = _mm_cmp_ps(_mm_andnot_ps(sign, x), special_from, _CMP_NLT_UQ);
        if (_mm_movemask_ps(special) != 0) {
            exp_of_negated_scalar(in + t, out + t, 4);
            continue;
        }
        const __m256d xd = _mm256_cvtps_pd(x);
        __m256d kd = _mm256_add_pd(_mm256_mul_pd(inv_ln2_n, xd), shift);
        const __m256i ki = _mm256_castpd_si256(kd);
        kd = _mm256_sub_pd(kd, shift);
        const __m256d r = _mm256_fmsub_pd(inv_ln2_n, xd, kd);
        // Four plain loads rather than a gather instruction: microcode mitigations make
        // gathers far slower on many processors.
        alignas(32) long long index[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), _mm256_and_si256(ki, index_mask));
        __m256i bits = _mm256_set_epi64x(table[index[3]], table[index[2]], table[index[1]], table[index[0]]);
        bits = _mm256_add_epi64(bits, _mm256_slli_epi64(ki, 47));
        const __m256d scale = _mm256_castsi256_pd(bits);
        const __m256d high = _mm256_fmadd_pd(c0, r, c1);
        const __m256d r2 = _mm256_mul_pd(r, r);
        __m256d y = _mm256_fmadd_pd(c2, r, one);
        y = _mm256_fmadd_pd(high, r2, y);
        y = _mm256_mul_pd(y, scale);
        _mm_storeu_ps(out + t, _mm256_cvtpd_ps(y));
    }
    exp_of_negated_scalar(in + t, out + t, n - t);
}

bool library_uses_fused_exp()
{
    static const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fused;
}

#endif

} // namespace

void exp_of_negated(const float* in, float* out, long n)
{
#ifdef RIMSHADE_HAS_MATCHING_EXP
    if (library_uses_fused_exp()) {
        exp_of_negated_avx2(in, out, n);
        return;
    }
#endif
    exp_of_negated_scalar(in, out, n);
}

} // namespace rerevurid
