// The training tools' exporter and this runtime must compute the same network: the fixture is a
// small randomly initialised model of the shipped architecture, an input and the activations
// PyTorch computed for it, through the numpy mirror of the beat tracking for the beat model
// (tools/drum_models/export.py --fixture writes them all). "hits-half" is the hits network in a file
// of half-precision tensors, against PyTorch running the weights as that file rounds them.
#include "Audio/Inference/InferenceModel.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(RIMSHADE_TEST_SOURCE_DIR) / "tests/inference/fixtures";

std::vector<float> readFloats(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<float> v;
    float f;
    while (in.read(reinterpret_cast<char*>(&f), 4))
        v.push_back(f);
    return v;
}

TEST(InferenceParity, MatchesPyTorchOnTheFixture)
{
    for (const std::string name : {"hits", "hits-half", "beats", "beats-tempo"}) {
        SCOPED_TRACE(name);
        auto model = inference::loadModel(kFixtures / (name + ".rsnn"));
        const auto input = readFloats(kFixtures / (name + "-input.f32"));
        const auto expected = readFloats(kFixtures / (name + "-expected.f32"));
        ASSERT_GE(input.size(), 2u);
        // The input file starts with the row and feature counts as floats.
        const auto rows = int64_t(input[0]), features = int64_t(input[1]);
        inference::Tensor in{{1, rows, features}, {input.begin() + 2, input.end()}};
        ASSERT_EQ(in.elementCount(), int64_t(in.values.size()));
        auto out = model->predict("mag", in);
        std::vector<float> got;
        for (const auto& outputName : model->outputNames())
            for (float v : out.at(outputName).values)
                got.push_back(v);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], 1e-4f) << "value " << i;
            // The beat model's tracking stage must choose exactly the rows the training tools' mirror
            // chose: a tracked beat is never 0, and its value may be as small as 1e-6.
            ASSERT_EQ(got[i] == 0.0f, expected[i] == 0.0f) << "value " << i;
        }
    }
}

}  // namespace
