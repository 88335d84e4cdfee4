// The model files shipped in resources/models: they load, take the windows the transcription
// feeds them and answer with the outputs it reads. Silence must give flat activations (no hits)
// and no tracked beat: the beat outputs stay exactly zero in the rows transcription reads (the
// beat picker takes every positive maximum).
#include "Audio/DrumTranscriber.h"
#include "Audio/Inference/InferenceModel.h"
#include "Audio/Inference/ModelFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

const std::filesystem::path kModels = std::filesystem::path(RIMSHADE_TEST_SOURCE_DIR) / "resources/models";

TEST(PackagedModels, DrumHitsAnswersFiveClassesPerRow)
{
    auto model = inference::loadModel(kModels / "DrumHits.rsnn");
    EXPECT_EQ(model->outputNames(), std::vector<std::string>{"act"});
    inference::Tensor silence{{1, 1000, 1024}, std::vector<float>(1000 * 1024, 0.0f)};
    const auto act = model->predict("mag", silence).at("act");
    ASSERT_EQ(act.shape, (std::vector<int64_t>{1, 1000, 5}));
    for (int k = 0; k < 5; ++k) {
        // The rows transcription keeps (it discards a 100-row border at each edge of a window) hold no hit.
        // The network's context reaches past that border (about a bar each way), so rows near it also see
        // the zeros beyond the window's edge; that may move their activation only far below any threshold:
        // by less than a hundredth of the class's.
        std::vector<float> curve;
        for (int t = 100; t < 900; ++t)
            curve.push_back(act.values[t * 5 + k]);
        const auto [low, high] = std::minmax_element(curve.begin(), curve.end());
        EXPECT_LT(*high - *low, 0.01f * DrumTranscriber::thresholds[size_t(k)]) << "class " << k;
        EXPECT_TRUE(DrumTranscriber::pickPeaks(curve, DrumTranscriber::thresholds[size_t(k)]).empty()) << "class " << k;
    }
    inference::Tensor noise{{1, 1000, 1024}, std::vector<float>(1000 * 1024)};
    std::mt19937 rng(3);
    std::exponential_distribution<float> mag(1.0f);
    for (auto& v : noise.values)
        v = mag(rng);
    // Keep the outputs alive: a range-for over a member of the temporary map would read freed memory.
    const auto noiseOut = model->predict("mag", noise);
    for (float v : noiseOut.at("act").values)
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(PackagedModels, BeatsTracksNoBeatInSilence)
{
    auto model = inference::loadModel(kModels / "Beats.rsnn");
    EXPECT_EQ(model->outputNames(), (std::vector<std::string>{"beat", "downbeat"}));
    inference::Tensor silence{{1, 1500, 513}, std::vector<float>(1500 * 513, 0.0f)};
    const auto out = model->predict("mag", silence);
    for (const std::string name : {"beat", "downbeat"}) {
        const auto& v = out.at(name);
        ASSERT_EQ(v.shape, (std::vector<int64_t>{1, 1500}));
        // Transcription reads rows 6 ... 1493 of each window (it discards 6 rows at each edge).
        EXPECT_EQ(*std::max_element(v.values.begin() + 6, v.values.end() - 6), 0.0f) << name;
    }
}

}  // namespace

// DrumHits needs 5832 values per row, Beats 1728: more than twenty times below the bound.
TEST(PackagedModels, StayFarInsideTheReadersBound)
{
    for (const char* name : {"DrumHits.rsnn", "Beats.rsnn"}) {
        auto model = inference::loadModel(kModels / name);
        EXPECT_LE(model->valuesPerRow() * 8, inference::format::kMaxValuesPerRow) << name << ": " << model->valuesPerRow();
    }
}
