// Every layer of the runtime against the plain reference in NaiveNetwork.h, on random data.
#include "Audio/Inference/InferenceModel.h"
#include "Audio/Inference/ModelFileBuilder.h"
#include "NaiveNetwork.h"
#include "tests/inference/TempModelFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using inference::ModelFileBuilder;

namespace {

// Values come from the caller's generator, so successive calls give different tensors while the
// seed fixes the whole sequence. Adding or reordering calls inside a case therefore changes all
// data drawn after them.
std::vector<float> randomValues(size_t n, std::mt19937& rng, float lo = -1.0f, float hi = 1.0f)
{
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

// The input has `rows` rows of `features` frequencies in one channel. The generator handed to
// `build` has already drawn the input values.
struct Case {
    const char* name;
    int rows, features;
    // Adds layers to the builder and applies the same to the reference; ends with one value per channel.
    std::function<naive::Act(ModelFileBuilder&, naive::Act, std::mt19937&)> build;
};

// Folds the frequency axis into the channels: 6 frequencies of 3 channels become 1 frequency of 18
// channels. The value vector is passed on untouched, so the comparison also checks that the
// runtime orders the values of a row as the reference does.
naive::Act flattenBoth(ModelFileBuilder& b, naive::Act a)
{
    b.flatten();
    return {a.rows, 1, a.freq * a.channels, a.v};
}

// The casts are needed because brace initialisation refuses to narrow a non-constant int to
// uint32_t.
ModelFileBuilder::Conv geometry(int outC, int inC, int kT, int kF, int dT, int dF, bool same)
{
    return {uint32_t(outC), uint32_t(inC), uint32_t(kT), uint32_t(kF), uint32_t(dT), uint32_t(dF), same};
}

// Draws one set of weights and biases and gives it to both sides. The input channel count comes
// from the current activation, so calls can be chained: 3 outputs from 4 channels with a 3 x 2
// kernel take 3 * 4 * 3 * 2 = 72 weights and 3 biases.
naive::Act convBoth(ModelFileBuilder& b, const naive::Act& a, std::mt19937& rng, int outC, int kT, int kF, int dT,
                    int dF, bool same)
{
    auto w = randomValues(size_t(outC) * a.channels * kT * kF, rng);
    auto bias = randomValues(outC, rng);
    b.conv(geometry(outC, a.channels, kT, kF, dT, dF, same), w, bias);
    return naive::conv(a, outC, kT, kF, dT, dF, same, w, bias);
}

// The table is built once, on the first call. Each entry must leave a single frequency, by ending
// in flattenBoth or by working on an already flattened activation, because the test asserts it
// before adding the output.
const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"filterbank maps bins to bands", 7, 12,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937& rng) {
             auto m = randomValues(12 * 5, rng, 0.0f, 1.0f);
             b.filterbank(12, 5, m);
             return flattenBoth(b, naive::filterbank(a, 5, m));
         }},
        {"log1p compresses and ignores negative magnitudes", 5, 6,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937&) {
             b.log1p(10.0f);
             // Inputs go down to -0.5, so the clamp matters: without it log1p(10 * -0.5) would be
             // NaN, with it the result is 0.
             return flattenBoth(b, naive::map(a, [](float x) { return std::log1p(10.0f * std::max(x, 0.0f)); }));
         }},
        {"affine per element of the row", 4, 6,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937& rng) {
             // Six scales and six offsets for a row of 6 frequencies x 1 channel: one pair per
             // element.
             auto s = randomValues(6, rng), h = randomValues(6, rng);
             b.affine(s, h);
             for (int t = 0; t < a.rows; ++t)
                 for (int f = 0; f < 6; ++f)
                     a.at(t, f, 0) = a.at(t, f, 0) * s[f] + h[f];
             return flattenBoth(b, a);
         }},
        {"affine per channel repeats along frequency", 4, 6,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937& rng) {
             // The 1 x 1 convolution makes 3 channels, so a row holds 18 values but only three
             // scales and offsets follow. Each pair must then serve its channel at all 6
             // frequencies.
             a = convBoth(b, a, rng, 3, 1, 1, 1, 1, true);
             auto s = randomValues(3, rng), h = randomValues(3, rng);
             b.affine(s, h);
             for (int t = 0; t < a.rows; ++t)
                 for (int f = 0; f < a.freq; ++f)
                     for (int c = 0; c < 3; ++c)
                         a.at(t, f, c) = a.at(t, f, c) * s[c] + h[c];
             return flattenBoth(b, a);
         }},
        {"2-D convolutions, same and valid, with dilation", 9, 10,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937& rng) {
             a = convBoth(b, a, rng, 4, 3, 3, 1, 1, true);
             // Two taps at spacing 2 span 3 bins, so without padding the 10 bins shrink to 8. The
             // rows stay at 9, as the test expects of each case's output.
             a = convBoth(b, a, rng, 3, 3, 2, 2, 2, false);
             a = convBoth(b, a, rng, 2, 5, 3, 1, 1, true);
             return flattenBoth(b, a);
         }},
        {"1-D dilated convolution and dense layer after flattening", 40, 3,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937& rng) {
             a = flattenBoth(b, a);
             // Five taps 8 rows apart reach 16 rows to either side. Of the 40 rows only 16 to 23
             // have full context, so the padding at both ends is tested too.
             a = convBoth(b, a, rng, 6, 5, 1, 8, 1, true);
             return convBoth(b, a, rng, 2, 1, 1, 1, 1, true);
         }},
        {"pooling keeps the largest value of each group and drops the remainder", 6, 11,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937& rng) {
             // Two channels show that pooling keeps channels apart. The 11 bins give three groups
             // of 3, bins 9 and 10 are dropped, and flattening leaves 3 * 2 = 6 channels.
             a = convBoth(b, a, rng, 2, 1, 3, 1, 1, true);
             b.maxPoolFreq(3);
             return flattenBoth(b, naive::maxPoolFreq(a, 3));
         }},
        {"relu, elu and sigmoid", 5, 8,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937&) {
             b.elu().relu().sigmoid();
             a = naive::map(a, [](float x) { return x > 0 ? x : std::expm1(x); });
             a = naive::map(a, [](float x) { return std::max(x, 0.0f); });
             return flattenBoth(b, naive::map(a, [](float x) { return 1.0f / (1.0f + std::exp(-x)); }));
         }},
        {"elu below zero", 5, 8,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937&) {
             // In the case above relu turns elu's negative results into 0, so they are compared
             // here without it: -0.5 becomes about -0.393.
             b.elu();
             return flattenBoth(b, naive::map(a, [](float x) { return x > 0 ? x : std::expm1(x); }));
         }},
        {"residual block adds its branch to its input", 12, 4,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937& rng) {
             a = flattenBoth(b, a);
             // `a` must stay unchanged while the branch is computed, since it is added at the end.
             // Both convolutions give 4 channels, matching the block's input, and elu has to be
             // recorded between them to keep the builder in step with the reference.
             b.beginResidual();
             naive::Act branch = convBoth(b, a, rng, 4, 3, 1, 2, 1, true);
             branch = naive::map(branch, [](float x) { return x > 0 ? x : std::expm1(x); });
             b.elu();
             branch = convBoth(b, branch, rng, 4, 1, 1, 1, 1, true);
             b.endResidual();
             for (size_t i = 0; i < a.v.size(); ++i)
                 a.v[i] += branch.v[i];
             return a;
         }},
        {"gate zeroes everything below its channel's threshold", 30, 2,
         [](ModelFileBuilder& b, naive::Act a, std::mt19937&) {
             a = flattenBoth(b, a);
             b.gate({0.1f, -0.2f});
             const float thr[2] = {0.1f, -0.2f};
             for (int t = 0; t < a.rows; ++t)
                 for (int c = 0; c < 2; ++c)
                     if (!(a.at(t, 0, c) >= thr[c]))
                         a.at(t, 0, c) = 0.0f;
             return a;
         }},
    };
    return table;
}

