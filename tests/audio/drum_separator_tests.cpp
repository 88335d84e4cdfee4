#include "Audio/AudioIO.h"
#include "Audio/DrumSeparator.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int64_t songFrames = 4410;

// A tenth of a second with different tones on the two sides.
std::filesystem::path writeSong(const ScratchFolder& folder)
{
    std::vector<float> samples;
    for (int64_t i = 0; i < songFrames; ++i)
        samples.insert(samples.end(), {float(0.5 * std::sin(i * 0.06)), float(0.3 * std::sin(i * 0.2))});
    const auto file = folder / "song.wav";
    AudioIO::writeWAV(samples.data(), songFrames, file);
    return file;
}

// What the fake engine does on its next call, and what it saw. Fakes are plain functions, as the
// engine's entry point is, so they talk to the test through this.
struct FakeEngine {
    int32_t code = RS_SEPARATE_OK;
    bool handsBackDrums = true;
    bool handsBackDrumless = true;
    std::vector<std::pair<float, const char*>> reports;
    bool reportsWithoutUserPointer = false;

    bool called = false;
    std::string modelPath;
    int64_t frames = 0;
    std::vector<float> samples;
};
FakeEngine fake;

float* copyOf(const std::vector<float>& values)
{
    auto* buffer = static_cast<float*>(std::malloc(values.size() * sizeof(float)));
    std::memcpy(buffer, values.data(), values.size() * sizeof(float));
    return buffer;
}

// Drums are half the input; drumless the rest, as the engine's contract has it.
int32_t fakeEngine(const char* modelPath, const float* samples, int64_t frames, float** outDrums,
                   float** outDrumless, rs_progress_cb progress, void* user)
{
    fake.called = true;
    fake.modelPath = modelPath;
    fake.frames = frames;
    fake.samples.assign(samples, samples + 2 * frames);
    for (const auto& [fraction, message] : fake.reports)
        progress(fraction, message, user);
    if (fake.reportsWithoutUserPointer)
        progress(0.5f, "nobody listens", nullptr);

    std::vector<float> drums(fake.samples.size()), drumless(fake.samples.size());
    for (size_t i = 0; i < drums.size(); ++i) {
        drums[i] = 0.5f * fake.samples[i];
        drumless[i] = fake.samples[i] - drums[i];
    }
    // A well-behaved engine hands buffers back only on success; a faulty one may not, and the
    // wrapper must free whatever it gets either way (AddressSanitizer reports any leak).
    if (fake.handsBackDrums)
        *outDrums = copyOf(drums);
    if (fake.handsBackDrumless)
        *outDrumless = copyOf(drumless);
    return fake.code;
}

class DrumSeparatorTest : public ::testing::Test {
protected:
    void SetUp() override { fake = FakeEngine{}; }

    void separate(const std::filesystem::path& drumsFile, const std::filesystem::path& drumlessFile,
                  DrumSeparator::ProgressHandler progress = {})
    {
        DrumSeparator::separate(song, folder / "weights.bin", drumsFile, drumlessFile, std::move(progress),
                                &fakeEngine);
    }

    ScratchFolder folder;
    std::filesystem::path song = writeSong(folder);
};

TEST_F(DrumSeparatorTest, EngineGetsTheDecodedSongAndTheStemsHoldWhatItReturned)
{
    separate(folder / "drums.wav", folder / "drumless.wav");

    const AudioIO::InterleavedAudio decoded = AudioIO::decodeInterleaved(song);
    EXPECT_EQ(fake.modelPath, (folder / "weights.bin").string());
    EXPECT_EQ(fake.frames, decoded.frames);
    EXPECT_EQ(fake.samples, decoded.samples);
    const AudioIO::InterleavedAudio drums = AudioIO::decodeInterleaved(folder / "drums.wav");
    const AudioIO::InterleavedAudio drumless = AudioIO::decodeInterleaved(folder / "drumless.wav");
    ASSERT_EQ(drums.frames, decoded.frames);
    ASSERT_EQ(drumless.frames, decoded.frames);
    for (size_t i = 0; i < decoded.samples.size(); ++i) {
        ASSERT_NEAR(drums.samples[i], 0.5f * decoded.samples[i], 1.0 / 32768) << "sample " << i;
        ASSERT_NEAR(drumless.samples[i], 0.5f * decoded.samples[i], 1.0 / 32768) << "sample " << i;
    }
}

