#include "demucs/parallel.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <omp.h>

namespace rerevurid {

int engine_threads() { return std::max(1, omp_get_max_threads()); }

void for_each_numbered_block(long n, long grain, long max_blocks, const std::function<void(int, long, long)>& body)
{
    if (n <= 0)
        return;
    // Inside a block already (a nested call) the team is busy: the whole range runs here.
    const int threads = omp_in_parallel() ? 1 : engine_threads();
    const long blocks = std::clamp(n / std::max(grain, 1L), 1L, std::max(1L, std::min(long(threads), max_blocks)));
    if (blocks == 1) {
        body(0, 0, n);
        return;
    }
    // An exception must not leave a parallel region (the runtime would end the program): the
    // first one thrown (a failed allocation) is kept and thrown again on the caller's thread.
    std::exception_ptr failure;
    std::once_flag keep_first;
    // Always the whole team, as BLAS asks for it: a team of another size makes the OpenMP
    // runtime end the surplus threads and start them again at the next product.
#pragma omp parallel num_threads(threads)
    {
        const int b = omp_get_thread_num();
        if (b < blocks) {
            try {
                body(b, n * b / blocks, n * (b + 1) / blocks);
            } catch (...) {
                std::call_once(keep_first, [&] { failure = std::current_exception(); });
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void for_each_block(long n, long grain, const std::function<void(long, long)>& body)
{
    for_each_numbered_block(n, grain, n, [&](int, long begin, long end) { body(begin, end); });
}

} // namespace rerevurid
