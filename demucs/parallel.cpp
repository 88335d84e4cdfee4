#include "demucs/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace rerevurid {

namespace {

// Blocks this thread is running, one inside another: a loop or product started inside a block
// runs there whole, whether the block runs on the team or inline on one thread.
thread_local int block_depth = 0;

struct in_block {
    in_block() { ++block_depth; }
    ~in_block() { --block_depth; }
    in_block(const in_block&) = delete;
    in_block& operator=(const in_block&) = delete;
};

// The nice value of background work: the engine's threads get about a tenth of a core that an
// interface or audio thread (nice 0) also wants, and all of a core nobody else wants.
constexpr int background_nice = 10;

// SCHED_BATCH: a background thread that wakes up never preempts a running thread, and the nice
// value weighs it below interactive threads. Only ever lowers: an unprivileged thread could not
// take it back, and a user who started the program nicer keeps that.
void lower_this_thread()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const sched_param parameters{};
    sched_setscheduler(0, SCHED_BATCH, &parameters);  // pid 0: this thread only
    const id_t self = id_t(gettid());
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && nice_now < background_nice)
        setpriority(PRIO_PROCESS, self, background_nice);
}

} // namespace

int engine_threads() { return std::max(1, std::min(omp_get_max_threads(), omp_get_thread_limit())); }

bool inside_block() { return block_depth > 0; }

// The runtime's default spins an idle thread for milliseconds between two loops. On a machine
// where other programs want the cores, those spins take the time from them and from the engine's
// own threads that still hold a block: a segment on a loaded machine took 108-112 s with the
// default and 13-22 s with a short spin (CPU time 43 s against 7-8 s). A short spin still
// catches the next loop when the loops follow each other closely.
void choose_team_wait(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr)
        return;
    if (setenv("GOMP_SPINCOUNT", "1000", 0) != 0)  // also tells the program started again to go on
        return;
    // Started again by its own path, not as "/proc/self/exe": the process takes its name from the
    // file it runs, and a drummer's system monitor should list "Rimshade", not "exe".
    std::error_code unreadable;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unreadable);
    if (!unreadable && std::filesystem::exists(self, unreadable))
        execv(self.c_str(), argv);
    execv("/proc/self/exe", argv);  // the file was replaced or removed since it started
}

void compute_in_background()
{
    lower_this_thread();
    // A team this thread starts asks for what the runtime grants (OpenBLAS's products wait for
    // every thread they asked for) and is not shrunk behind its back.
    omp_set_dynamic(0);
    omp_set_num_threads(engine_threads());
}

void on_this_thread_alone(const std::function<void()>& work)
{
    if (omp_in_parallel()) {  // BLAS runs on one thread inside a team's region by itself
        work();
        return;
    }
    // Outside a region, BLAS starts a team of omp_get_max_threads() (this thread's own setting).
    struct restore_team {
        int threads = omp_get_max_threads();
        ~restore_team() { omp_set_num_threads(threads); }
    } const restore;
    omp_set_num_threads(1);
    work();
}

long block_count(long n, long grain)
{
    return n <= 0 ? 0 : std::clamp(n / std::max(grain, 1L), 1L, most_blocks);
}

void for_each_numbered_block(long n, long grain, long max_workers, const std::function<void(int, long, long)>& body)
{
    const long blocks = block_count(n, grain);
    if (blocks == 0)
        return;
    // Inside a block already (a nested call) the team is busy: the blocks run here, in order. So
    // do those of a loop with one block or one worker.
    const int threads = inside_block() || omp_in_parallel() ? 1 : engine_threads();
    if (blocks == 1 || threads == 1 || max_workers <= 1) {
        const in_block inline_blocks;
        for (long b = 0; b < blocks; ++b)
            body(0, n * b / blocks, n * (b + 1) / blocks);
        return;
    }
    // Each thread takes the next block not yet taken until none is left: a thread that loses its
    // core to another program holds up one block, not a share fixed in advance, and the caller's
    // thread (always in the team) runs every block left when the runtime grants fewer threads
    // than asked.
    std::atomic<long> next{0};
    // An exception must not leave a parallel region (the runtime would end the program): the
    // first one thrown (a failed allocation) is kept and thrown again on the caller's thread.
    std::exception_ptr failure;
    std::once_flag keep_first;
    // Always the whole team, as BLAS asks for it: a team of another size makes the OpenMP
    // runtime end the surplus threads and start them again at the next product.
#pragma omp parallel num_threads(threads)
    {
        lower_this_thread();
        const int worker = omp_get_thread_num();
        const in_block team_blocks;
        if (worker < max_workers)
            for (long b = next.fetch_add(1, std::memory_order_relaxed); b < blocks;
                 b = next.fetch_add(1, std::memory_order_relaxed)) {
                try {
                    body(worker, n * b / blocks, n * (b + 1) / blocks);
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
    for_each_numbered_block(n, grain, engine_threads(), [&](int, long begin, long end) { body(begin, end); });
}

} // namespace rerevurid
