// The v3 network's forward pass on generated full-size weights, and its apply loop, with an
// identity stand-in for the pass and with the real one.
#include "demucs/segment_buffers.hpp"
#include "demucs/v3_inference.hpp"
#include "tests/engine/support/blas_threads.h"
#include "tests/engine/support/weights_writer.h"
#include "tests/engine/v3_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace rerevurid_v3;
using rerevurid::stft_buffers;
using namespace rimshade::testing;

// Written and loaded once: 160 MB on disk, 319 MB in memory.
const demucs_v3_model& model()
{
    // Built on the first call and shared by the tests that follow, which get it as const because a
    // change would carry over into them.
    static const std::unique_ptr<demucs_v3_model> m = [] {
        // The process id keeps test processes running side by side from overwriting each other's
        // file.
        const fs::path path = fs::temp_directory_path() / ("rimshade-v3-forward-" + std::to_string(::getpid()) + ".bin");
        writeTestWeights(path.string(), TestNetwork::v3, 11);
        auto loaded = std::make_unique<demucs_v3_model>();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = load_demucs_v3_model(path.string(), loaded.get());
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        // The file is removed before the result is looked at, so it goes away after a failed load
        // as well.
        fs::remove(path);
        // An ASSERT would not compile here, since it returns without a value and the lambda must
        // return the model.
        EXPECT_TRUE(ok);
        return loaded;
    }();
    return *m;
}

// One call of the progress callback.
struct Report {
    float fraction;
    std::string text;
};

// The buffers and the transform state of one forward pass, reusable for several runs. The order of
// the members matters: stft reads buffers->padded_length while it is being initialised, so buffers
// must be declared before it.
struct Pass {
    std::unique_ptr<demucs_v3_segment_buffers> buffers = std::make_unique<demucs_v3_segment_buffers>(2, 343980, 4);
    std::unique_ptr<stft_buffers> stft = std::make_unique<stft_buffers>(buffers->padded_length);
    std::vector<Report> reports;

    // Runs the pass over one segment, whose mix must have the 343980 frames the buffers were made
    // for. Reports start afresh on each call, but the buffers keep what the previous run left, so
    // a second run also shows whether the pass depends on stale contents.
    void run(const Eigen::MatrixXf& mix, float current, float increment)
    {
        reports.clear();
        buffers->mix = mix;
        model_v3_inference(model(), *buffers, *stft,
                           [&](float f, const std::string& text) { reports.push_back({f, text}); }, current, increment);
    }
};

// The same frame count and seed give the same song, which lets a test repeat a run.
Eigen::MatrixXf noise(long frames, unsigned seed)
{
    Eigen::MatrixXf m(2, frames);
    fillUniform(m, seed, 0.5f);
    return m;
}

// The first 28 reports in order, each as a step number out of 22 and its text. Preparatory steps
// share number 0, and the frequency embedding shares 2 with the encoder it follows.
std::vector<std::pair<int, std::string>> expectedSteps()
{
    std::vector<std::pair<int, std::string>> steps = {
        {0, "3., apply_model mix shape: (2, 343980)"}, {0, "buffers.z: 2, 2049, 336"},
        {0, "buffers.x: 4, 2048, 336"}, {0, "Freq branch: normalized"}, {0, "Time branch: normalized"},
        {1, "Time encoder 0"}, {2, "Freq encoder 0"}, {2, "Freq branch: applied frequency embedding"}};
    // Time goes before frequency: level 1 has steps 3 and 4, level 4 has 9 and 10.
    for (int level = 1; level < 5; ++level) {
        steps.push_back({2 * level + 1, "Time encoder " + std::to_string(level)});
        steps.push_back({2 * level + 2, "Freq encoder " + std::to_string(level)});
    }
    steps.insert(steps.end(), {{11, "Shared encoder 5"}, {12, "Shared decoder 0"}, {13, "Freq decoder 1"},
                               {14, "Time decoder 1"}});
    // From here frequency goes before time, continuing at 15 and 16 for level 2 and ending at 21
    // and 22 for level 5.
    for (int level = 2; level < 6; ++level) {
        steps.push_back({11 + 2 * level, "Freq decoder " + std::to_string(level)});
        steps.push_back({12 + 2 * level, "Time decoder " + std::to_string(level)});
    }
    return steps;
}

