#include "demucs/parallel.hpp"

#include <algorithm>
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
    // Always the whole team, as BLAS asks for it: a team of another size makes the OpenMP
    // runtime end the surplus threads and start them again at the next product.
#pragma omp parallel num_threads(threads)
    {
        const int b = omp_get_thread_num();
        if (b < blocks)
            body(b, n * b / blocks, n * (b + 1) / blocks);
    }
}

void for_each_block(long n, long grain, const std::function<void(long, long)>& body)
{
    for_each_numbered_block(n, grain, n, [&](int, long begin, long end) { body(begin, end); });
}

} // namespace rerevurid
