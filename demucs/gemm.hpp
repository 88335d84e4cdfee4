// The engine's large matrix products, handed straight to BLAS. Eigen's product assignment first
// zero-fills its destination and then accumulates into it, a full extra pass over every output;
// this writes each output once. Column-major operands; the caller's thread (BLAS may use its pool).
#pragma once

namespace rerevurid {

// c (m × n, leading dimension ldc) = scale · op(a) · op(b), where op(a) is m × k and op(b) is
// k × n; a transposed operand is read as the transpose of its stored (k × m or n × k) matrix.
void gemm_into(bool transpose_a, bool transpose_b, long m, long n, long k, const float* a, long lda, const float* b,
               long ldb, float* c, long ldc, float scale = 1.0f);

// c += op(a) · op(b), same operands: sums taken in several products (one per kernel tap, say)
// accumulate in place instead of through a temporary, and a bias written into c beforehand is
// added without another pass over the output.
void gemm_add_into(bool transpose_a, bool transpose_b, long m, long n, long k, const float* a, long lda,
                   const float* b, long ldb, float* c, long ldc);

// Multiply-adds (m · n · k each) of every product made through the two functions above, on all
// threads, since count_gemm_multiply_adds() turned the count on (0 without it): a benchmark
// divides a step's share by the step's time to see how close each step comes to the rate of the
// large products.
void count_gemm_multiply_adds();
long long gemm_multiply_adds();

} // namespace rerevurid
