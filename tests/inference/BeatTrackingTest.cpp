// The beat-tracking layer at the end of the Beats model: one non-zero row per beat, downbeats every
// bar, nothing on silence, and no beat lost or doubled where the transcription's windows meet.
#include "Audio/DrumTranscriber.h"
#include "Audio/Inference/BeatTracking.h"
#include "Audio/Inference/InferenceModel.h"
#include "Audio/Inference/ModelFileBuilder.h"
#include "tests/inference/TempModelFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using inference::BeatTrackingParameters;

namespace {

// A network-like activation: a peak of `height` at each beat, 40 % of it on the neighbouring rows,
// downbeat peaks on every fourth beat from `firstDownbeat`, uniform noise below 0.1 elsewhere.
struct Curve {
    std::vector<float> act;  // rows x 2
    std::vector<int64_t> beats, downbeats;
};

Curve periodic(int64_t rows, double period, double first, int64_t last, int firstDownbeat, int missing, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.0f, 0.1f);
    Curve c{std::vector<float>(size_t(rows * 2))};
    for (auto& v : c.act)
        v = noise(rng);
    int index = 0;
    for (double t = first; t < double(last); t += period, ++index) {
        const auto row = int64_t(std::lround(t));
        c.beats.push_back(row);
        const bool down = index >= firstDownbeat && (index - firstDownbeat) % 4 == 0;
        if (down)
            c.downbeats.push_back(row);
        if (index == missing)
            continue;
        for (int64_t d = -1; d <= 1; ++d) {
            const float w = d == 0 ? 1.0f : 0.4f;
            c.act[size_t(2 * (row + d))] = std::max(c.act[size_t(2 * (row + d))], 0.9f * w);
            if (down)
                c.act[size_t(2 * (row + d) + 1)] = std::max(c.act[size_t(2 * (row + d) + 1)], 0.8f * w);
        }
    }
    return c;
}

TEST(BeatTracking, FollowsPeriodicActivationsAndFillsAMissingBeat)
{
    struct Case {
        const char* name;
        double period;  // rows per beat
        double first;
        int firstDownbeat, missing;
    };
    const Case cases[] = {
        {"120 BPM", 25.0, 40.0, 2, 7},
        {"190 BPM", 300.0 / 19.0, 31.0, 0, 20},
        {"62 BPM, fractional interval", 48.4, 100.0, 3, 5},
        {"97 BPM, fractional interval", 30.93, 17.0, 1, 12},
    };
    const int64_t rows = 1500;
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The drums stop 100 rows before the end: no beats are invented in the silence after them.
        const auto curve = periodic(rows, c.period, c.first, rows - 100, c.firstDownbeat, c.missing, seed++);
        const auto tracked = inference::trackBeats(curve.act.data(), rows, BeatTrackingParameters{});
        ASSERT_EQ(tracked.size(), curve.beats.size());
        for (size_t i = 0; i < tracked.size(); ++i) {
            // The missing beat has no peak of its own: it lies on the tempo grid within one row.
            EXPECT_NEAR(double(tracked[i].row), double(curve.beats[i]), int(i) == c.missing ? 1.0 : 0.0) << "beat " << i;
            const bool down = std::find(curve.downbeats.begin(), curve.downbeats.end(), curve.beats[i]) != curve.downbeats.end();
            EXPECT_EQ(tracked[i].barPosition == 0, down) << "beat " << i;
        }
    }
}

// olderFile: the layer as files written before the half-time and bar-phase checks store it (kind 12,
// without their two values), which must still load and track without the checks.
std::vector<float> runLayer(const std::vector<float>& act, int64_t rows, const BeatTrackingParameters& p, bool olderFile = false)
{
    inference::ModelFileBuilder b("mag", -1, 2);
    b.flatten().beatTrack(p).output("beat", 0, 1, 2).output("downbeat", 1, 1, 2);
    auto bytes = b.bytes();
    if (olderFile) {
        // The layer ends the file: its kind, four u32 and six f32 fields, then the two newer f32 fields.
        const size_t kindAt = bytes.size() - 8 - 6 * 4 - 4 * 4 - 4;
        EXPECT_EQ(bytes[kindAt], 13);
        bytes[kindAt] = 12;
        bytes.resize(bytes.size() - 8);
    }
    const auto file = tempModelFile("beattrack.rsnn");
    writeBytes(file, bytes);
    auto model = inference::loadModel(file);
    std::filesystem::remove(file);
    const auto out = model->predict("mag", {{1, rows, 2}, act});
    std::vector<float> result(size_t(rows * 2));
    for (int64_t t = 0; t < rows; ++t) {
        result[size_t(2 * t)] = out.at("beat").values[size_t(t)];
        result[size_t(2 * t + 1)] = out.at("downbeat").values[size_t(t)];
    }
    return result;
}

