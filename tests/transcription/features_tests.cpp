/*
 * Checks the two numeric stages that drum transcription rests on: turning samples into magnitude
 * frames, and running a model over a long feature sequence in overlapping windows. The spectrogram
 * tests compare stft with transforms small or regular enough to work out by hand. The window tests
 * feed runChunked a sequence whose rows name their own frame, and a probe model echoes what it
 * saw, so a misplaced row shows up as a wrong number. The probe's log records loads and
 * predictions, which also shows where a stop flag ends a run.
 */
#include "Audio/DrumTranscriber.h"
#include "ProbeModels.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>

using namespace DrumTranscriber;

namespace {

std::vector<float> ones(size_t n) { return std::vector<float>(n, 1.0f); }

std::vector<float> ramp(size_t n)
{
    std::vector<float> values(n);
    std::iota(values.begin(), values.end(), 0.0f);
    return values;
}

}  // namespace

TEST(Stft, FrameAndBinCounts)
{
    struct Case { const char* meaning; size_t samples; int nFFT; int hop; bool reflect; bool keepNyquist; int64_t frames; int bins; };
    // Frames come to 1 + samples / hop, rounded down, and bins to nFFT / 2, plus one if the
    // Nyquist bin is kept: 1000 samples at hop 441 give 1 + 2 = 3 frames of 513 bins. An unusable
    // size or hop gives an empty result of 0 frames and 0 bins.
    const std::vector<Case> cases = {
        {"beat features: mirrored borders, Nyquist kept", 1000, 1024, 441, true, true, 3, 513},
        {"signal shorter than the padding", 300, 1024, 441, true, true, 1, 513},
        {"hit features: no Nyquist bin", 44100, 2048, 441, false, false, 101, 1024},
        {"no samples still gives one frame", 0, 16, 4, false, false, 1, 8},
        {"smallest transform", 5, 2, 1, false, true, 6, 2},
        {"size not a power of two", 1000, 1000, 441, false, false, 0, 0},
        {"hop of zero", 1000, 1024, 0, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        // The window is as long as the transform here, so the last two rows are refused for their
        // size or hop and not for a window mismatch.
        const auto spectrogram = stft(ramp(c.samples), c.nFFT, c.hop, ones(size_t(std::max(c.nFFT, 0))), c.reflect, c.keepNyquist);
        EXPECT_EQ(spectrogram.frames, c.frames) << c.meaning;
        EXPECT_EQ(spectrogram.bins, c.bins) << c.meaning;
        EXPECT_EQ(spectrogram.mags.size(), size_t(c.frames * c.bins)) << c.meaning;
    }
    EXPECT_EQ(stft(ramp(100), 16, 4, ones(8), false, false).frames, 0) << "window of the wrong length";
}

TEST(Stft, Magnitudes)
{
    // With a window of ones, a 4-point frame b gives X0 = b0+b1+b2+b3, |X1| = |(b0-b2) - i(b1-b3)|,
    // X2 = b0-b1+b2-b3. Frame 0 of a ramp 0, 1, 2, ... starts two samples before it.
    struct Case { const char* meaning; bool reflect; int64_t frame; std::vector<float> mags; };
    // Frame f starts at sample 2f - 2, so frame 2 reads 2 3 4 5. The mirror does not repeat the
    // edge sample: after 0..5 come 4 and 3, which gives 4 + 5 + 4 + 3 = 16, |(4-4) - i(5-3)| = 2
    // and 4 - 5 + 4 - 3 = 0.
    const std::vector<Case> cases = {
        {"mirrored start: 2 1 | 0 1", true, 0, {4, 2, 0}},
        {"zero start: 0 0 | 0 1", false, 0, {1, 1, 1}},
        {"inside the signal: 2 3 4 5", true, 2, {14, std::sqrt(8.0f), 2}},
        {"mirrored end of 0..5: 4 5 | 4 3", true, 3, {16, 2, 0}},
    };
    for (const auto& c : cases) {
        const auto spectrogram = stft(ramp(6), 4, 2, ones(4), c.reflect, true);
        // The index below counts three magnitudes per frame, so any other bin count has to end the
        // test here.
        ASSERT_EQ(spectrogram.bins, 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(spectrogram.mags[size_t(c.frame * 3 + k)], c.mags[size_t(k)], 1e-5) << c.meaning << ", bin " << k;
    }
}

TEST(Stft, ConstantSignalHasOnlyDc)
{
    const auto spectrogram = stft(ones(4096), 1024, 441, ones(1024), true, true);
    // 4096 samples at hop 441 give 10 frames. Frame 5 is centred on sample 2205 and lies wholly
    // inside the signal, so its DC bin is the sum of 1024 ones.
    const int64_t middle = spectrogram.frames / 2;
    const float* row = spectrogram.mags.data() + middle * spectrogram.bins;
    EXPECT_FLOAT_EQ(row[0], 1024.0f);
    for (int k = 1; k < spectrogram.bins; ++k)
        EXPECT_NEAR(row[k], 0.0f, 1e-3) << k;
}

TEST(Stft, SineLandsInItsBin)
{
    // 64 cycles over a 1024-point frame: bin 64 alone (a rectangular window leaks nothing).
    std::vector<float> sine(4096);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(std::sin(2 * std::numbers::pi * 64 * double(i) / 1024));
    const auto spectrogram = stft(sine, 1024, 512, ones(1024), false, false);
    // Frame 3 is centred on sample 1536 and covers 1024..2047, clear of the zero borders, which
    // would cut the sine and spread it over other bins. A sine of amplitude 1 gives 1024 / 2 = 512
    // in its bin.
    const float* row = spectrogram.mags.data() + 3 * spectrogram.bins;
    EXPECT_NEAR(row[64], 512.0f, 0.05f);
    EXPECT_NEAR(row[63] + row[65] + row[0], 0.0f, 0.05f);
}

namespace {

// Input frame s carries s + 1 in feature 0, so a zero row is padding and a value names its frame.
std::vector<float> numberedFrames(int64_t frames, int featDim)
{
    std::vector<float> input(size_t(frames * featDim), 0.5f);
    for (int64_t s = 0; s < frames; ++s)
        input[size_t(s * featDim)] = float(s + 1);
    return input;
}

// The probe answers every row with the frame number it saw, plus k / 10 for output k.
const probe::ValueOf echoRow = [](int, int64_t, int k, float first) { return first + float(k) / 10; };

}  // namespace

TEST(RunChunked, EveryFrameIsAnsweredByTheRowThatSawIt)
{
    struct Case { const char* meaning; int64_t frames; int chunk; int border; size_t predictions; };
    // A window answers for its centre of chunk - 2 * border frames, so the prediction count is
    // frames / centre, rounded up: 1000 - 200 = 800 makes 801 frames need two windows, while 1500
    // - 12 = 1488 fits 2976 frames into exactly two.
    const std::vector<Case> cases = {
        {"one frame past the first window's centre", 801, 1000, 100, 2},
        {"exactly one window's centre", 800, 1000, 100, 1},
        {"a single frame", 1, 1000, 100, 1},
        {"no frames", 0, 1000, 100, 0},
        {"beat geometry, two full centres", 2976, 1500, 6, 2},
        {"beat geometry, one more frame", 2977, 1500, 6, 3},
        {"no border", 10, 4, 0, 3},
    };
    for (const auto& c : cases) {
        probe::Log log;
        const int featDim = 3;
        const auto result = runChunked(probe::loaderOf<probe::HitModel>("DrumHits", log, 2, echoRow), "DrumHits", "act",
                                       numberedFrames(c.frames, featDim), c.frames, featDim, c.chunk, c.border, 2);
        // The model is loaded once however many windows follow, and also when there are no frames
        // to predict.
        EXPECT_EQ(log.loads, 1) << c.meaning;
        EXPECT_EQ(log.firstFeatureOfRows.size(), c.predictions) << c.meaning;
        ASSERT_EQ(result.size(), size_t(c.frames * 2)) << c.meaning;
        for (int64_t s = 0; s < c.frames; ++s) {
            ASSERT_FLOAT_EQ(result[size_t(2 * s)], float(s + 1)) << c.meaning << ", frame " << s;
            ASSERT_FLOAT_EQ(result[size_t(2 * s + 1)], float(s + 1) + 0.1f) << c.meaning << ", frame " << s;
        }
    }
}

TEST(RunChunked, WindowsOverlapByTheBorder)
{
    probe::Log log;
    // Windows of 1000 rows advance by 800, so neighbours share 200 frames: frame 700 is row 800 of
    // the first window and row 0 of the second.
    runChunked(probe::loaderOf<probe::HitModel>("DrumHits", log, 5, echoRow), "DrumHits", "act",
               numberedFrames(801, 2), 801, 2, 1000, 100, 5);
    ASSERT_EQ(log.firstFeatureOfRows.size(), 2u);
    const auto& first = log.firstFeatureOfRows[0];
    const auto& second = log.firstFeatureOfRows[1];
    // First window: rows 0..99 before the song, rows 100..900 frames 0..800, the rest after it.
    EXPECT_EQ(first[99], 0.0f);
    EXPECT_EQ(first[100], 1.0f);
    EXPECT_EQ(first[900], 801.0f);
    EXPECT_EQ(first[901], 0.0f);
    // Second window: rows 0..100 frames 700..800, the rest after the song.
    EXPECT_EQ(second[0], 701.0f);
    EXPECT_EQ(second[100], 801.0f);
    EXPECT_EQ(second[101], 0.0f);
}

TEST(RunChunked, ReadsBeatAndDowbeatAsTwoOutputs)
{
    probe::Log log;
    // Without an output name the beat and downbeat outputs are read together and interleaved, beat
    // at 2s and downbeat at 2s + 1.
    const auto result = runChunked(probe::loaderOf<probe::BeatModel>("Beats", log, echoRow), "Beats", std::nullopt,
                                   numberedFrames(3000, 4), 3000, 4, 1500, 6, 2);
    ASSERT_EQ(result.size(), 6000u);
    EXPECT_EQ(log.firstFeatureOfRows.size(), 3u);
    // The centre is 1500 - 12 = 1488 frames, so 1487 is the last frame answered by the first
    // window and 1488 the first answered by the second.
    for (int64_t s : {0, 1487, 1488, 2999}) {
        EXPECT_FLOAT_EQ(result[size_t(2 * s)], float(s + 1)) << s;
        EXPECT_FLOAT_EQ(result[size_t(2 * s + 1)], float(s + 1) + 0.1f) << s;
    }
}

TEST(RunChunked, AStopFlagEndsTheRunBeforeItsNextWindow)
{
    struct Case { const char* meaning; int setDuringWindow; size_t predictions; };
    // Windows of 10 with a border of 1 advance by 8, so 40 frames make five. A flag raised during
    // a window lets that prediction finish, and the exception comes before the next one.
    const std::vector<Case> cases = {
        {"set before the run", -1, 0},
        {"set while the first window runs", 0, 1},
        {"set while the second window runs", 1, 2},
        {"never set: all five windows", 99, 5},
    };
    for (const auto& c : cases) {
        // A negative window number raises the flag up front and matches no window in the callback
        // below.
        std::atomic<bool> stop{c.setDuringWindow < 0};
        const probe::ValueOf stopping = [&](int window, int64_t row, int k, float first) {
            if (window == c.setDuringWindow)
                stop = true;
            return echoRow(window, row, k, first);
        };
        probe::Log log;
        const auto run = [&] {
            runChunked(probe::loaderOf<probe::HitModel>("DrumHits", log, 2, stopping), "DrumHits", "act",
                       numberedFrames(40, 2), 40, 2, 10, 1, 2, &stop);
        };
        if (c.predictions < 5)
            EXPECT_THROW(run(), DrumTranscriber::Cancelled) << c.meaning;
        else
            EXPECT_NO_THROW(run()) << c.meaning;
        EXPECT_EQ(log.firstFeatureOfRows.size(), c.predictions) << c.meaning;
    }
}

TEST(Transcribe, AStoppedTranscriptionPredictsNothing)
{
    // The hits and the beats run on two threads: a log each.
    probe::Log hits, beats;
    const DrumTranscriber::ModelLoader models = [&](const std::string& name) -> std::unique_ptr<inference::InferenceModel> {
        if (name == "Beats")
            return std::make_unique<probe::BeatModel>(beats, echoRow);
        return std::make_unique<probe::HitModel>(hits, 5, echoRow);
    };
    const std::atomic<bool> stop{true};
    // Twenty seconds of non-zero samples go in, so the empty logs below come from the flag and not
    // from a lack of input.
    EXPECT_THROW(DrumTranscriber::transcribe(std::vector<float>(44100 * 20, 0.1f), models, &stop),
                 DrumTranscriber::Cancelled);
    EXPECT_TRUE(hits.firstFeatureOfRows.empty());
    EXPECT_TRUE(beats.firstFeatureOfRows.empty());
}

TEST(RunChunked, ModelWithoutTheExpectedOutputsIsAPackagingFault)
{
    struct Case { const char* meaning; std::optional<std::string> output; int outDim; };
    // The probe offers \"act\" with five values per row. A wrong output name or a row too narrow
    // for outDim must throw, since reading on would misalign the result.
    const std::vector<Case> cases = {
        {"hit model read as a beat model", std::nullopt, 2},
        {"output of another name", "activations", 5},
        {"fewer values per row than asked for", "act", 6},
    };
    for (const auto& c : cases) {
        probe::Log log;
        EXPECT_THROW(runChunked(probe::loaderOf<probe::HitModel>("DrumHits", log, 5, echoRow), "DrumHits", c.output,
                                numberedFrames(10, 2), 10, 2, 20, 2, c.outDim),
                     inference::ModelFileError)
            << c.meaning;
    }
}
