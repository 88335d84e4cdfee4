// The wrapper over the real engine, with a generated weights file: the road a song takes when a
// track is processed, kept to a second and a half of audio.
#include "Audio/AudioIO.h"
#include "Audio/DrumSeparator.h"
#include "ScratchFolder.h"
#include "tests/engine/support/weights_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(DrumSeparatorWithEngine, WritesBothStemsAsLongAsTheDecodedSong)
{
    ScratchFolder folder;
    constexpr int64_t songFrames = 66150;  // 1.5 s
    std::vector<float> samples;
    for (int64_t i = 0; i < songFrames; ++i) {
        const double t = double(i) / AudioIO::sampleRateHz;
        const double kick = std::fmod(t, 0.5) < 0.05 ? 0.6 * std::sin(2 * M_PI * 60 * t) : 0.0;
        samples.insert(samples.end(), {float(kick + 0.2 * std::sin(2 * M_PI * 330 * t)),
                                       float(kick + 0.2 * std::sin(2 * M_PI * 440 * t))});
    }
    AudioIO::writeWAV(samples.data(), songFrames, folder / "song.wav");
    rimshade::testing::writeTestWeights((folder / "weights.bin").string(), 4, 7);

    std::vector<double> fractions;
    DrumSeparator::separate(folder / "song.wav", (folder / "weights.bin").string(), folder / "drums.wav",
                            folder / "drumless.wav",
                            [&](double fraction, const std::string&) { fractions.push_back(fraction); });

    const AudioIO::InterleavedAudio song = AudioIO::decodeInterleaved(folder / "song.wav");
    const AudioIO::InterleavedAudio drums = AudioIO::decodeInterleaved(folder / "drums.wav");
    const AudioIO::InterleavedAudio drumless = AudioIO::decodeInterleaved(folder / "drumless.wav");
    ASSERT_EQ(drums.frames, song.frames);
    ASSERT_EQ(drumless.frames, song.frames);
    EXPECT_EQ(std::filesystem::file_size(folder / "drums.wav"), 44u + uint64_t(song.frames) * 4);
    EXPECT_EQ(std::filesystem::file_size(folder / "drumless.wav"), 44u + uint64_t(song.frames) * 4);

    // The drumless stem is the song minus the drums, so the two add back up to the song wherever
    // neither had to be clipped to full scale.
    int compared = 0;
    for (size_t i = 0; i < song.samples.size(); ++i) {
        if (std::abs(drums.samples[i]) >= 1.0f || std::abs(drumless.samples[i]) >= 1.0f)
            continue;
        ++compared;
        ASSERT_NEAR(drums.samples[i] + drumless.samples[i], song.samples[i], 3.0 / 32768) << "sample " << i;
    }
    EXPECT_GT(compared, int(song.samples.size() / 2));

    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GE(fractions.front(), 0.0);
    EXPECT_LE(fractions.back(), 1.0);
}

}  // namespace
