// The whole-song apply loop with its forward pass replaced by stand-ins, so its cutting,
// cross-fading, shifting and normalising can be checked without a network.
#include "demucs/model_apply.hpp"
#include "demucs/segment_buffers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

namespace rerevurid {
namespace {

// The mean of 0.05 isn't zero, so a normalisation that isn't undone would show. Storage is column
// by column, which puts left and right of a frame side by side, the interleaved layout the
// pointer-based entry point is given.
Eigen::MatrixXf noise_song(long frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.05f, 0.3f);
    Eigen::MatrixXf song(2, frames);
    for (long i = 0; i < song.size(); ++i)
        song.data()[i] = noise(rng);
    return song;
}

struct recorded_run {
    Eigen::Tensor<float, 3, 0, long> result;
    std::string console;
    std::vector<float> fractions;
    std::vector<long> segment_lefts;  // zeros before each chunk inside its segment
};

// Every source gets the segment's own input back; reports the segment's first and last fraction.
recorded_run run_identity(const Eigen::MatrixXf& song, int sources, int offset)
{
    recorded_run run;
    // With the input copied to each source, whatever differs from the song at the end was caused
    // by the cutting, weighting or scaling around the forward pass.
    const segment_forward_fn identity = [&](demucs_segment_buffers& b, stft_buffers&, const progress_fn& progress,
                                            float current, float increment) {
        progress(current, "first");
        for (int s = 0; s < sources; ++s)
            for (int c = 0; c < 2; ++c)
                for (long n = 0; n < b.segment_samples; ++n)
                    b.targets(s, c, n) = b.mix(c, n);
        // Counts leading columns that are zero on both sides. That covers the centring and the
        // shift's padding together, and for a silent song it runs to the full width.
        long zeros = 0;
        while (zeros < b.mix.cols() && b.mix(0, zeros) == 0.0f && b.mix(1, zeros) == 0.0f)
            ++zeros;
        run.segment_lefts.push_back(zeros);
        progress(current + increment, "last");
    };
    // The loop prints its chunks to standard output. GoogleTest allows one capture at a time, so
    // it has to be collected before another run starts.
    testing::internal::CaptureStdout();
    run.result = apply_split_model(song, sources, offset, identity,
                                   [&](float f, const std::string&) { run.fractions.push_back(f); });
    run.console = testing::internal::GetCapturedStdout();
    return run;
}

// Rebuilds the printed lines character by character, so the table checks the start and length of
// the chunks through the console text alone.
std::string expected_console(int offset, const std::vector<std::pair<long, long>>& chunks)
{
    std::ostringstream out;
    out << "1., apply model w/ shift, offset: " << offset << "\n";
    for (const auto& [start, len] : chunks)
        out << "2., apply model w/ split, offset: " << start << ", chunk shape: (2, " << len << ")\n";
    return out.str();
}

// The shifted song is frames + 22050 - offset columns long and is cut every 257985 columns into
// pieces of at most 343980. For 600000 frames and offset 12345 that is 609705 columns: starts at
// 0, 257985 and 515970, with 609705 - 515970 = 93735 left for the last.
TEST(ApplyLoop, IdentityForwardGivesTheSongBack)
{
    struct row {
        const char* meaning;
        long frames;
        int offset;
        std::vector<std::pair<long, long>> chunks;  // (start, length) of each segment
    };
    const row table[] = {
        {"short song, no shift", 100, 0, {{0, 22150}}},
        {"short song, largest shift", 100, 22049, {{0, 101}}},
        {"exactly one stride, no shift", 235935, 0, {{0, 257985}}},
        {"one sample under a stride", 235935, 1, {{0, 257984}}},
        {"one sample over: second segment of one sample", 235936, 0, {{0, 257986}, {257985, 1}}},
        {"two full overlaps", 600000, 12345, {{0, 343980}, {257985, 343980}, {515970, 93735}}},
        {"a lone frame", 1, 7, {{0, 22044}}},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.meaning);
        const Eigen::MatrixXf song = noise_song(r.frames, unsigned(r.frames));
        const recorded_run run = run_identity(song, 4, r.offset);
        EXPECT_EQ(run.console, expected_console(r.offset, r.chunks));

        ASSERT_EQ(run.result.dimension(0), 4);
        ASSERT_EQ(run.result.dimension(1), 2);
        ASSERT_EQ(run.result.dimension(2), r.frames);
        float worst = 0.0f;
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c)
                for (long n = 0; n < r.frames; ++n)
                    worst = std::max(worst, std::abs(run.result(s, c, n) - song(c, n)));
        // Not exact, because normalising, weighting and their inverses each round in float.
        EXPECT_LT(worst, 2e-6f);