// Each case builds the network in the builder and computes the reference result in the same call,
// then sends the model through a real file, loads it and compares the prediction value by value.
TEST(InferenceLayers, MatchTheReferenceImplementation)
{
    const auto dir = tempModelFile("layers-test");
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // The index is advanced only when the file is named, so a case's seed and file number
        // agree. Its place in the table decides its data.
        std::mt19937 rng(1234 + index);
        ModelFileBuilder builder("mag", -1, c.features);
        // The range covers both signs, which the clamping, elu and gate cases depend on.
        naive::Act input{c.rows, c.features, 1, randomValues(size_t(c.rows) * c.features, rng, -0.5f, 2.0f)};
        naive::Act expected = c.build(builder, input, rng);
        ASSERT_EQ(expected.freq, 1);
        builder.output("out", 0, uint32_t(expected.channels), 3);
        const auto file = dir / ("case" + std::to_string(index++) + ".rsnn");
        builder.write(file);

        auto model = inference::loadModel(file);
        inference::Tensor in{{1, c.rows, c.features}, input.v};
        auto out = model->predict("mag", in).at("out");
        ASSERT_EQ(out.shape, (std::vector<int64_t>{1, c.rows, expected.channels}));
        // The tolerance is absolute near zero and relative for large values: 0.0001 at 0, but
        // 0.0051 at 50.
        for (size_t i = 0; i < expected.v.size(); ++i)
            ASSERT_NEAR(out.values[i], expected.v[i], 1e-4f * (1.0f + std::abs(expected.v[i]))) << "value " << i;
    }
    std::filesystem::remove_all(dir);
}

