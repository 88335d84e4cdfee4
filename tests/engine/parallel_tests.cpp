// The split of the engine's loops over the cores: every index exactly once, in contiguous
// blocks no smaller than asked that do not depend on the thread count, workers numbered below the
// limit, and a loop started inside a block (where the team is busy) still covering its whole
// range. The same cases also run in a process whose OpenMP runtime grants fewer threads than
// asked (tests/engine/CMakeLists.txt): every block must still run.
#include "demucs/parallel.hpp"
#include "tests/engine/support/blas_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace rerevurid;

struct split_case {
    long n, grain, max_workers;
    long expected_blocks;
};

// The blocks (begin, end) a loop ran on `threads` threads, each index checked to run once.
std::set<std::pair<long, long>> run_blocks(const split_case& c, int threads)
{
    const ScopedBlasThreads team(threads);
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(c.n));
    std::mutex mutex;
    std::set<std::pair<long, long>> blocks;
    for_each_numbered_block(c.n, c.grain, c.max_workers, [&](int worker, long begin, long end) {
        for (long i = begin; i < end; ++i)
            ++visits[static_cast<std::size_t>(i)];
        EXPECT_GE(worker, 0);
        EXPECT_LT(worker, std::max(1L, c.max_workers));
        const std::lock_guard lock(mutex);
        blocks.emplace(begin, end);
    });
    for (long i = 0; i < c.n; ++i)
        EXPECT_EQ(visits[static_cast<std::size_t>(i)], 1) << "index " << i << " on " << threads << " threads";
    return blocks;
}

class BlockSplit : public ::testing::TestWithParam<split_case> {};

// The cut is the same on any number of threads (blocks of one or of several workers, more blocks
// than threads or fewer), so per-block sums come out the same anywhere.
TEST_P(BlockSplit, CoversEveryIndexOnceInTheSameBlocksOnAnyThreadCount)
{
    const split_case& c = GetParam();
    const std::set<std::pair<long, long>> one = run_blocks(c, 1);
    EXPECT_EQ(long(one.size()), c.expected_blocks);
    EXPECT_EQ(block_count(c.n, c.grain), c.expected_blocks);
    for (const auto& [begin, end] : one)
        EXPECT_TRUE(c.expected_blocks == 1 || end - begin >= c.grain) << begin << ".." << end;
    for (const int threads : {3, 4, 8})
        EXPECT_EQ(run_blocks(c, threads), one) << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BlockSplit,
    ::testing::Values(split_case{0, 1, 8, 0}, split_case{1, 1, 8, 1}, split_case{7, 1, 8, 7},
                      split_case{1000, 1, 8, most_blocks}, split_case{1000, 300, 8, 3}, split_case{1000, 2000, 8, 1},
                      split_case{1000, 1, 2, most_blocks}, split_case{1000, 1, 1, most_blocks},
                      split_case{1001, 10, 8, most_blocks}, split_case{100, 30, 8, 3}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(BlockSplit, LoopInsideABlockRunsItsWholeRange)
{
    const ScopedBlasThreads threads(4);
    std::atomic<long> inner_indices{0};
    for_each_block(4, 1, [&](long begin, long end) {
        for (long b = begin; b < end; ++b)
            for_each_block(100, 1, [&](long i0, long i1) { inner_indices += i1 - i0; });
    });
    EXPECT_EQ(inner_indices, 400);
}

TEST(BlockSplit, AFailedAllocationInABlockReachesTheCaller)
{
    const ScopedBlasThreads threads(4);
    std::atomic<int> finished{0};
    EXPECT_THROW(for_each_block(4, 1,
                                [&](long begin, long) {
                                    if (begin == 0)
                                        throw std::bad_alloc();
                                    ++finished;
                                }),
                 std::bad_alloc);
    EXPECT_EQ(finished, 3);  // the other blocks still ran to their end
}

} // namespace

// The program starts itself again to set the team's spin count; the process must keep its own name
// (what a system monitor lists), and the second start must go on rather than start again.
TEST(TeamWait, StartsAgainOnceUnderItsOwnName)
{
    if (const char* report = std::getenv("RIMSHADE_TEAM_WAIT_REPORT")) {
        std::ifstream cmdline("/proc/self/cmdline");
        std::vector<std::string> words;
        for (std::string word; std::getline(cmdline, word, '\0');)
            words.push_back(word);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        rerevurid::choose_team_wait(argv.data());  // returns only in the started-again process
        std::string name;
        std::getline(std::ifstream("/proc/self/comm"), name);
        std::ofstream(report) << name << ' ' << std::getenv("GOMP_SPINCOUNT") << '\n';
        return;
    }
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path report = testing::TempDir() + "team_wait_report.txt";
    std::filesystem::remove(report);
    const std::string command = "env -u GOMP_SPINCOUNT -u OMP_WAIT_POLICY RIMSHADE_TEAM_WAIT_REPORT='" +
                                report.string() + "' '" + self.string() +
                                "' --gtest_filter=TeamWait.StartsAgainOnceUnderItsOwnName >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string name, spin;
    std::ifstream(report) >> name >> spin;
    EXPECT_EQ(name, self.filename().string().substr(0, 15)) << "the kernel keeps 15 characters of a name";
    EXPECT_EQ(spin, "1000");
}
