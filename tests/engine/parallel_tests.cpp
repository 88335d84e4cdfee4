// The split of the engine's loops over the cores: every index exactly once, in contiguous
// blocks no smaller than asked, numbered below the limit, and a loop started inside a block
// (where the team is busy) still covering its whole range.
#include "demucs/parallel.hpp"
#include "tests/engine/support/blas_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace rerevurid;

struct split_case {
    long n, grain, max_blocks;
    int threads;
    long expected_blocks;
};

class BlockSplit : public ::testing::TestWithParam<split_case> {};

TEST_P(BlockSplit, CoversEveryIndexOnceInNumberedContiguousBlocks)
{
    const split_case& c = GetParam();
    const ScopedBlasThreads threads(c.threads);
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(c.n));
    std::mutex mutex;
    std::set<std::tuple<long, long, int>> blocks;  // begin, end, number
    for_each_numbered_block(c.n, c.grain, c.max_blocks, [&](int number, long begin, long end) {
        for (long i = begin; i < end; ++i)
            ++visits[static_cast<std::size_t>(i)];
        const std::lock_guard lock(mutex);
        blocks.emplace(begin, end, number);
    });
    for (long i = 0; i < c.n; ++i)
        ASSERT_EQ(visits[static_cast<std::size_t>(i)], 1) << "index " << i;
    EXPECT_EQ(long(blocks.size()), c.expected_blocks);
    std::set<int> numbers;
    for (const auto& [begin, end, number] : blocks) {
        EXPECT_TRUE(c.expected_blocks == 1 || end - begin >= c.grain) << begin << ".." << end;
        EXPECT_LT(number, c.expected_blocks);
        numbers.insert(number);
    }
    EXPECT_EQ(long(numbers.size()), c.expected_blocks) << "block numbers repeat";
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BlockSplit,
    ::testing::Values(split_case{0, 1, 8, 4, 0}, split_case{1, 1, 8, 4, 1}, split_case{7, 1, 8, 4, 4},
                      split_case{1000, 1, 8, 4, 4}, split_case{1000, 300, 8, 4, 3}, split_case{1000, 2000, 8, 4, 1},
                      split_case{1000, 1, 2, 4, 2}, split_case{1000, 1, 8, 1, 1}, split_case{1001, 10, 8, 3, 3}),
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
