// Sets the engine's thread count (BLAS's, which the engine's own parallel loops follow) for one
// scope, so a test can compute the same thing on one thread and on several and compare the bits.
#pragma once

#include <cblas.h>

class ScopedBlasThreads {
public:
    explicit ScopedBlasThreads(int threads) : previous_(openblas_get_num_threads()) { openblas_set_num_threads(threads); }
    ~ScopedBlasThreads() { openblas_set_num_threads(previous_); }
    ScopedBlasThreads(const ScopedBlasThreads&) = delete;
    ScopedBlasThreads& operator=(const ScopedBlasThreads&) = delete;

private:
    int previous_;
};