        // Each segment reports from its share's start to its end; the job runs from 0 to 1.
        const size_t segments = r.chunks.size();
        ASSERT_EQ(run.fractions.size(), 2 * segments);
        EXPECT_EQ(run.fractions.front(), 0.0f);
        EXPECT_NEAR(run.fractions.back(), 1.0f, 1e-6f);
        for (size_t k = 0; k < segments; ++k)
            EXPECT_NEAR(run.fractions[2 * k], float(k) / float(segments), 1e-6f);

        // A chunk shorter than a segment sits in its middle.
        const long first_len = r.chunks.front().second;
        // Integer division puts the odd column on the right: a chunk of 257985 leaves 85995 spare
        // columns, 42997 of them in front. Only rows without shift are checked.
        if (first_len < segment_samples && r.offset == 0)
            EXPECT_EQ(run.segment_lefts.front(), (segment_samples - first_len) / 2 + (22050 - r.offset));
    }
}

TEST(ApplyLoop, ShortChunkIsCentredInItsSegment)
{
    // 100 frames without shift: 22150 columns centred, 160915 zeros before them, of which the
    // last 22050 are the shift's padding in front of the song.
    const recorded_run run = run_identity(noise_song(100, 3), 6, 0);
    // 22150 columns fit in one segment, so there is a single entry to look at.
    ASSERT_EQ(run.segment_lefts.size(), 1u);
    EXPECT_EQ(run.segment_lefts[0], 160915 + 22050);
    EXPECT_EQ(run.result.dimension(0), 6);
}

TEST(ApplyLoop, OverlapIsTheWeightedMeanOfBothSegments)
{
    // Segment k answers k everywhere; a silent song keeps that scale (mean 0, deviation 1).
    const Eigen::MatrixXf silence = Eigen::MatrixXf::Zero(2, 400000);
    // The first segment answers 0 and the second 1, so a result value is directly the share of the
    // second segment in the mean.
    int segment = 0;
    const segment_forward_fn constant = [&](demucs_segment_buffers& b, stft_buffers&, const progress_fn&, float,
                                            float) {
        b.targets.setConstant(float(segment++));
    };
    testing::internal::CaptureStdout();
    const auto result = apply_split_model(silence, 4, 22050, constant, [](float, const std::string&) {});
    testing::internal::GetCapturedStdout();
    // At offset 22050 the shifted song is 400000 columns long. The second segment starts at
    // 257985, and a third would start at 515970, past the end.
    ASSERT_EQ(segment, 2);
    // Offset 22050 - 22050 = no lead: song column j is shifted column j.
    EXPECT_EQ(result(0, 0, 0), 0.0f);
    // The last column before the second segment starts, so nothing of it may have leaked in yet.
    EXPECT_EQ(result(3, 1, 257984), 0.0f);
    // At overlap column i the first segment weighs 85995 - i and the second i + 1, which always
    // add up to 85996. At i = 42997 that gives 42998 / 85996, exactly one half; i = 85994 is the
    // last shared column.
    for (long i : {0L, 1L, 42997L, 85994L}) {
        const float expected = float(i + 1) / 85996.0f;  // weight sum 85996/171990 across the overlap
        EXPECT_NEAR(result(0, 0, 257985 + i), expected, 1e-6f) << i;
    }
    // The first column past the first segment's end. With one contributor the weight cancels out,
    // so the value is exactly 1.
    EXPECT_EQ(result(2, 1, 343980), 1.0f);
    EXPECT_EQ(result(2, 1, 399999), 1.0f);
}

// What the entry point accumulates (the drums alone, straight into its output) is source 0 of the
// whole result, bit for bit, overlaps and shifts included.
TEST(ApplyLoop, DrumsAloneAreSourceZeroOfTheWholeResult)
{
    // Scale and offset differ by source, so picking or mixing in a wrong one changes the values.
    // The n % 7 term also ties them to the position inside the segment.
    const segment_forward_fn distinct = [](demucs_segment_buffers& b, stft_buffers&, const progress_fn&, float,
                                           float) {
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c)
                for (long n = 0; n < b.segment_samples; ++n)
                    b.targets(s, c, n) = b.mix(c, n) * float(s + 1) + 0.001f * float(s * (n % 7));
    };
    struct row { long frames; int offset; };
    for (const row r : {row{100, 0}, row{235936, 0}, row{600000, 12345}, row{1, 7}}) {
        SCOPED_TRACE(r.frames);
        const Eigen::MatrixXf song = noise_song(r.frames, unsigned(r.frames) + 1);
        testing::internal::CaptureStdout();
        const auto whole = apply_split_model(song, 4, r.offset, distinct, [](float, const std::string&) {});
        // Filled with -1 beforehand, so a frame the call failed to write would stand out instead
        // of passing as silence.
        std::vector<float> drums(size_t(2 * r.frames), -1.0f);
        apply_split_model_into(song.data(), r.frames, 4, 1, r.offset, distinct, [](float, const std::string&) {},
                               {}, drums.data());
        testing::internal::GetCapturedStdout();
        for (long n = 0; n < r.frames; ++n)
            for (int c = 0; c < 2; ++c) {
                const float a = whole(0, c, n), b = drums[size_t(2 * n + c)];
                // Compares bytes because == would accept 0 and -0 as equal, and the claim is
                // identity bit for bit.
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << n << " " << c;
            }
    }
}

