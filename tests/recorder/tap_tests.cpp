// The computer-audio tap against a private PulseAudio daemon: a tone played into the default
// output is found in the tap's file where and as loud as it was played; a server that dies or
// never answers ends the recording or the start with a reason.
#include "Audio/AudioIO.h"
#include "AudioProbe.h"
#include "PrivatePulse.h"
#include "PulsePlayer.h"
#include "Recorder/SystemAudioTap.h"

#include <gtest/gtest.h>

#include <pulse/def.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::filesystem::path scratchFile(const PrivatePulse& pulse, const char* name) { return pulse.dir() / name; }

// How far from where it was played a take may place a sound, the bound microphone takes are held to
// too: well inside what a viewer still sees as in sync, and what the sync slider's steady correction
// cannot take out.
constexpr double takeToleranceMs = 75;

// How the tone's level is measured: its RMS, or its peak, which a player's short dropout leaves alone.
enum class Level { rms, peak };

// The tone of `amplitude` in `heard` (a tap's recording whose first sample is at `tapFirst` on the
// host clock) starts where it was played and is as loud as it was played. Where the test's player
// stalled (`steady` false) neither is known: only that the tone is there, at its peak level, which
// the player's dropouts leave alone.
void expectTone(const AudioIO::InterleavedAudio& heard, double tapFirst, double playedAt, double amplitude, bool steady,
                Level by)
{
    const auto onset = AudioProbe::onsetFrame(heard.samples);
    ASSERT_TRUE(onset);
    const double heardAt = tapFirst + double(*onset) / AudioIO::sampleRateHz;
    const double errorMs = (heardAt - playedAt) * 1000;
    std::printf("tone heard %.1f ms after it was played%s\n", errorMs, steady ? "" : " (the test's player stalled)");
    if (steady)
        EXPECT_NEAR(errorMs, 0, takeToleranceMs);

    // RMS over the tone's middle; the peak over all of it, which a long stall's gap cannot hide.
    const int64_t middle = *onset + 4410;
    const double level = steady && by == Level::rms
                             ? AudioProbe::rms(heard.samples, middle, middle + 8820) * std::sqrt(2.0)
                             : AudioProbe::peak(heard.samples, *onset,
                                               std::min(*onset + AudioIO::sampleRateHz / 2, heard.frames));
    EXPECT_NEAR(AudioProbe::decibels(level / amplitude), 0, 0.5);
}

// Plays half a second of a 1 kHz tone into the output while `tap` records into `file`, stops the
// tap a moment after it ends, and finds the tone in the file. Returns whether the player kept its
// stream fed, so that where and how loud the tone was played is known and was checked.
bool playToneAndCheck(SystemAudioTap& tap, PulsePlayer& player, const std::filesystem::path& file,
                      Level by = Level::rms)
{
    constexpr double amplitude = 0.5;
    playWhole(player, sineTone(1000, 0.5, amplitude));
    std::this_thread::sleep_for(300ms);
    tap.stop();
    EXPECT_TRUE(tap.firstHostTime());
    EXPECT_TRUE(player.startedAt());
    if (!tap.firstHostTime() || !player.startedAt())
        return false;
    const bool steady = player.steady();
    expectTone(AudioIO::decodeInterleaved(file), *tap.firstHostTime(), *player.startedAt(), amplitude, steady, by);
    return steady;
}

// A busy machine may stall the test's player, and where the tone began is then unknown: it is
// played into a new recording until one was played steadily. A machine too busy for that on every
// try says so and measures nothing.
TEST(SystemAudioTap, FindsAPlayedToneAtItsHostTimeAndLevel)
{
    PrivatePulse pulse;
    PulsePlayer player("rs_null");
    ASSERT_TRUE(player.ok());
    SystemAudioTap tap;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const auto file = pulse.dir() / ("take-" + std::to_string(attempt) + ".caf");
        tap.start(file);
        std::this_thread::sleep_for(300ms);
        if (playToneAndCheck(tap, player, file) || HasFailure())
            return;
    }
    GTEST_SKIP() << "the test's player stalled on every try: too busy a machine to tell where the tone began";
}