TEST(V3ForwardPass, ReportsEveryStepAndFillsEveryBufferWithFiniteValues)
{
    Pass pass;
    const Eigen::MatrixXf mix = noise(343980, 1);
    // The first range shows that progress is mapped into the caller's window, 0.25 to 0.75; the
    // second covers the whole scale.
    for (const auto& [current, increment] : {std::pair{0.25f, 0.5f}, std::pair{0.0f, 1.0f}}) {
        pass.run(mix, current, increment);
        const auto steps = expectedSteps();
        // The 28 listed steps and five closing reports. Stopping here on a mismatch keeps the
        // indexing below in bounds.
        ASSERT_EQ(pass.reports.size(), 33u);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(pass.reports[i].text, steps[i].second) << i;
            // Compared exactly, so the expression must multiply before it divides; another order
            // could round differently. Step 11 in the first range gives 0.25 + 5.5 / 22 = 0.5.
            EXPECT_EQ(pass.reports[i].fraction, current + (float(steps[i].first) * increment) / 22.0f) << i;
        }
        EXPECT_EQ(pass.reports[28].text, "Mask + istft");
        for (std::size_t i = 28; i < 33; ++i)
            EXPECT_EQ(pass.reports[i].fraction, current + increment) << i;
        for (std::size_t i = 29; i < 33; ++i)
            EXPECT_EQ(pass.reports[i].text, "mix: 2, 343980");
        // Report 27 is the last decoder's, step 22 of 22, so from there on the fraction must be
        // exactly 1 and not a rounded neighbour.
        if (current == 0.0f) {
            for (std::size_t i = 27; i < 33; ++i)
                EXPECT_EQ(pass.reports[i].fraction, 1.0f) << i;
        }
    }

    // Looks at what the second of the two runs left behind.
    const demucs_v3_segment_buffers& b = *pass.buffers;
    // Refers to the tensors instead of copying them. Each time encoder divides the length by 4 and
    // rounds up: 343980, 85995, 21499, 5375, 1344, 336. The frequency side goes from 2048 bins to
    // 512, 128, 32 and 8.
    const struct {
        const char* name;
        const rerevurid::tensor3d& t;
        std::array<long, 3> dims;
    } shapes[] = {
        {"x", b.x, {4, 2048, 336}},           {"x_0", b.x_0, {48, 512, 336}},
        {"x_1", b.x_1, {96, 128, 336}},       {"x_2", b.x_2, {192, 32, 336}},
        {"x_3", b.x_3, {384, 8, 336}},        {"x_4", b.x_4, {1, 768, 336}},
        {"x_shared_5", b.x_shared_5, {1, 1536, 168}}, {"x_out", b.x_out, {16, 2048, 336}},
        {"xt", b.xt, {1, 2, 343980}},         {"xt_0", b.xt_0, {1, 48, 85995}},
        {"xt_1", b.xt_1, {1, 96, 21499}},     {"xt_2", b.xt_2, {1, 192, 5375}},
        {"xt_3", b.xt_3, {1, 384, 1344}},     {"xt_4", b.xt_4, {1, 768, 336}},
        {"xt_out", b.xt_out, {1, 8, 343980}}, {"saved_0", b.saved_0, {48, 512, 336}},
        {"saved_4", b.saved_4, {768, 1, 336}}, {"saved_t_3", b.saved_t_3, {1, 384, 1344}},
        {"targets_out", b.targets_out, {4, 2, 343980}},
    };
    for (const auto& s : shapes) {
        EXPECT_EQ(s.t.dimensions(), s.dims) << s.name;
        // ASSERT ends the test at the first bad value; a spreading NaN would otherwise print a
        // failure for every element.
        for (long i = 0; i < s.t.size(); ++i)
            ASSERT_TRUE(std::isfinite(s.t.data()[i])) << s.name << " " << i;
    }
    // Zeros would pass the finiteness check, so the output must also contain something. The sum is
    // kept in double because it runs over millions of small squares.
    double energy = 0.0;
    for (long i = 0; i < b.targets_out.size(); ++i)
        energy += double(b.targets_out.data()[i]) * b.targets_out.data()[i];
    EXPECT_GT(energy, 0.0);
}