// The third question answers yes, so two forward passes have run and the third never starts. The
// exception leaves the call instead of a partly filled output being returned as finished.
TEST(ApplyLoop, CancelIsAskedBeforeEachSegmentAndStopsTheLoop)
{
    const Eigen::MatrixXf song = noise_song(600000, 9);  // three segments
    int forwards = 0, asked = 0;
    const segment_forward_fn count = [&](demucs_segment_buffers&, stft_buffers&, const progress_fn&, float, float) {
        ++forwards;
    };
    std::vector<float> out(size_t(2 * song.cols()));
    testing::internal::CaptureStdout();
    EXPECT_THROW(apply_split_model_into(song.data(), song.cols(), 4, 1, 0, count, [](float, const std::string&) {},
                                        [&] { return ++asked == 3; }, out.data()),
                 separation_cancelled);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(forwards, 2);
}

TEST(ApplyLoop, SongStatisticsNeverDivideByZero)
{
    struct row { const char* meaning; Eigen::MatrixXf song; float mean; float std; };
    // Negating one side exactly makes the mean of the two channels zero in every frame, so the
    // deviation is zero although the song is loud.
    Eigen::MatrixXf anti_phase = noise_song(1000, 5);
    anti_phase.row(1) = -anti_phase.row(0);
    Eigen::MatrixXf ramp(2, 3);
    ramp << 1, 2, 3, 1, 2, 3;
    const row table[] = {
        {"silence", Eigen::MatrixXf::Zero(2, 5000), 0.0f, 1.0f},
        {"constant offset", Eigen::MatrixXf::Constant(2, 5000, 0.25f), 0.25f, 1.0f},
        {"exact anti-phase", anti_phase, 0.0f, 1.0f},
        {"a lone frame", Eigen::MatrixXf::Constant(2, 1, 0.5f), 0.5f, 1.0f},
        {"a ramp: N - 1 divisor", ramp, 2.0f, 1.0f},
    };
    for (const auto& r : table) {
        // A deviation that is zero, or undefined as for one frame where N - 1 is 0, is replaced by
        // 1. Dividing by it then leaves the samples finite.
        const song_statistics stats = channel_mean_statistics(r.song);
        EXPECT_NEAR(stats.mean, r.mean, 1e-6f) << r.meaning;
        EXPECT_EQ(stats.std, r.std) << r.meaning;
    }
    // The ramp's deviation is 1, the same as the fallback, so it can't tell the two apart. Here
    // the squares sum to 5, and the root of 5 / 3 is 1.29099; dividing by N would give 1.118.
    Eigen::MatrixXf loud(2, 4);
    loud << 1, 2, 3, 4, 1, 2, 3, 4;
    EXPECT_NEAR(channel_mean_statistics(loud).std, 1.2909944f, 1e-6f);
}

// Without the replacement deviation this would be 0 / 0, and the NaN would spread through every
// source.
TEST(ApplyLoop, SilenceSeparatesToSilence)
{
    const Eigen::MatrixXf silence = Eigen::MatrixXf::Zero(2, 5000);
    const recorded_run run = run_identity(silence, 4, 100);
    for (long i = 0; i < run.result.size(); ++i)
        ASSERT_EQ(run.result.data()[i], 0.0f);
}

TEST(ApplyLoop, SymmetricZeroPadding)
{
    Eigen::MatrixXf input(2, 3);
    input << 1, 2, 3, 4, 5, 6;
    // The nines stand for old contents: the padding has to be written as zeros, not assumed to be
    // zero already.
    Eigen::MatrixXf output = Eigen::MatrixXf::Constant(2, 8, 9.0f);
    // An odd total of 5 splits into 5 / 2 = 2 columns on the left and the remaining 3 on the
    // right, filling the 3 + 5 = 8 columns of the output.
    const auto [left, right] = symmetric_zero_padding(output, input, 5);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 3);
    Eigen::MatrixXf expected(2, 8);
    expected << 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 6, 0, 0, 0;
    EXPECT_EQ(output, expected);
}

} // namespace
} // namespace rerevurid