TEST(InferenceLayers, OutputsSplitChannelsAndKeepRowsAligned)
{
    // A probe network: a dense layer copying input feature k to channel k, so row t of each output
    // must hold row t of the input.
    const int rows = 17;
    ModelFileBuilder b("mag", rows, 3);
    // Identity weights and zero biases pass the values through unchanged, which is why exact
    // comparison works below.
    b.flatten().conv({3, 3, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
    // After the name come the first channel, the channel count and the rank. "all" overlaps the
    // other two, so outputs may share channels.
    b.output("beat", 0, 1, 2).output("downbeat", 1, 1, 2).output("all", 0, 3, 3);
    const auto file = tempModelFile("probe.rsnn");
    b.write(file);
    auto model = inference::loadModel(file);
    EXPECT_EQ(model->outputNames(), (std::vector<std::string>{"beat", "downbeat", "all"}));
    inference::Tensor in{{1, rows, 3}, std::vector<float>(rows * 3)};
    // Each value encodes its place: row 4, feature 2 holds 42. A shift by a row or a channel would
    // change the number read.
    for (int t = 0; t < rows; ++t)
        for (int k = 0; k < 3; ++k)
            in.values[t * 3 + k] = float(t * 10 + k);
    auto out = model->predict("mag", in);
    // A rank 2 output has no channel axis, a rank 3 output keeps it even after the rows.
    EXPECT_EQ(out.at("beat").shape, (std::vector<int64_t>{1, rows}));
    EXPECT_EQ(out.at("all").shape, (std::vector<int64_t>{1, rows, 3}));
    for (int t = 0; t < rows; ++t) {
        EXPECT_EQ(out.at("beat").values[t], float(t * 10));
        EXPECT_EQ(out.at("downbeat").values[t], float(t * 10 + 1));
        EXPECT_EQ(out.at("all").values[t * 3 + 2], float(t * 10 + 2));
    }
    std::filesystem::remove(file);
}

}  // namespace