TEST(V3ForwardPass, TwoCallsGiveTheSameBitsTheSecondOnOneThread)
{
    Pass pass;
    const Eigen::MatrixXf mix = noise(343980, 2);
    pass.run(mix, 0.0f, 1.0f);
    // A copy, because the second run overwrites targets_out.
    const rerevurid::tensor3d first = pass.buffers->targets_out;
    {
        // The inner block destroys the thread limit before the comparison. Work split differently
        // between threads could add in another order and round differently, which equal bits rule
        // out.
        ScopedBlasThreads one(1);
        pass.run(mix, 0.0f, 1.0f);
    }
    EXPECT_TRUE(sameBits(first, pass.buffers->targets_out));
}

// Zero deviations make the network's input zeros and every output is scaled by them: the
// sources come out exactly 0. The inverse transform sees zeros in the last bin and in the two
// frames dropped at each end.
TEST(V3ForwardPass, SilenceGivesExactZerosAndTheInverseTransformItsZeroBinAndFrames)
{
    Pass pass;
    pass.run(Eigen::MatrixXf::Zero(2, 343980), 0.0f, 1.0f);
    for (long i = 0; i < pass.buffers->targets_out.size(); ++i)
        ASSERT_EQ(pass.buffers->targets_out.data()[i], 0.0f) << i;

    // Noise replaces the silence, so that the zeros found below come from the pass and not from an
    // empty input.
    pass.run(noise(343980, 3), 0.0f, 1.0f);
    const auto& spectra = pass.stft->frame_spectra;  // the last source's, channel 1
    // The network's 336 frames plus two at each end.
    ASSERT_EQ(spectra.size(), 340u);
    // The network works on 2048 of the 2049 bins, so bin 2048 has no output to take and must be
    // zero in each frame.
    for (std::size_t f = 0; f < spectra.size(); ++f)
        EXPECT_EQ(spectra[f][2048], std::complex<float>{}) << f;
    for (std::size_t f : {0u, 1u, 338u, 339u})
        for (int k = 0; k < 2049; ++k)
            ASSERT_EQ(spectra[f][k], std::complex<float>{}) << f << " " << k;
    // A frame well inside the song has to hold something, or the zero checks above would also pass
    // on an untouched buffer.
    float largest = 0.0f;
    for (int k = 0; k < 2048; ++k)
        largest = std::max(largest, std::abs(spectra[100][k]));
    EXPECT_GT(largest, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Apply loop

struct LoopRun {
    // Sources, channels and frames, in Eigen's column-major layout (option 0).
    Eigen::Tensor<float, 3, 0, long> result;
    std::string console;
    std::vector<float> fractions;
};

// Runs the apply loop with a pass that returns its input as each of the four sources, so whatever
// the loop does to split and join the song must cancel out.
LoopRun runIdentity(const Eigen::MatrixXf& song, int offset)
{
    LoopRun run;
    // Reports twice per call, at the start and at the end of its progress window, which is where
    // the two fractions per chunk in the test below come from.
    const v3_segment_forward_fn identity = [](demucs_v3_segment_buffers& b, stft_buffers&, const progress_fn& progress,
                                              float current, float increment) {
        progress(current, "first");
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c)
                for (long n = 0; n < b.segment_samples; ++n)
                    b.targets_out(s, c, n) = b.mix(c, n);
        progress(current + increment, "last");
    };
    ::testing::internal::CaptureStdout();
    run.result = apply_split_model_v3(song, offset, identity, [&](float f, const std::string&) { run.fractions.push_back(f); });
    run.console = ::testing::internal::GetCapturedStdout();
    return run;
}

TEST(V3ApplyLoop, IdentityPassGivesTheSongBackWithTheChunkLinesAndProgress)
{
    // Chunks are pairs of start and length in the shifted song. An empty list means they are
    // computed in the loop, for the song too long to write out.
    const struct {
        const char* meaning;
        long frames;
        int offset;
        std::vector<std::pair<long, long>> chunks;
    } table[] = {
        {"one frame", 1, 0, {{0, 22051}}},
        {"shifted length 257985: one segment", 235935, 0, {{0, 257985}}},
        {"shifted length 257986: a second segment of one sample", 235936, 0, {{0, 257986}, {257985, 1}}},
        {"shifted length 343980: a full segment and 85995", 321930, 0, {{0, 343980}, {257985, 85995}}},
        {"343981 frames at offset 4033", 343981, 4033, {{0, 343980}, {257985, 104013}}},
        {"60 s at offset 22049", 2646000, 22049, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.meaning);
        std::vector<std::pair<long, long>> chunks = row.chunks;
        // The loop sees the song with 22050 extra frames less the offset. For 343981 frames at
        // offset 4033 that is 361998, so the second chunk has 361998 - 257985 = 104013.
        const long length = row.frames + 22050 - row.offset;
        // Chunks start every 257985 frames, three quarters of a segment, so a full one overlaps
        // the next by 85995. The 60 s song makes 2646001 frames and 11 chunks, the last one 66151
        // long.
        if (chunks.empty())
            for (long start = 0; start < length; start += 257985)
                chunks.push_back({start, std::min(length - start, 343980L)});
        const Eigen::MatrixXf song = noise(row.frames, unsigned(row.frames));
        const LoopRun run = runIdentity(song, row.offset);

        std::ostringstream console;
        console << "1., apply model w/ shift, offset: " << row.offset << "\n";
        for (const auto& [start, len] : chunks)
            console << "2., apply model w/ split, offset: " << start << ", chunk shape: (2, " << len << ")\n";
        EXPECT_EQ(run.console, console.str());

        ASSERT_EQ(run.result.dimensions(), (std::array<long, 3>{4, 2, row.frames}));
        // Collects the largest deviation first, so that a failure prints one number and not one
        // line per sample; the tolerance leaves room for float rounding.
        float worst = 0.0f;
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c)
                for (long n = 0; n < row.frames; ++n)
                    worst = std::max(worst, std::abs(run.result(s, c, n) - song(c, n)));
        EXPECT_LT(worst, 2e-6f);
        ASSERT_EQ(run.fractions.size(), 2 * chunks.size());
        EXPECT_EQ(run.fractions.front(), 0.0f);
        // Only near 1, since the windows of several chunks are added up in float; the start is
        // exactly 0.
        EXPECT_NEAR(run.fractions.back(), 1.0f, 1e-6f);
        EXPECT_TRUE(std::is_sorted(run.fractions.begin(), run.fractions.end()));
    }
}

