// The real engine on a private PulseAudio null sink: the drums stem is the drumless stem
// inverted, so with the drums on every frame heard must cancel to silence whatever the engine
// does (start, count-in, pause and resume, seeks both ways), and with them off the capture must
// be the drumless stem frame for frame.
#include "../audio/ScratchFolder.h"
#include "../shell/QtTestApp.h"
#include "Audio/AudioIO.h"
#include "Player/PlayerEngine.h"
#include "PrivatePulse.h"
#include "ServerReady.h"

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr int64_t rate = AudioIO::sampleRateHz;

struct NoiseSong {
    std::vector<int16_t> drumless;  // interleaved, exactly as written to the file
};

// Seeded white noise at half scale and its inverted copy; 16-bit rounding is symmetric, so the
// two files hold exact negatives.
NoiseSong writeNoiseSong(const ScratchFolder& folder, double seconds)
{
    const int64_t frames = int64_t(seconds * rate);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> dry(2 * frames), wet(2 * frames);
    NoiseSong song;
    song.drumless.resize(2 * frames);
    for (int64_t i = 0; i < 2 * frames; ++i) {
        dry[i] = noise(random);
        wet[i] = -dry[i];
        song.drumless[i] = AudioIO::toPcm16(dry[i]);
    }
    AudioIO::writeWAV(dry.data(), frames, folder / "drumless.wav");
    AudioIO::writeWAV(wet.data(), frames, folder / "drums.wav");
    return song;
}

// Where in the stem the captured frames starting at `at` come from; -1 when nowhere.
int64_t stemFrameOf(const std::vector<int16_t>& stem, const std::vector<int16_t>& captured, size_t at)
{
    constexpr size_t probe = 8;  // 8 frames of noise occur once in a song
    for (size_t f = 0; 2 * (f + probe) <= stem.size(); ++f)
        if (std::equal(captured.begin() + 2 * at, captured.begin() + 2 * (at + probe), stem.begin() + 2 * f))
            return int64_t(f);
    return -1;
}

bool silent(const int16_t* frame) { return std::abs(frame[0]) <= 1 && std::abs(frame[1]) <= 1; }

class SinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(pulse.started());
        song = writeNoiseSong(folder, 6.0);
        engine = std::make_unique<PlayerEngine>();
        engine->load("NOISE", folder / "drumless.wav", folder / "drums.wav", 240);
        // The server of the test before may have just gone: wait until a start holds. With the
        // drums on it is silent, so none of it can reach the capture that follows.
        engine->setDrumsOn(true);
        ASSERT_TRUE(startOnceTheServerTakesIt(*engine));
        engine->stop();
        engine->setDrumsOn(false);
        spin(std::chrono::milliseconds(200));
        ASSERT_TRUE(pulse.startCapture());
        ASSERT_TRUE(pulse.waitForMoreFrames(rate / 10));
    }
    // Runs the event loop while `seconds` of sound are captured.
    void listen(double seconds) { ASSERT_TRUE(pulse.waitForMoreFrames(int64_t(seconds * rate))); }

    PrivatePulse pulse;  // first: the stream must find the private server
    ScratchFolder folder;
    NoiseSong song;
    std::unique_ptr<PlayerEngine> engine;
};

TEST_F(SinkTest, WithTheDrumsOnEveryFrameCancels)
{
    engine->setDrumsOn(true);
    engine->togglePlayback();
    listen(0.4);
    engine->seek(3.0);  // forward while playing
    listen(0.3);
    engine->seek(1.0);  // back while playing
    listen(0.3);
    engine->pause();
    listen(0.2);
    engine->togglePlayback();
    listen(0.3);
    engine->stop();
    engine->setCountInOn(true);  // 240 bpm: one second of count-in
    engine->togglePlayback();
    listen(1.5);
    EXPECT_TRUE(engine->playing());
    engine->stop();
    listen(0.2);

    const auto captured = pulse.samples();
    int64_t loud = 0;
    for (size_t f = 0; 2 * f < captured.size(); ++f)
        loud += !silent(&captured[2 * f]);
    EXPECT_EQ(loud, 0) << "of " << captured.size() / 2 << " frames";
}

