// The computer-audio tap against a private PulseAudio daemon: a tone played into the default
// output is found in the tap's file where and as loud as it was played.
#include "Audio/AudioIO.h"
#include "Audio/Recorder/SystemAudioTap.h"
#include "AudioProbe.h"
#include "PrivatePulse.h"
#include "PulsePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::filesystem::path scratchFile(const PrivatePulse& pulse, const char* name) { return pulse.dir() / name; }

TEST(SystemAudioTap, FindsAPlayedToneAtItsHostTimeAndLevel)
{
    PrivatePulse pulse;
    PulsePlayer player("rs_null");
    ASSERT_TRUE(player.ok());
    SystemAudioTap tap;
    const auto file = scratchFile(pulse, "take.caf");
    tap.start(file);
    std::this_thread::sleep_for(300ms);
    constexpr double amplitude = 0.5;
    player.play(sineTone(1000, 0.5, amplitude));
    waitUntil([&] { return player.done(); });
    std::this_thread::sleep_for(300ms);
    tap.stop();

    ASSERT_TRUE(tap.firstHostTime());
    ASSERT_TRUE(player.startedAt());
    const AudioIO::InterleavedAudio heard = AudioIO::decodeInterleaved(file);
    const auto onset = AudioProbe::onsetFrame(heard.samples);
    ASSERT_TRUE(onset);
    const double heardAt = *tap.firstHostTime() + double(*onset) / AudioIO::sampleRateHz;
    const double errorMs = (heardAt - *player.startedAt()) * 1000;
    std::printf("tone heard %.1f ms after it was played\n", errorMs);
    EXPECT_NEAR(errorMs, 0, 20);

    const int64_t middle = *onset + 4410;
    const double level = AudioProbe::rms(heard.samples, middle, middle + 8820);
    EXPECT_NEAR(AudioProbe::decibels(level / (amplitude / std::sqrt(2.0))), 0, 0.5);
}

TEST(SystemAudioTap, StopClosesTheFileAndASecondRecordingStartsAfresh)
{
    PrivatePulse pulse;
    PulsePlayer player("rs_null");
    ASSERT_TRUE(player.ok());
    SystemAudioTap tap;
    tap.stop();  // idle: nothing to tear down, nothing recorded
    EXPECT_FALSE(tap.url());
    EXPECT_FALSE(tap.firstHostTime());

    const auto first = scratchFile(pulse, "first.caf");
    tap.start(first);
    waitUntil([&] { return tap.firstHostTime().has_value(); });
    std::this_thread::sleep_for(200ms);
    tap.stop();
    const double stoppedAt = HostClock::nowSeconds();
    ASSERT_TRUE(tap.firstHostTime());
    const double firstStamp = *tap.firstHostTime();
    EXPECT_EQ(tap.url(), first);  // kept after stop for the recorder to read

    // The header now gives the real length: FFmpeg's reported duration matches the decoded frames.
    const AudioIO::InterleavedAudio written = AudioIO::decodeInterleaved(first);
    EXPECT_GT(written.frames, AudioIO::sampleRateHz / 10);
    EXPECT_NEAR(AudioIO::durationSeconds(first), double(written.frames) / AudioIO::sampleRateHz, 0.001);

    const auto second = scratchFile(pulse, "second.caf");
    tap.start(second);
    EXPECT_EQ(tap.url(), second);
    waitUntil([&] { return tap.firstHostTime().has_value(); });
    tap.stop();
    ASSERT_TRUE(tap.firstHostTime());
    EXPECT_GT(*tap.firstHostTime(), firstStamp);
    EXPECT_GT(*tap.firstHostTime(), stoppedAt - 0.05);  // a stamp of the new recording, not the old one
}

struct FailureCase {
    const char* name;
    PrivatePulse::Options server;
    bool missingFolder;
    const char* description;
};

class SystemAudioTapFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SystemAudioTapFailure, SaysWhichStepFailed)
{
    const FailureCase& c = GetParam();
    PrivatePulse pulse(c.server);
    SystemAudioTap tap;
    const auto file = c.missingFolder ? pulse.dir() / "no-such-folder" / "take.caf" : pulse.dir() / "take.caf";
    try {
        tap.start(file);
        FAIL() << "started";
    } catch (const SystemAudioTap::TapError& error) {
        EXPECT_EQ(error.description().toStdString(), c.description);
    } catch (const SystemAudioTap::FileError& error) {
        EXPECT_EQ(error.description().toStdString(), c.description);
    }
    tap.stop();  // tears down what the failed start built
    EXPECT_FALSE(tap.url());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SystemAudioTapFailure,
    ::testing::Values(
        FailureCase{"noSoundServer", {.startDaemon = false}, false,
                    "Couldn't record the computer's audio (sound server, 6)."},
        FailureCase{"noOutputDevice", {.outputSink = false}, false,
                    "Couldn't record the computer's audio (output device, -1)."},
        FailureCase{"fileCantBeCreated", {}, true, "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