// Songs whose deviation cannot divide pass through unscaled; every result is finite and has the
// song's length, and silence stays silence.
TEST(V3ApplyLoop, DegenerateSongsThroughTheNetworkStayFinite)
{
    const long n = 3000;
    Eigen::MatrixXf antiPhase = noise(n, 5);
    // The channels cancel, so their average is exactly zero although neither of them is silent.
    antiPhase.row(1) = -antiPhase.row(0);
    // The constant song has a level but no spread, and a single frame has no second value to
    // differ from. Only silence must come back as exact zeros.
    const struct {
        const char* meaning;
        Eigen::MatrixXf song;
        bool silent;
    } songs[] = {
        {"silence", Eigen::MatrixXf::Zero(2, n), true},
        {"constant", Eigen::MatrixXf::Constant(2, n, 0.3f), false},
        {"anti-phase", antiPhase, false},
        {"one frame", noise(1, 6), false},
    };
    // Loaded before the capture: loading captures the loader's own lines, and captures don't nest.
    const auto& network = model();
    for (const auto& s : songs) {
        SCOPED_TRACE(s.meaning);
        ::testing::internal::CaptureStdout();
        const auto result = demucs_v3_inference(network, s.song, [](float, const std::string&) {});
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(result.dimensions(), (std::array<long, 3>{4, 2, s.song.cols()}));
        for (long i = 0; i < result.size(); ++i) {
            ASSERT_TRUE(std::isfinite(result.data()[i])) << i;
            if (s.silent)
                ASSERT_EQ(result.data()[i], 0.0f) << i;
        }
    }
}

} // namespace
