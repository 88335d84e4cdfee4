// StemMixer: one cursor over both stems, the drums' gain per block, saturation, the end, and the
// log that maps a heard stream frame back to a stem frame.
#include "Player/StemMixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::shared_ptr<const Stem> stem(std::vector<int16_t> interleaved) { return Stem::fromSamples(std::move(interleaved)); }

std::vector<int16_t> render(StemMixer& mixer, int64_t frames)
{
    std::vector<int16_t> out(2 * frames, 999);
    mixer.render(out.data(), frames);
    return out;
}

struct MixCase {
    const char* name;
    std::vector<int16_t> drumless, drums;
    bool drumsOn;
    std::vector<int16_t> expected;  // the first frames rendered after play(0) at once
};

TEST(StemMixer, SumsTable)
{
    const std::vector<MixCase> cases{
        {"drums on: the sum", {100, -100, 7, 8}, {1, 2, 3, 4}, true, {101, -98, 10, 12, 0, 0}},
        {"drums off: the drumless frames", {100, -100, 7, 8}, {1, 2, 3, 4}, false, {100, -100, 7, 8, 0, 0}},
        {"beyond 16 bits it saturates", {32000, -32000, -32768, 0}, {1000, -1000, -1, 0}, true,
         {32767, -32768, -32768, 0, 0, 0}},
        {"inverted copy cancels to within one step", {5, -32768, 0, 0}, {-5, 32767, 0, 0}, true, {0, -1, 0, 0, 0, 0}},
        {"a short drums stem ends in silence", {10, 10, 20, 20}, {1, 1}, true, {11, 11, 20, 20, 0, 0}},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        StemPair stems{stem(c.drumless), stem(c.drums)};
        StemMixer mixer;
        mixer.setStems(&stems);
        mixer.setDrumsOn(c.drumsOn);
        mixer.play(0, 0);
        EXPECT_EQ(render(mixer, 3), c.expected);
    }
}

TEST(StemMixer, DrumsGainChangesOnlyBetweenBlocks)
{
    StemPair stems{stem(std::vector<int16_t>(20, 100)), stem(std::vector<int16_t>(20, 1))};
    StemMixer mixer;
    mixer.setStems(&stems);
    mixer.play(0, 0);
    const auto dry = render(mixer, 3);
    mixer.setDrumsOn(true);
    const auto wet = render(mixer, 3);
    EXPECT_EQ(dry, std::vector<int16_t>(6, 100));
    EXPECT_EQ(wet, std::vector<int16_t>(6, 101));
    EXPECT_EQ(mixer.cursor(), 6);  // one cursor: the switch moved nothing
}

TEST(StemMixer, ScheduledStartSeekAndEndAreLogged)
{
    std::vector<int16_t> ramp(2 * 100);
    for (int i = 0; i < 100; ++i)
        ramp[2 * i] = ramp[2 * i + 1] = int16_t(i + 1);
    StemPair stems{stem(ramp), nullptr};
    StemMixer mixer;
    mixer.setStems(&stems);
    render(mixer, 10);               // silence while nothing plays
    mixer.play(40, 14);              // frame 40 sounds at stream frame 14
    const auto block = render(mixer, 6);
    EXPECT_EQ(block, (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0, 0, 41, 41, 42, 42}));
    EXPECT_EQ(mixer.at(12).stemFrame, 40);  // before the start sounds: standing at it
    EXPECT_EQ(mixer.at(12).kind, StemMixer::Kind::held);
    EXPECT_EQ(mixer.at(15).stemFrame, 41);
    EXPECT_EQ(mixer.at(15).kind, StemMixer::Kind::playing);

    mixer.seek(90);  // next block from frame 90
    const auto tail = render(mixer, 12);
    EXPECT_EQ(tail[0], 91);
    EXPECT_EQ(tail[19], 100);
    EXPECT_EQ(tail[20], 0);  // after the last drumless frame: silence
    EXPECT_EQ(mixer.at(17).stemFrame, 91);
    EXPECT_EQ(mixer.at(25).stemFrame, 99);
    EXPECT_EQ(mixer.at(25).kind, StemMixer::Kind::playing);
    EXPECT_EQ(mixer.at(26).kind, StemMixer::Kind::ended);
    EXPECT_EQ(mixer.at(26).stemFrame, 100);
}

TEST(StemMixer, AStartAlreadyHandedOverKeepsItsSchedule)
{
    std::vector<int16_t> ramp(2 * 100);
    for (int i = 0; i < 100; ++i)
        ramp[2 * i] = ramp[2 * i + 1] = int16_t(i);
    StemPair stems{stem(ramp), nullptr};
    StemMixer mixer;
    mixer.setStems(&stems);
    render(mixer, 10);
    mixer.play(20, 6);  // stream frame 6 is gone: frame 20 + 4 plays at stream frame 10
    EXPECT_EQ(render(mixer, 1), (std::vector<int16_t>{24, 24}));
    EXPECT_EQ(mixer.at(10).stemFrame, 24);
}

TEST(StemMixer, HoldStandsWhereTheStemsStopped)
{
    StemPair stems{stem(std::vector<int16_t>(200, 3)), nullptr};
    StemMixer mixer;
    mixer.setStems(&stems);
    mixer.play(0, 0);
    render(mixer, 30);
    mixer.hold();
    EXPECT_EQ(render(mixer, 2), std::vector<int16_t>(4, 0));
    EXPECT_EQ(mixer.at(20).stemFrame, 20);
    EXPECT_EQ(mixer.at(31).stemFrame, 30);
    EXPECT_EQ(mixer.at(31).kind, StemMixer::Kind::held);
}

}  // namespace