// An output the server has put to sleep: its monitor delivers nothing until it wakes, and a
// computer-audio take must still hold silence there and the sound where it was played.
TEST(SystemAudioTap, AnOutputAsleepRecordsSilenceUntilItPlays)
{
    PrivatePulse pulse;
    auto suspend = [](bool asleep) {
        ASSERT_EQ(std::system(asleep ? "pactl suspend-sink rs_null 1" : "pactl suspend-sink rs_null 0"), 0);
    };
    SystemAudioTap tap;

    // Asleep through the whole recording: nothing arrives, and the file is silence from start to stop.
    suspend(true);
    const auto quiet = scratchFile(pulse, "quiet.caf");
    const double beforeStart = HostClock::nowSeconds();
    tap.start(quiet);
    const double afterStart = HostClock::nowSeconds();
    std::this_thread::sleep_for(1s);
    const double beforeStop = HostClock::nowSeconds();
    tap.stop();
    const double afterStop = HostClock::nowSeconds();
    ASSERT_TRUE(tap.firstHostTime()) << "a recording, not a missing one";
    EXPECT_GE(*tap.firstHostTime(), beforeStart);
    EXPECT_LE(*tap.firstHostTime(), afterStart);
    const AudioIO::InterleavedAudio silence = AudioIO::decodeInterleaved(quiet);
    const double end = *tap.firstHostTime() + double(silence.frames) / AudioIO::sampleRateHz;
    EXPECT_GE(end, beforeStop - 0.1);
    EXPECT_LE(end, afterStop + 0.01);
    EXPECT_FALSE(AudioProbe::onsetFrame(silence.samples, 1e-6f));

    // It wakes during the recording and a tone plays: silence before, the tone at its time.
    const auto woken = scratchFile(pulse, "woken.caf");
    tap.start(woken);
    std::this_thread::sleep_for(600ms);
    suspend(false);
    PulsePlayer player("rs_null");
    ASSERT_TRUE(player.ok());
    std::this_thread::sleep_for(300ms);
    // The player's stream into an output just woken drops a few ms now and then on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(playToneAndCheck(tap, player, woken, Level::peak));
    EXPECT_LT(*tap.firstHostTime(), *player.startedAt() - 0.5) << "the file begins when the tap started";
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

// The server dies during a recording: the tap says so at once (the take must not go on silent),
// and the file keeps what was heard and ends there, not padded with silence up to the stop.
TEST(SystemAudioTap, AServerThatDiesEndsTheRecordingAndSaysWhy)
{
    PrivatePulse pulse;
    PulsePlayer player("rs_null");
    ASSERT_TRUE(player.ok());
    SystemAudioTap tap;
    std::atomic<int> failures{0};
    tap.setOnFailure([&] { ++failures; });
    const auto file = scratchFile(pulse, "take.caf");
    tap.start(file);
    player.play(sineTone(1000, 30, 0.5));
    waitUntil([&] { return tap.firstHostTime().has_value(); });
    std::this_thread::sleep_for(500ms);
    const double killedAt = HostClock::nowSeconds();
    pulse.kill();
    ASSERT_TRUE(waitUntil([&] { return failures > 0; })) << "no word of the lost server";
    EXPECT_EQ(tap.failure(), QStringLiteral("the sound server dropped the recording (Connection terminated)"));
    std::this_thread::sleep_for(1s);
    tap.stop();
    EXPECT_EQ(failures, 1);

    ASSERT_TRUE(tap.firstHostTime());
    const AudioIO::InterleavedAudio heard = AudioIO::decodeInterleaved(file);
    const double end = *tap.firstHostTime() + double(heard.frames) / AudioIO::sampleRateHz;
    EXPECT_GT(heard.frames, AudioIO::sampleRateHz / 4) << "what was heard stays";
    EXPECT_LT(end, killedAt + 0.5) << "no silence after the server went";
}

// A server that takes the connection and never answers: start() gives up on its own timeout
// instead of holding the main thread for libpulse's 30 s. The bound leaves room for a loaded
// machine and still lies well below 30 s.
TEST(SystemAudioTap, AServerThatNeverAnswersFailsTheStartInTime)
{
    PrivatePulse pulse({.startDaemon = false});
    std::filesystem::create_directories(pulse.dir() / "pulse");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (pulse.dir() / "pulse" / "native").string();
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, unanswered

    SystemAudioTap tap;
    const auto began = std::chrono::steady_clock::now();
    try {
        tap.start(scratchFile(pulse, "take.caf"));
        FAIL() << "started";
    } catch (const SystemAudioTap::TapError& error) {
        EXPECT_EQ(error.status, PA_ERR_TIMEOUT) << error.description().toStdString();
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    std::printf("gave up after %.1f s\n", std::chrono::duration<double>(waited).count());
    EXPECT_LT(waited, 20s);
    tap.stop();
    ::close(listener);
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
