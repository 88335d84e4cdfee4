// The real stream when the sound server misbehaves, on a private PulseAudio: a server that dies
// and comes back, and one that hangs (SIGSTOP) while the player closes or keeps posting.
#include "../audio/ScratchFolder.h"
#include "../shell/QtTestApp.h"
#include "EngineRig.h"
#include "Player/PlayerEngine.h"
#include "Player/SinkOutput.h"
#include "PrivatePulse.h"
#include "ServerReady.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int64_t rate = AudioIO::sampleRateHz;

int64_t soundingFrames(const PrivatePulse& pulse)
{
    const auto captured = pulse.samples();
    int64_t sounding = 0;
    for (size_t f = 0; 2 * f < captured.size(); ++f)
        sounding += std::abs(captured[2 * f]) > 1 || std::abs(captured[2 * f + 1]) > 1;
    return sounding;
}

std::unique_ptr<PlayerEngine> loadedEngine(const ScratchFolder& folder)
{
    auto engine = std::make_unique<PlayerEngine>();
    engine->load("RAMP", folder / "drumless.wav", std::nullopt, 120);
    return engine;
}

std::shared_ptr<const StemPair> rampPair(double seconds)
{
    std::vector<int16_t> samples(size_t(2 * seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i % 200 * 16);
    auto pair = std::make_shared<StemPair>();
    pair->drumless = Stem::fromSamples(std::move(samples));
    return pair;
}

class SinkServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(pulse.started());
        writeStem(folder / "drumless.wav", 8.0);
    }

    // A player has played (and gone) while the server answered: the connection to it is made.
    void connectWhileTheServerAnswers()
    {
        auto engine = loadedEngine(folder);
        ASSERT_TRUE(startOnceTheServerTakesIt(*engine));
    }

    PrivatePulse pulse;  // first: the stream must find the private server
    ScratchFolder folder;
};

TEST_F(SinkServerTest, APlayerAfterTheServerRestartedIsHeard)
{
    // The player screen plays, the server dies, the screen goes (and its audio thread with it).
    {
        auto engine = loadedEngine(folder);
        ASSERT_TRUE(pulse.startCapture());
        ASSERT_TRUE(startOnceTheServerTakesIt(*engine));
        ASSERT_TRUE(waitUntil([&] { return soundingFrames(pulse) > rate / 5; }));
        pulse.kill();
        ASSERT_TRUE(waitUntil([&] { return !engine->playing(); }));
        engine->stop();
    }
    ASSERT_TRUE(pulse.restart());
    ASSERT_TRUE(pulse.startCapture());

    // A new player screen, played until the connection to the server is back.
    auto engine = loadedEngine(folder);
    ASSERT_TRUE(startOnceTheServerTakesIt(*engine));
    EXPECT_TRUE(waitUntil([&] { return soundingFrames(pulse) > rate / 5; }));
}

TEST_F(SinkServerTest, LeavingThePlayerDoesNotWaitForAServerThatHangs)
{
    connectWhileTheServerAnswers();
    pulse.freeze();
    // The player's audio thread opens its stream and waits for the frozen server.
    auto engine = loadedEngine(folder);
    engine->togglePlayback();
    spin(std::chrono::milliseconds(300));

    // Should the close wait for the frozen server, the guard lets the server go on after a while,
    // so a failing run ends; the close must have returned before that.
    std::atomic<bool> closed{false};
    std::atomic<bool> rescued{false};
    std::thread guard([&] {
        for (int i = 0; i < 2000 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!closed) {
            rescued = true;
            pulse.thaw();
        }
    });
    engine.reset();
    closed = true;
    guard.join();
    EXPECT_FALSE(rescued);
    pulse.thaw();
    spin(std::chrono::milliseconds(300));  // the left thread ends once the server answers
}

TEST_F(SinkServerTest, StemsReplacedWhileTheAudioThreadIsStuckStayAliveWhileItPlaysThem)
{
    connectWhileTheServerAnswers();
    SinkOutput output;
    auto first = rampPair(3.0);
    const std::weak_ptr<const StemPair> firstAlive = first;
    pulse.freeze();
    // The audio thread opens its stream for the first stems and waits for the frozen server.
    output.setStems(std::move(first));
    // The audio thread takes that command when its feed comes round; posting until the queue is
    // full, and once more after a while, leaves no room for the next command.
    int posted = 0;
    for (int round = 0; round < 2; ++round) {
        while (posted < 1000 && output.start(0))
            ++posted;
        spin(std::chrono::milliseconds(300));
    }
    ASSERT_LT(posted, 1000) << "the audio thread did not wait for the frozen server";
    output.setStems(rampPair(3.0));  // dropped: the audio thread goes on with the first stems

    pulse.thaw();
    // The audio thread catches up and plays the first stems; posting again lets the output
    // release what the audio thread no longer reads.
    spin(std::chrono::milliseconds(500));
    output.setDrumsOn(false);
    spin(std::chrono::milliseconds(100));
    output.setDrumsOn(true);
    EXPECT_FALSE(firstAlive.expired());
}

}  // namespace
