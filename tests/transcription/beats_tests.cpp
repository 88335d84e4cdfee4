/*
 * Tests the sample-rate halving and the beat side of DrumTranscriber from the parts up to the
 * whole: peaks are picked from an activation curve, downbeats are snapped to beats, beat spacing
 * becomes a tempo, and transcribe joins these with the drum hits. The parts are fed synthetic
 * signals and small tables whose answers can be worked out by hand. The transcribe tests use probe
 * models that compute their output from window and row, so a chosen frame can be made to fire.
 * Loaders and probes hold the logs by reference, so a log must outlive the transcribe call.
 */
#include "Audio/DrumTranscriber.h"
#include "ProbeModels.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <numbers>

using namespace DrumTranscriber;

namespace {

std::vector<float> tone(double hz, size_t samples)
{
    std::vector<float> values(samples);
    for (size_t i = 0; i < samples; ++i)
        values[i] = float(std::sin(2 * std::numbers::pi * hz * double(i) / 44100));
    return values;
}

// Looks at the middle half alone, because near the ends a filter reaches past the signal and the
// level there says nothing about its gain. For 4410 values that is indices 1102 to 3306.
float peakOfMiddle(const std::vector<float>& values)
{
    float peak = 0;
    for (size_t i = values.size() / 4; i < values.size() * 3 / 4; ++i)
        peak = std::max(peak, std::abs(values[i]));
    return peak;
}

}  // namespace

// An odd last sample yields no output of its own: 5 samples give 2, and a single sample gives
// none.
TEST(HalfRate, Length)
{
    struct Case { size_t in; size_t out; };
    for (const auto& c : std::vector<Case>{{0, 0}, {1, 0}, {2, 1}, {5, 2}, {44100, 22050}})
        EXPECT_EQ(halfRate(std::vector<float>(c.in, 0.25f)).size(), c.out) << c.in;
}

TEST(HalfRate, PassesTheLowBandAndStopsTheHighOne)
{
    struct Case { const char* meaning; double hz; float low; float high; };
    // The halved rate, 22050 Hz, can carry up to 11025 Hz. Left in, 15 kHz would fold down to 7050
    // Hz and 20 kHz to 2050 Hz, so both must vanish before samples are dropped.
    const std::vector<Case> cases = {
        {"1 kHz passes", 1000, 0.99f, 1.01f},
        {"4 kHz passes", 4000, 0.98f, 1.02f},
        {"15 kHz is gone", 15000, 0.0f, 0.01f},
        {"20 kHz is gone", 20000, 0.0f, 0.01f},
    };
    for (const auto& c : cases) {
        const float peak = peakOfMiddle(halfRate(tone(c.hz, 8820)));
        EXPECT_GE(peak, c.low) << c.meaning;
        EXPECT_LE(peak, c.high) << c.meaning;
    }
    const auto dc = halfRate(std::vector<float>(1000, 1.0f));
    EXPECT_NEAR(dc[250], 1.0f, 1e-5) << "unity gain at DC";
}

TEST(HalfRate, OutputIsCentredOnEverySecondInput)
{
    std::vector<float> impulse(400);
    impulse[200] = 1.0f;
    const auto out = halfRate(impulse);
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(peak, 100);
    // Equal values on both sides of the peak show that the filter is symmetric and so shifts
    // nothing in time; a delay here would move the beats found later. Output 100 ± 15 corresponds
    // to inputs 170 and 230.
    for (int k = 1; k <= 15; ++k)
        EXPECT_FLOAT_EQ(out[size_t(100 - k)], out[size_t(100 + k)]) << k;
}

