// Spreads the engine's elementwise passes (softmax, norms, activations, transforms) over the
// cores that BLAS uses for the matrix products. Between two products a segment otherwise spends
// more time in those passes on one core than in all of its products on eight; split across the
// same cores, a segment's wall time follows its products.
//
// The work runs on the OpenMP team, so the caller's thread takes part and the call returns only
// when every block is done: reports, allocations and results stay on the caller's thread, as
// with a BLAS call. Blocks are contiguous and each index is computed exactly as a single-threaded
// loop computes it, so the values do not depend on the thread count nor on which thread ran what.
#pragma once

#include <algorithm>
#include <functional>

namespace rerevurid {

// Threads the engine computes with: the OpenMP team's size (OMP_NUM_THREADS, or every core the
// process may run on, within OMP_THREAD_LIMIT), so one thread means the whole separation runs on
// one core.
int engine_threads();

// Whether the calling thread runs a block of for_each_block (on the team or inline): work started
// there runs on this thread alone.
bool inside_block();

// Makes the calling thread one that computes in the background, for as long as it lives: it
// runs below the priority of the interface's and the player's threads (a nicer scheduling
// class, never raised back), and the OpenMP teams it starts (its own loops and BLAS products)
// ask only for threads the runtime will grant, so none waits for a thread that never comes.
// The engine's team threads take on the same priority when they first run a block. Called by
// the separation's entry point and by the transcription's threads.
void compute_in_background();

// Chooses how long the engine's idle threads spin before they sleep, for a program that runs the
// engine: called first thing in main. The OpenMP runtime reads its settings once, as the program
// loads, so when the user has set neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT this sets a short
// spin and starts the program again in place (same process, same arguments); when that cannot
// be done the program goes on with the runtime's default.
void choose_team_wait(char** argv);

// Runs work with OpenMP, and so BLAS, on the calling thread alone.
void on_this_thread_alone(const std::function<void()>& work);

// How many blocks a loop of n indices is cut into: as many as hold `grain` indices, at most
// most_blocks. The cut depends on n and grain alone, never on the thread count or on which thread
// is free, so every block, and every sum a caller keeps per block and adds in block order, comes
// out the same on any machine under any load.
constexpr long most_blocks = 64;
long block_count(long n, long grain);

// Calls body(begin, end) for each of block_count(n, grain) contiguous blocks covering [0, n), in
// equal shares. Blocks are handed to the team's threads as they become free (several per
// thread), and every block runs whatever team the runtime grants. Blocks may run at the same
// time: body must only write what its own indices own. On one thread, or inside a block, the
// blocks run inline in order. An exception from a block is thrown again
// here once every block has ended.
void for_each_block(long n, long grain, const std::function<void(long, long)>& body);

// The same, also telling each block the number of the worker that runs it, below max_workers:
// blocks that need scratch memory use it to pick theirs, of max_workers sets (blocks of one
// worker run one after another). At most max_workers threads take part.
void for_each_numbered_block(long n, long grain, long max_workers,
                             const std::function<void(int, long, long)>& body);

// The grain for indices that each cover `floats` values: blocks of about 64 KB at least, so a
// block's work outweighs waking a thread for it.
inline long grain_for(long floats) { return std::max(1L, 16384 / std::max(floats, 1L)); }

} // namespace rerevurid