TEST_F(SinkTest, WithTheDrumsOffTheCaptureIsTheDrumlessStem)
{
    engine->togglePlayback();
    listen(0.5);
    engine->seek(4.0);
    listen(0.3);
    engine->seek(0.5);
    listen(0.3);
    engine->pause();
    listen(0.2);

    // Every stretch of sound is a run of consecutive stem frames; a seek starts a new run.
    const auto captured = pulse.samples();
    const size_t frames = captured.size() / 2;
    const int64_t stemFrames = int64_t(song.drumless.size() / 2);
    int64_t runs = 0, mismatched = 0, sounding = 0;
    int64_t expected = -1;  // the stem frame the next captured frame continues with
    for (size_t f = 0; f < frames; ++f) {
        // A gap of silence (the stream ran dry on a busy machine) that resumes where the sound
        // stopped is the same run: the frames stay in order.
        if (silent(&captured[2 * f]))
            continue;
        ++sounding;
        if (expected >= 0 && expected < stemFrames && captured[2 * f] == song.drumless[2 * expected]
            && captured[2 * f + 1] == song.drumless[2 * expected + 1]) {
            ++expected;
            continue;
        }
        const int64_t found = f + 8 <= frames ? stemFrameOf(song.drumless, captured, f) : -1;
        if (found < 0) {
            ++mismatched;
            expected = -1;
            continue;
        }
        // The server drops what reaches it after its time: sound that resumes a little further
        // on after a gap is the same run. The seeks jump 3.5 s on and 3.8 s back.
        const bool skippedOn = expected >= 0 && found > expected && found - expected < rate;  // within a second
        if (!skippedOn)
            ++runs;
        expected = found + 1;
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(runs, 3);  // start, seek forward, seek back
    EXPECT_GT(sounding, rate);
}

TEST_F(SinkTest, DrumsSwitchedWhilePlayingGiveCancelledOrPlainFrames)
{
    engine->togglePlayback();
    for (int i = 0; i < 6; ++i) {
        listen(0.15);
        engine->setDrumsOn(!engine->drumsOn());
    }
    engine->pause();
    listen(0.2);

    const auto captured = pulse.samples();
    const size_t frames = captured.size() / 2;
    // Every frame is silent (cancelled) or the plain drumless frame, in stem order; a gap where
    // the stream ran dry on a busy machine is silent too, so a plain frame that does not continue
    // the last one is looked up and must lie further on in the stem.
    int64_t plain = 0, cancelled = 0, other = 0;
    int64_t expected = -1;
    for (size_t f = 0; f < frames; ++f) {
        if (silent(&captured[2 * f])) {
            ++cancelled;
            if (expected >= 0)
                ++expected;
            continue;
        }
        const bool continues = expected >= 0 && expected < int64_t(song.drumless.size() / 2)
                               && captured[2 * f] == song.drumless[2 * expected]
                               && captured[2 * f + 1] == song.drumless[2 * expected + 1];
        if (!continues) {
            const int64_t found = f + 8 <= frames ? stemFrameOf(song.drumless, captured, f) : -1;
            if (found < 0 || (expected >= 0 && found < expected - 8820)) {
                ++other;
                continue;
            }
            expected = found;
        }
        ++plain;
        ++expected;
    }
    EXPECT_EQ(other, 0);
    EXPECT_GT(plain, rate / 4);
    EXPECT_GT(cancelled, rate / 4);
}

TEST_F(SinkTest, ASeekInTheTurnOfTheStartPlaysOnToTheEnd)
{
    bool ended = false;
    engine->setOnEnded([&] { ended = true; });
    engine->togglePlayback();
    engine->seek(5.0);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_DOUBLE_EQ(engine->elapsed(), engine->duration());
}

TEST_F(SinkTest, ASeekAfterTheEndWasHandedOverPlaysOnToTheEnd)
{
    bool ended = false;
    engine->setOnEnded([&] { ended = true; });
    engine->togglePlayback();
    listen(0.2);
    // The song's last 5 ms go to the stream with the next feed; while they are still on their way
    // to the listener (the stream holds more than that), a seek back must play on from there.
    engine->seek(engine->duration() - 0.005);
    spin(std::chrono::milliseconds(40));
    engine->seek(5.0);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_DOUBLE_EQ(engine->elapsed(), engine->duration());
}

TEST_F(SinkTest, KillingTheServerMidSongPausesAtTheLastHeardPosition)
{
    // The server dies right after a tick has shown a position, before the audio thread's next
    // feed could read the stream again: the position shown must not be taken back.
    double before = -1;
    QObject::connect(engine.get(), &PlayerEngine::elapsedChanged, engine.get(), [&] {
        if (before < 0 && engine->playing() && engine->elapsed() > 0.4) {
            before = engine->elapsed();
            pulse.kill();
        }
    });
    engine->togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return before >= 0 && !engine->playing(); }));
    EXPECT_GE(engine->elapsed(), before);
    EXPECT_LT(engine->elapsed(), before + 0.5);
    EXPECT_LT(engine->elapsed(), engine->duration() - 1);
}

TEST_F(SinkTest, AStartWithTheServerGoneStandsWhereItWasToBegin)
{
    engine->togglePlayback();
    listen(0.5);
    pulse.kill();
    ASSERT_TRUE(waitUntil([&] { return !engine->playing(); }));
    engine->seek(3.0);
    engine->togglePlayback();  // the stream cannot reopen: the first tick pauses again
    ASSERT_TRUE(waitUntil([&] { return !engine->playing(); }));
    EXPECT_DOUBLE_EQ(engine->elapsed(), 3.0);
}

}  // namespace
