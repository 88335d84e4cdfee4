// Spreads the engine's elementwise passes (softmax, norms, activations, transforms) over the
// cores that BLAS uses for the matrix products. Between two products a segment otherwise spends
// more time in those passes on one core than in all of its products on eight; split across the
// same cores, a segment's wall time follows its products.
//
// The work runs on the OpenMP team, so the caller's thread takes part and the call returns only
// when every block is done: reports, allocations and results stay on the caller's thread, as
// with a BLAS call. Blocks are contiguous and each index is computed exactly as a single-threaded
// loop computes it, so the values do not depend on the thread count.
#pragma once

#include <algorithm>
#include <functional>

namespace rerevurid {

// Threads the engine computes with: the OpenMP team's size, which BLAS follows too
// (OMP_NUM_THREADS, or every core the process may run on), so one thread means the whole
// separation runs on one core.
int engine_threads();

// Calls body(begin, end) for contiguous blocks covering [0, n), at most one block per thread and
// each at least `grain` indices long (fewer blocks when n is small; one block runs inline).
// Blocks may run at the same time: body must only write what its own indices own. An exception
// from a block is thrown again here once every block has ended.
void for_each_block(long n, long grain, const std::function<void(long, long)>& body);

// The same, also telling each block its number, below max_blocks: blocks that need scratch
// memory of their own use it to pick theirs, of max_blocks sets.
void for_each_numbered_block(long n, long grain, long max_blocks, const std::function<void(int, long, long)>& body);

// The grain for indices that each cover `floats` values: blocks of about 64 KB at least, so a
// block's work outweighs waking a thread for it.
inline long grain_for(long floats) { return std::max(1L, 16384 / std::max(floats, 1L)); }

} // namespace rerevurid
