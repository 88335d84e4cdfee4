// The spectrogram transforms and the work areas they run in.
#include "demucs/dsp.hpp"
#include "demucs/fft.hpp"
#include "demucs/segment_buffers.hpp"
#include "tests/engine/support/blas_threads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace rerevurid {
namespace {

constexpr int network_signal = 347136;  // a segment with its reflect padding

TEST(StftBuffers, SizesFollowTheSignalLength)
{
    struct row { int length; int frames; size_t square_sum; };
    // Frames are length / 1024 + 1, so 5000 gives 4 + 1 = 5. The overlap sum spans (frames - 1) *
    // 1024 + 4096 samples, here 8192, while the padded signal is always the length plus 2048 on
    // either side.
    const row table[] = {
        {network_signal, 340, 351232},  // the network's segment: last frame ends at the buffer's end
        {4096, 5, 8192},
        {5000, 5, 8192},
    };
    for (const auto& r : table) {
        stft_buffers b(r.length);
        EXPECT_EQ(b.nb_frames, r.frames) << r.length;
        EXPECT_EQ(b.window_square_sum.size(), r.square_sum) << r.length;
        EXPECT_EQ(b.padded_signal.size(), size_t(r.length) + 4096) << r.length;
        EXPECT_EQ(b.spec.dimension(0), 2);
        EXPECT_EQ(b.spec.dimension(1), 2049);
        EXPECT_EQ(b.spec.dimension(2), r.frames);
    }
}

TEST(StftBuffers, PeriodicHannWindowAndItsOverlapSum)
{
    stft_buffers b(network_signal);
    EXPECT_EQ(b.window[0], 0.0f);
    EXPECT_FLOAT_EQ(b.window[2048], 1.0f);
    // A periodic window peaks at 2048 and is symmetric around it. Sample 0 is left out because its
    // mirror image would be index 4096, one past the end.
    for (int k = 1; k < 2048; ++k)
        ASSERT_NEAR(b.window[2048 - k], b.window[2048 + k], 1e-6f) << k;
    // Four squared Hann windows at a quarter hop sum to 1.5 wherever all four overlap.
    for (long j = 3072; j < long(b.nb_frames) * 1024; ++j)
        ASSERT_NEAR(b.window_square_sum[j], 1.5f, 1e-5f) << j;
    EXPECT_LT(b.window_square_sum[1], 1e-6f);
    EXPECT_LT(b.window_square_sum.back(), 1e-6f);
}

TEST(SegmentBuffers, DerivedSizes)
{
    struct row { int samples; int stft_frames; int kept; int pad_end; int padded; };
    // The frame count is samples / 1024 rounded up, and the kept count is the same quotient
    // rounded down plus 1. Padding is 1536 in front, and behind it 1536 plus whatever fills the
    // last hop: 336 * 1024 - 343980 = 84, so pad_end is 1620.
    const row table[] = {
        {343980, 336, 336, 1620, 347136},   // the network's segment
        {1024 * 300, 300, 301, 1536, 310272},  // a multiple of the hop: the two counts differ
    };
    for (const auto& r : table) {
        demucs_segment_buffers b(2, r.samples, 4);
        EXPECT_EQ(b.nb_stft_frames, r.stft_frames);
        EXPECT_EQ(b.nb_kept_frames, r.kept);
        EXPECT_EQ(b.pad_end, r.pad_end);
        EXPECT_EQ(b.padded_segment_samples, r.padded);
    }
    demucs_segment_buffers six(2, segment_samples, 6);
    // 24 is 6 sources times 2 channels times the real and imaginary parts; the time branch has no
    // complex parts, hence 12.
    EXPECT_EQ(six.freq_out.dimension(0), 24);
    EXPECT_EQ(six.time_out.dimension(1), 12);
    EXPECT_EQ(six.targets.dimension(0), 6);
}

// The signal starts at index 2048 of padded_signal. The mirror includes the edge sample itself, so
// 2047 equals 2048, and 2046 equals the second sample.
TEST(Stft, MirrorPaddingRepeatsTheEdgeSample)
{
    stft_buffers b(8192);
    b.waveform.setZero();
    b.waveform(0, 0) = 1.0f;
    b.waveform(1, 8191) = 2.0f;
    stft(b);  // leaves channel 1 in padded_signal
    EXPECT_EQ(b.padded_signal[2048 + 8191], 2.0f);
    EXPECT_EQ(b.padded_signal[2048 + 8192], 2.0f);
    // Zero because channel 1 starts with 0. A value of 1 here would mean that channel 0 was still
    // in the buffer.
    EXPECT_EQ(b.padded_signal[2047], 0.0f);

    std::fill(b.padded_signal.begin(), b.padded_signal.end(), 0.0f);
    b.padded_signal[2048] = 1.0f;
    pad_signal(b);
    EXPECT_EQ(b.padded_signal[2047], 1.0f);
    EXPECT_EQ(b.padded_signal[2048], 1.0f);
    EXPECT_EQ(b.padded_signal[2046], 0.0f);
}

// The window sums to 2048 and the transform is scaled by 1 / 64, the root of 4096, which gives 32
// * a in bin 0 and -16 * a in bin 1: 24 and -12 for 0.75. Mirroring a constant leaves it constant,
// so the edge frames obey this too.
TEST(Stft, ConstantSignalHasOnlyTheFirstTwoBins)
{
    const float a = 0.75f;
    stft_buffers b(network_signal);
    b.waveform.setConstant(a);
    stft(b);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < b.nb_frames; f += 17) {
            ASSERT_NEAR(b.spec(c, 0, f).real(), 32.0f * a, 1e-4f);
            ASSERT_NEAR(b.spec(c, 1, f).real(), -16.0f * a, 1e-4f);
            for (int k = 2; k < 2049; ++k)
                ASSERT_NEAR(std::abs(b.spec(c, k, f)), 0.0f, 1e-4f) << c << " " << k << " " << f;
        }
}