TEST_F(DrumSeparatorTest, EveryFailureCodeBecomesANativeErrorAndNoStem)
{
    struct Case {
        const char* name;
        int32_t code;
        bool handsBackDrums;
        bool handsBackDrumless;
    };
    const std::vector<Case> cases = {
        {"bad argument", RS_ERR_BAD_ARGUMENT, false, false},
        {"weights don't load", RS_ERR_MODEL_LOAD, false, false},
        {"out of memory", RS_ERR_OUT_OF_MEMORY, false, false},
        {"standard exception", RS_ERR_EXCEPTION, false, false},
        {"unknown exception", RS_ERR_UNKNOWN, false, false},
        {"code outside the table", -1, false, false},
        {"failure with buffers handed back anyway", RS_ERR_EXCEPTION, true, true},
        {"success without drums", RS_SEPARATE_OK, false, true},
        {"success without drumless", RS_SEPARATE_OK, true, false},
    };
    for (const Case& c : cases) {
        fake = FakeEngine{};
        fake.code = c.code;
        fake.handsBackDrums = c.handsBackDrums;
        fake.handsBackDrumless = c.handsBackDrumless;
        try {
            separate(folder / "drums.wav", folder / "drumless.wav");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SeparationError& e) {
            EXPECT_EQ(e.kind(), SeparationError::Kind::native) << c.name;
            EXPECT_EQ(e.code(), c.code) << c.name;
            EXPECT_EQ(e.what(), "Separation failed (code " + std::to_string(c.code) + ").") << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "drums.wav")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder / "drumless.wav")) << c.name;
    }
}

TEST_F(DrumSeparatorTest, ProgressReachesTheHandlerOnTheCallingThread)
{
    fake.reports = {{0.0f, "Loading"}, {0.25f, "Separating"}, {0.5f, nullptr}, {1.0f, ""}};
    fake.reportsWithoutUserPointer = true;
    std::vector<std::pair<double, std::string>> received;
    const auto caller = std::this_thread::get_id();

    separate(folder / "drums.wav", folder / "drumless.wav", [&](double fraction, const std::string& text) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        received.emplace_back(fraction, text);
    });

    const std::vector<std::pair<double, std::string>> expected = {
        {0.0, "Loading"}, {0.25, "Separating"}, {0.5, ""}, {1.0, ""}};
    EXPECT_EQ(received, expected);
}

TEST_F(DrumSeparatorTest, ReportsWithoutAHandlerAreDropped)
{
    fake.reports = {{0.5f, "Separating"}};
    EXPECT_NO_THROW(separate(folder / "drums.wav", folder / "drumless.wav"));
}

TEST_F(DrumSeparatorTest, SongThatDoesntDecodeNeverReachesTheEngine)
{
    std::ofstream(song, std::ios::trunc) << "not audio";
    try {
        separate(folder / "drums.wav", folder / "drumless.wav");
        ADD_FAILURE() << "no error";
    } catch (const SeparationError& e) {
        EXPECT_EQ(e.kind(), SeparationError::Kind::decodeFailed);
    }
    EXPECT_FALSE(fake.called);
}

TEST_F(DrumSeparatorTest, StemWriteFailuresFreeBothBuffers)
{
    struct Case {
        const char* name;
        std::filesystem::path drums;
        std::filesystem::path drumless;
        bool drumsWritten;
    };
    const std::vector<Case> cases = {
        // The drumless stem isn't attempted once the drums stem has failed.
        {"drums fails", folder / "missing" / "drums.wav", folder / "drumless.wav", false},
        {"drumless fails", folder / "drums.wav", folder / "missing" / "drumless.wav", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder / "drums.wav");
        std::filesystem::remove(folder / "drumless.wav");
        EXPECT_THROW(separate(c.drums, c.drumless), AudioFileError) << c.name;
        EXPECT_EQ(std::filesystem::exists(folder / "drums.wav"), c.drumsWritten) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder / "drumless.wav")) << c.name;
    }
}

TEST(DrumSeparatorEngine, WeightsThatDontLoadGiveCodeThree)
{
    ScratchFolder folder;
    const auto song = writeSong(folder);
    try {
        DrumSeparator::separate(song, (folder / "no-such-weights.bin").string(), folder / "drums.wav",
                                folder / "drumless.wav", {});
        ADD_FAILURE() << "no error";
    } catch (const SeparationError& e) {
        EXPECT_STREQ(e.what(), "Separation failed (code 3).");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "drums.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder / "drumless.wav"));
}

}  // namespace
