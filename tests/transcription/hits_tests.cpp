#include "Audio/DrumTranscriber.h"
#include "ProbeModels.h"

#include <gtest/gtest.h>
#include <map>

using namespace DrumTranscriber;

namespace {

// A curve of `length` zeros with the given frames set.
std::vector<float> curveWith(size_t length, const std::map<size_t, float>& values)
{
    std::vector<float> curve(length, 0.0f);
    for (const auto& [frame, value] : values)
        curve[frame] = value;
    return curve;
}

}  // namespace

TEST(PickPeaks, Table)
{
    struct Case { const char* meaning; std::vector<float> curve; float threshold; std::vector<int64_t> peaks; };
    const std::vector<Case> cases = {
        {"empty curve", {}, 0.22f, {}},
        {"single spike: strength 1 - 1/12", curveWith(30, {{11, 1.0f}}), 0.22f, {11}},
        {"spike strength just below the threshold", curveWith(30, {{11, 0.3f}}), 0.28f, {}},
        {"spike strength 0.275 clears a threshold of 0.27", curveWith(30, {{11, 0.3f}}), 0.27f, {11}},
        {"first frame counts only by its excess over its successor / 12: 0.9 / 12", curveWith(30, {{0, 1.0f}, {1, 0.1f}}), 0.074f, {0}},
        {"... which stays below a threshold of 0.076", curveWith(30, {{0, 1.0f}, {1, 0.1f}}), 0.076f, {}},
        {"constant curve, as a silent stretch gives", std::vector<float>(50, 0.7f), 0.22f, {}},
        {"two candidates three frames apart", curveWith(40, {{10, 0.8f}, {13, 0.8f}}), 0.22f, {10, 13}},
        {"two candidates two frames apart: the larger", curveWith(40, {{10, 0.6f}, {12, 0.9f}}), 0.22f, {12}},
        {"two frames apart, equal activations: the first, whose mean holds less", curveWith(40, {{10, 0.8f}, {12, 0.8f}}), 0.22f, {10}},
        {"candidates chain: 10, 12, 14 are one group", curveWith(40, {{10, 0.5f}, {12, 0.7f}, {14, 0.9f}}), 0.22f, {14}},
        {"a spike in the last frame", curveWith(20, {{19, 1.0f}}), 0.22f, {19}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pickPeaks(c.curve, c.threshold), c.peaks) << c.meaning;
}

TEST(FindHits, NotesFromActivationPeaks)
{
    // The probe plays a score by absolute frame (window w covers frames w * 800 - 100 ...).
    const std::map<std::pair<int64_t, int>, float> score = {
        {{11, 3}, 0.5f},   // hi-hat at 0.11 s, velocity is the activation
        {{11, 0}, 1.3f},   // kick in the same frame: listed first, velocity capped at 1
        {{40, 2}, 0.33f},  // tom: strength 0.33 - 0.33/12 < 0.32, no note
        {{850, 1}, 0.9f},  // snare in the second window
        {{900, 4}, 0.6f},  // crash
    };
    const probe::ValueOf play = [&](int window, int64_t row, int k, float) {
        const auto found = score.find({window * 800 - 100 + row, k});
        return found == score.end() ? 0.0f : found->second;
    };
    probe::Log log;
    const std::vector<float> silence(441 * 1000);  // 1001 frames
    const auto notes = findHits(silence, probe::loaderOf<probe::HitModel>("DrumHits", log, 5, play));

    const std::vector<NoteEvent> expected = {
        {0.11, 36, 1.0},
        {0.11, 42, double(0.5f)},
        {8.5, 38, double(0.9f)},
        {9.0, 49, double(0.6f)},
    };
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(log.firstFeatureOfRows.size(), 2u);
    EXPECT_EQ(log.firstFeatureOfRows[0].size(), 1000u);
}

TEST(FindHits, SpectrogramOfTheSongReachesTheModel)
{
    // A click at sample 441 * 50 lights up frame 50 (and its neighbours within the window),
    // so feature 0 (DC magnitude) of row 150 of the first window is non-zero, and far rows are 0.
    std::vector<float> samples(441 * 300);
    samples[441 * 50] = 1.0f;
    probe::Log log;
    findHits(samples, probe::loaderOf<probe::HitModel>("DrumHits", log, 5, [](int, int64_t, int, float) { return 0.0f; }));
    ASSERT_EQ(log.firstFeatureOfRows.size(), 1u);
    EXPECT_NEAR(log.firstFeatureOfRows[0][150], 1.0f, 1e-5) << "the window's centre is 1 at a click in the centre";
    EXPECT_EQ(log.firstFeatureOfRows[0][100 + 10], 0.0f);
    EXPECT_EQ(log.firstFeatureOfRows[0][100 + 90], 0.0f);
}