// The first and last bins of a real signal's transform have no imaginary part, and the test asks
// for exactly zero, not a rounding remainder.
TEST(Stft, RealInputHasRealEdgeBins)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise;
    stft_buffers b(20000);
    for (long i = 0; i < b.waveform.size(); ++i)
        b.waveform.data()[i] = noise(rng);
    stft(b);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < b.nb_frames; ++f) {
            ASSERT_EQ(b.spec(c, 0, f).imag(), 0.0f);
            ASSERT_EQ(b.spec(c, 2048, f).imag(), 0.0f);
        }
}

TEST(Stft, InverseGivesTheInputBack)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int length : {network_signal, 4096, 10000}) {
        stft_buffers b(length);
        for (long i = 0; i < b.waveform.size(); ++i)
            b.waveform.data()[i] = noise(rng);
        const Eigen::MatrixXf input = b.waveform;
        stft(b);
        // Overwrites the input, so an inverse that wrote nothing, or skipped some samples, could
        // not pass on leftover values.
        b.waveform.setConstant(99.0f);
        istft(b);
        EXPECT_LT((b.waveform - input).cwiseAbs().maxCoeff(), 1e-5f) << length;
        EXPECT_NEAR(b.waveform(0, 0), input(0, 0), 1e-5f);
        EXPECT_NEAR(b.waveform(1, length - 1), input(1, length - 1), 1e-5f);
    }
}

// The frames are transformed in blocks on several threads, and each output sample adds its
// frames in order: the same bits on one thread as on four and on eight, both ways.
TEST(Stft, SameBitsOnOneThreadAsOnFourAndEight)
{
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    stft_buffers one(10000);
    for (long i = 0; i < one.waveform.size(); ++i)
        one.waveform.data()[i] = noise(rng);
    const Eigen::MatrixXf input = one.waveform;
    {
        // The inner block ends the single-thread setting before the loop below chooses its own
        // counts.
        const ScopedBlasThreads threads(1);
        stft(one);
        istft(one);
    }
    for (const int count : {4, 8}) {
        stft_buffers many(10000);
        // Starts from the saved input, since istft has already replaced the waveform in one with
        // its reconstruction.
        many.waveform = input;
        const ScopedBlasThreads threads(count);
        stft(many);
        istft(many);
        for (long i = 0; i < one.spec.size(); ++i)
            ASSERT_EQ(one.spec.data()[i], many.spec.data()[i]) << "bin " << i << " on " << count << " threads";
        for (long i = 0; i < one.waveform.size(); ++i)
            ASSERT_EQ(one.waveform.data()[i], many.waveform.data()[i]) << "sample " << i << " on " << count << " threads";
    }
}

TEST(RealFft, MatchesTheDefiningSum)
{
    const int n = 16;
    real_fft fft(n);
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = std::sin(0.3f * i) + 0.1f * i;
    std::vector<std::complex<float>> bins(fft.bins());
    fft.forward(x.data(), bins.data());
    for (int k = 0; k < fft.bins(); ++k) {
        // The reference sum is kept in double, so its own rounding stays far below the 1e-4
        // tolerance.
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += double(x[i]) * std::polar(1.0, -2.0 * M_PI * k * i / n);
        EXPECT_NEAR(bins[k].real(), sum.real(), 1e-4) << k;
        EXPECT_NEAR(bins[k].imag(), sum.imag(), 1e-4) << k;
    }
    std::vector<float> back(n);
    // The inverse does not divide by n, so a round trip returns 16 times the input here.
    fft.inverse(bins.data(), back.data());
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(back[i], n * x[i], 1e-4) << "unscaled inverse";
}

} // namespace
} // namespace rerevurid