TEST(BeatTracking, LayerWritesTheActivationAtEachBeatAndZeroElsewhere)
{
    const int64_t rows = 300;
    const auto curve = periodic(rows, 20.0, 23.0, rows, 1, -1, 7);
    BeatTrackingParameters p;
    p.edge = 6;
    const auto out = runLayer(curve.act, rows, p);
    std::vector<float> expected(size_t(rows * 2), 0.0f);
    for (int64_t beat : curve.beats) {
        expected[size_t(2 * beat)] = curve.act[size_t(2 * beat)];
        if (std::find(curve.downbeats.begin(), curve.downbeats.end(), beat) != curve.downbeats.end())
            expected[size_t(2 * beat + 1)] = curve.act[size_t(2 * beat + 1)];
    }
    EXPECT_EQ(out, expected);

    const auto silent = runLayer(std::vector<float>(size_t(rows * 2), 0.0f), rows, p);
    EXPECT_EQ(silent, std::vector<float>(size_t(rows * 2), 0.0f));
}

// Beats every `period` rows at 0.9 with `eighths` half-way between them; downbeat output 0.8 on
// every fourth beat and `beatThree` on the beat half a bar later; noise below 0.1 elsewhere.
std::vector<float> bars(int64_t rows, int64_t period, float eighths, float beatThree)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> act(size_t(rows * 2));
    for (auto& v : act)
        v = noise(rng);
    for (int64_t i = 0, row = 20; row + period / 2 < rows; ++i, row += period) {
        act[size_t(2 * row)] = 0.9f;
        act[size_t(2 * (row + period / 2))] = std::max(act[size_t(2 * (row + period / 2))], eighths);
        if (i % 4 == 0)
            act[size_t(2 * row + 1)] = 0.8f;
        if (i % 4 == 2)
            act[size_t(2 * row + 1)] = std::max(act[size_t(2 * row + 1)], beatThree);
    }
    return act;
}

TEST(BeatTracking, HalfTimeAndUnsureBarPhaseAreCaught)
{
    struct Case {
        const char* name;
        int64_t period;
        float eighths, beatThree;
        bool halfTimeCheck, phaseCheck, olderFile;
        int64_t interval;  // expected median interval of the tracked beats
        bool downbeats;    // whether the layer writes any
    };
    const Case cases[] = {
        // A slow song whose eighth notes fire the beat output: without the check the chain counts
        // them as beats, and only every other one of its downbeats meets the downbeat output.
        {"slow, eighths on the beat output", 46, 0.85f, 0.0f, true, true, false, 46, true},
        {"slow, eighths, no half-time check", 46, 0.85f, 0.0f, false, true, false, 23, true},
        {"slow, eighths, file without the checks", 46, 0.85f, 0.0f, true, true, true, 23, true},
        // A song at 120 BPM stays there: both alternate downbeat sets are strong.
        {"beat 3 as strong as beat 1", 25, 0.0f, 0.8f, true, true, false, 25, false},
        {"beat 3 as strong as beat 1, no phase check", 25, 0.0f, 0.8f, true, false, false, 25, true},
        {"beat 3 as strong as beat 1, file without the checks", 25, 0.0f, 0.8f, true, true, true, 25, true},
        {"clear bars", 25, 0.0f, 0.0f, true, true, false, 25, true},
    };
    const int64_t rows = 1500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto act = bars(rows, c.period, c.eighths, c.beatThree);
        BeatTrackingParameters p;
        if (!c.halfTimeCheck)
            p.halfTimeRatio = 0.0f;
        if (!c.phaseCheck)
            p.phaseMargin = std::numeric_limits<float>::lowest();
        const auto out = runLayer(act, rows, p, c.olderFile);
        std::vector<int64_t> beats, intervals;
        int downbeats = 0;
        for (int64_t t = 0; t < rows; ++t) {
            if (out[size_t(2 * t)] > 0.0f) {
                if (!beats.empty())
                    intervals.push_back(t - beats.back());
                beats.push_back(t);
            }
            downbeats += out[size_t(2 * t + 1)] > 0.0f;
        }
        ASSERT_GE(intervals.size(), 10u);
        std::sort(intervals.begin(), intervals.end());
        EXPECT_EQ(intervals[intervals.size() / 2], c.interval);
        EXPECT_EQ(downbeats > 0, c.downbeats);
    }
}

