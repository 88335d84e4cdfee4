#include "demucs/gemm.hpp"

#include <cblas.h>

namespace rerevurid {

namespace {

void gemm(bool transpose_a, bool transpose_b, long m, long n, long k, float alpha, const float* a, long lda,
          const float* b, long ldb, float beta, float* c, long ldc)
{
    if (m <= 0 || n <= 0)
        return;
    cblas_sgemm(CblasColMajor, transpose_a ? CblasTrans : CblasNoTrans, transpose_b ? CblasTrans : CblasNoTrans,
                static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k), alpha, a,
                static_cast<blasint>(lda), b, static_cast<blasint>(ldb), beta, c, static_cast<blasint>(ldc));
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

} // namespace rerevurid