TEST(BeatPeaks, Table)
{
    struct Case { const char* meaning; std::vector<float> curve; std::vector<double> seconds; };
    // Times are frame index over 50 frames a second. They are compared exactly, so the expected
    // values are written as the same quotients; the plateau on frames 2 and 3 gives 2.5 / 50 =
    // 0.05 s.
    const std::vector<Case> cases = {
        {"none in an empty curve", {}, {}},
        {"one maximum", {0, 0.2f, 0.9f, 0.3f, 0, 0, 0, 0}, {2 / 50.0}},
        {"a plateau of two frames counts once at its middle", {0, 0, 0.8f, 0.8f, 0, 0, 0}, {2.5 / 50.0}},
        {"a maximum within three frames of a larger one is no peak", {0.5f, 0, 0, 0.9f, 0, 0, 0, 0}, {3 / 50.0}},
        {"four frames apart both count", {0.5f, 0, 0, 0, 0.9f, 0, 0, 0}, {0.0, 4 / 50.0}},
        {"equal maxima three frames apart are two peaks", {0, 0.7f, 0, 0, 0.7f, 0}, {1 / 50.0, 4 / 50.0}},
        {"nothing above zero, nothing found", {0, 0, -0.1f, 0}, {}},
        {"a maximum in the last frame", {0, 0, 0, 0, 0.4f}, {4 / 50.0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activationPeakTimes(c.curve, 50), c.seconds) << c.meaning;
}

TEST(SnapToBeats, Table)
{
    struct Case { const char* meaning; std::vector<double> downbeats; std::vector<double> beats; std::vector<double> snapped; };
    // 0.75, 0.5 and 1.0 are exact in binary, so the tie is a real one and not decided by rounding.
    const std::vector<Case> cases = {
        {"both sides of a beat snap to it and count once", {0.98, 1.02}, {0.5, 1.0, 1.5}, {1.0}},
        {"equally far from two beats: the earlier", {0.75}, {0.5, 1.0}, {0.5}},
        {"results come out ascending", {2.1, 0.4}, {0.5, 1.0, 2.0}, {0.5, 2.0}},
        {"no beats: no downbeats", {1.0}, {}, {}},
        {"no downbeats", {}, {1.0, 2.0}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snapToBeats(c.downbeats, c.beats), c.snapped) << c.meaning;
}

TEST(Tempo, Table)
{
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* meaning; std::vector<double> beats; int bpm; };
    // The tempo is 60 over the median interval, rounded, with 120 as the fallback when no usable
    // interval exists. In the last row 60 / 1e-300 is finite but far beyond the range of int, so
    // it must be caught before the conversion.
    const std::vector<Case> cases = {
        {"median of 0.5, 0.5, 0.6, 0.6 is the upper middle", {0, 0.5, 1.0, 1.6, 2.2}, 100},
        {"0.48 s apart: 125", {0, 0.48, 0.96, 1.44}, 125},
        {"odd count: the middle interval", {0, 0.5, 1.5, 1.9}, 120},
        {"halves round away from zero: 60 / 24 s is 2.5", {0, 24}, 3},
        {"no beats", {}, 120},
        {"one beat", {3.0}, 120},
        {"a repeated beat would make the median 0", {0, 0, 0, 1}, 120},
        {"decreasing beats", {2, 1, 0}, 120},
        {"non-finite beat", {0, notANumber, 1}, 120},
        {"beats a hair apart give no integer tempo", {0, 1e-300, 2e-300}, 120},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tempo(c.beats), c.bpm) << c.meaning;
}

TEST(Transcribe, HitsTempoAndAlignedBeats)
{
    // Beats at frames 25, 50, 75, 100 (0.5 s apart at 50 frames a second), the downbeat on the
    // second; a kick at 1.0 s.
    const std::map<int64_t, std::pair<float, float>> beatScore = {
        {25, {0.9f, 0}}, {50, {0.9f, 0.8f}}, {75, {0.9f, 0}}, {100, {0.9f, 0}}};
    const probe::ValueOf beats = [&](int window, int64_t row, int k, float) {
        // Turns a window's row into a frame of the clip: windows advance by 1488 frames and the
        // first starts 6 before the clip, so frame 50 is row 56 of window 0.
        const auto found = beatScore.find(window * 1488 - 6 + row);
        if (found == beatScore.end())
            return 0.0f;
        return k == 0 ? found->second.first : found->second.second;
    };
    const probe::ValueOf hits = [](int window, int64_t row, int k, float) {
        // Hit windows advance by 800 frames and start 100 early, so this fires at row 200 of
        // window 0. That is frame 100, or 1.0 s at 100 frames a second; output 0 is the kick.
        return window * 800 - 100 + row == 100 && k == 0 ? 0.95f : 0.0f;
    };
    probe::Log hitLog;
    probe::Log beatLog;
    const auto hitLoader = probe::loaderOf<probe::HitModel>("DrumHits", hitLog, 5, hits);
    const auto beatLoader = probe::loaderOf<probe::BeatModel>("Beats", beatLog, beats);
    const ModelLoader loader = [&](const std::string& name) { return name == "Beats" ? beatLoader(name) : hitLoader(name); };

    // 882 samples make one beat frame at 44.1 kHz, so this is 150 frames or 3 s, long enough to
    // hold the last beat at frame 100.
    const auto result = transcribe(std::vector<float>(2 * 441 * 150), loader);

    // The score starts as a float, so the expected value is widened from 0.95f; the double 0.95
    // would not compare equal.
    EXPECT_EQ(result.notes, (std::vector<NoteEvent>{{1.0, 36, double(0.95f)}}));
    EXPECT_EQ(result.bpm, 120);
    // The beats found start at 0.5 s. The grid is continued backwards at the same spacing to -1.0,
    // four beats before the downbeat at 1.0.
    EXPECT_EQ(result.beats, (std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0}));
    EXPECT_EQ(hitLog.loads, 1);
    EXPECT_EQ(beatLog.loads, 1);
    ASSERT_EQ(beatLog.firstFeatureOfRows.size(), 1u);
    // The clip has just 150 beat frames, yet the model is given a full window of 1500 rows.
    EXPECT_EQ(beatLog.firstFeatureOfRows[0].size(), 1500u);
}

TEST(Transcribe, SilenceWithoutBeatsGivesTheDefaultTempo)
{
    probe::Log hitLog;
    probe::Log beatLog;
    const probe::ValueOf nothing = [](int, int64_t, int, float) { return 0.0f; };
    const auto hitLoader = probe::loaderOf<probe::HitModel>("DrumHits", hitLog, 5, nothing);
    const auto beatLoader = probe::loaderOf<probe::BeatModel>("Beats", beatLog, nothing);
    const ModelLoader loader = [&](const std::string& name) { return name == "Beats" ? beatLoader(name) : hitLoader(name); };
    const auto result = transcribe(std::vector<float>(44100), loader);
    EXPECT_TRUE(result.notes.empty());
    EXPECT_EQ(result.bpm, 120);
    EXPECT_TRUE(result.beats.empty());
}

TEST(Transcribe, MissingModelEndsTheRunHitsFirst)
{
    struct Case { const char* meaning; std::vector<std::string> present; std::string reported; };
    const std::vector<Case> cases = {
        {"beat model missing", {"DrumHits"}, "Beats"},
        {"hit model missing", {"Beats"}, "DrumHits"},
        {"both missing: the hit model, as it is needed first", {}, "DrumHits"},
    };
    const probe::ValueOf nothing = [](int, int64_t, int, float) { return 0.0f; };
    for (const auto& c : cases) {
        probe::Log hitLog;
        probe::Log beatLog;
        const auto hitLoader = probe::loaderOf<probe::HitModel>("DrumHits", hitLog, 5, nothing);
        const auto beatLoader = probe::loaderOf<probe::BeatModel>("Beats", beatLog, nothing);
        const ModelLoader loader = [&](const std::string& name) -> std::unique_ptr<inference::InferenceModel> {
            // Throws for the first absent model requested, so with both absent the reported name
            // reveals the loading order.
            if (std::find(c.present.begin(), c.present.end(), name) == c.present.end())
                throw MissingModel(name);
            return name == "Beats" ? beatLoader(name) : hitLoader(name);
        };
        try {
            transcribe(std::vector<float>(44100), loader);
            ADD_FAILURE() << c.meaning << ": no error";
        } catch (const MissingModel& error) {
            EXPECT_EQ(error.name(), c.reported) << c.meaning;
        }
    }
}
