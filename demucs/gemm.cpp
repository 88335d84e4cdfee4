#include "demucs/gemm.hpp"

#include "demucs/parallel.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>

namespace rerevurid {

namespace {

// OpenBLAS's own threads split a product into one fixed share per thread and wait for the
// slowest, so one core taken by another program holds up every product; and they wait for
// threads the OpenMP runtime may not grant (OMP_THREAD_LIMIT, OMP_DYNAMIC), forever. So BLAS
// only ever runs on one thread here: a product started outside the engine's blocks is cut into
// blocks of whole panels of its longer side, which the team takes as they become free.
constexpr long panel = 64;
// Multiply-adds a block holds at least, so a product small enough to gain nothing from more
// cores is not cut.
constexpr double block_multiply_adds = 1 << 22;

std::atomic<bool> counting_multiply_adds{false};
std::atomic<long long> multiply_adds_made{0};

void gemm_one_thread(bool transpose_a, bool transpose_b, long m, long n, long k, float alpha, const float* a, long lda,
                     const float* b, long ldb, float beta, float* c, long ldc)
{
    on_this_thread_alone([&] {
        cblas_sgemm(CblasColMajor, transpose_a ? CblasTrans : CblasNoTrans, transpose_b ? CblasTrans : CblasNoTrans,
                    static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k), alpha, a,
                    static_cast<blasint>(lda), b, static_cast<blasint>(ldb), beta, c, static_cast<blasint>(ldc));
    });
}

void gemm(bool transpose_a, bool transpose_b, long m, long n, long k, float alpha, const float* a, long lda,
          const float* b, long ldb, float beta, float* c, long ldc)
{
    if (m <= 0 || n <= 0)
        return;
    // Off unless a benchmark asks: every thread adding to one counter would pass its cache line
    // from core to core on every product.
    if (counting_multiply_adds.load(std::memory_order_relaxed))
        multiply_adds_made.fetch_add(static_cast<long long>(m) * n * std::max(k, 0L), std::memory_order_relaxed);
    if (inside_block()) {
        gemm_one_thread(transpose_a, transpose_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        return;
    }
    // The cut depends on the product's shape alone: the same blocks on any thread count.
    const bool by_columns = n >= m;
    const long side = by_columns ? n : m, other = by_columns ? m : n;
    const long panels = (side + panel - 1) / panel;
    const long grain = std::max(1L, long(block_multiply_adds / (double(panel) * double(other) * double(std::max(k, 1L)))));
    for_each_block(panels, grain, [&](long p0, long p1) {
        const long first = panel * p0, count = std::min(side, panel * p1) - first;
        if (by_columns)
            gemm_one_thread(transpose_a, transpose_b, m, count, k, alpha, a, lda,
                            b + (transpose_b ? first : first * ldb), ldb, beta, c + first * ldc, ldc);
        else
            gemm_one_thread(transpose_a, transpose_b, count, n, k, alpha, a + (transpose_a ? first * lda : first), lda,
                            b, ldb, beta, c + first, ldc);
    });
}

} // namespace

void gemm_into(bool transpose_a, bool transpose_b, long m, long n, long k, const float* a, long lda, const float* b,
               long ldb, float* c, long ldc, float scale)
{
    gemm(transpose_a, transpose_b, m, n, k, scale, a, lda, b, ldb, 0.0f, c, ldc);
}

void gemm_add_into(bool transpose_a, bool transpose_b, long m, long n, long k, const float* a, long lda,
                   const float* b, long ldb, float* c, long ldc)
{
    gemm(transpose_a, transpose_b, m, n, k, 1.0f, a, lda, b, ldb, 1.0f, c, ldc);
}

void count_gemm_multiply_adds() { counting_multiply_adds.store(true, std::memory_order_relaxed); }

long long gemm_multiply_adds()
{
    return multiply_adds_made.load(std::memory_order_relaxed);
}

} // namespace rerevurid