TEST(BeatTracking, BeatsJustInsideTheDiscardedMarginMoveOntoTheKeptRows)
{
    // Beats at rows 5 and 194 of 200: both lie in the 6-row margin the transcription discards.
    const int64_t rows = 200;
    const auto curve = periodic(rows, 21.0, 5.0, rows, 0, -1, 3);
    ASSERT_EQ(curve.beats.front(), 5);
    ASSERT_EQ(curve.beats.back(), 194);
    BeatTrackingParameters p;
    p.edge = 6;
    const auto out = runLayer(curve.act, rows, p);
    EXPECT_EQ(out[2 * 5], 0.0f);
    EXPECT_EQ(out[2 * 6], 0.5f * curve.act[2 * 5]);
    EXPECT_EQ(out[2 * 6 + 1], 0.5f * curve.act[2 * 5 + 1]);  // the first beat is a downbeat
    EXPECT_EQ(out[2 * 193], 0.5f * curve.act[2 * 194]);
    EXPECT_EQ(out[2 * 194], 0.0f);
    EXPECT_EQ(out[2 * 26], curve.act[2 * 26]);
}

TEST(BeatTracking, WindowSeamsNeitherLoseNorDoubleBeats)
{
    // The transcription's layout (shorter windows, same margins): windows starting 6 rows before
    // the song, each keeping all but 6 rows at either end. Every beat phase relative to the seam at row 388 is tried,
    // once with both windows seeing the beat and once with the second window blind to a beat on
    // its first two kept rows or in its margin (its activation there is noise, as when the network
    // lacks context at a window's edge): the first window's moved copy must stand in.
    const int64_t chunk = 400, border = 6, step = chunk - 2 * border, frames = 700;
    BeatTrackingParameters p;
    p.edge = border;
    const double period = 25.0;
    for (bool secondSeesTheSeamBeat : {true, false})
        for (int phase = 0; phase < int(period); ++phase) {
            SCOPED_TRACE(testing::Message() << "phase " << phase << (secondSeesTheSeamBeat ? "" : ", second window blind"));
            const double first = step - 3 * period + phase;
            const auto curve = periodic(frames, period, first - 12 * period, frames - 30, 0, -1, unsigned(phase));
            std::vector<float> stitched(size_t(frames * 2), 0.0f);
            for (int64_t start = -border, w = 0; start + border < frames; start += step, ++w) {
                std::vector<float> window(size_t(chunk * 2), 0.0f);
                for (int64_t t = 0; t < chunk; ++t)
                    if (start + t >= 0 && start + t < frames)
                        for (int k = 0; k < 2; ++k)
                            window[size_t(2 * t + k)] = curve.act[size_t(2 * (start + t) + k)];
                if (w == 1 && !secondSeesTheSeamBeat)
                    for (int64_t beat : curve.beats)
                        if (beat - start >= 1 && beat - start < border + 2)
                            for (int64_t d = -1; d <= 1; ++d)
                                window[size_t(2 * (beat - start + d))] = 0.05f;
                inference::trackBeatsInWindow(window.data(), chunk, p);
                for (int64_t t = border; t < chunk - border; ++t)
                    if (start + t >= 0 && start + t < frames)
                        for (int k = 0; k < 2; ++k)
                            stitched[size_t(2 * (start + t) + k)] = window[size_t(2 * t + k)];
            }
            std::vector<float> beatCurve(static_cast<size_t>(frames));
            for (int64_t t = 0; t < frames; ++t)
                beatCurve[size_t(t)] = stitched[size_t(2 * t)];
            const auto times = DrumTranscriber::activationPeakTimes(beatCurve, 50.0);
            ASSERT_EQ(times.size(), curve.beats.size());
            for (size_t i = 0; i < times.size(); ++i)
                EXPECT_NEAR(times[i] * 50.0, double(curve.beats[i]), 2.0) << "beat " << i;
        }
}

}  // namespace
