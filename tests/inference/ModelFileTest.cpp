// Loading model files: every malformed variant is refused with ModelFileError, before any
// allocation sized by the bad field; predict refuses inputs of the wrong name or shape.
#include "Audio/Inference/HalfFloat.h"
#include "Audio/Inference/InferenceModel.h"
#include "Audio/Inference/ModelFileBuilder.h"
#include "tests/inference/TempModelFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

using inference::ModelFileBuilder;
using inference::ModelFileError;

namespace {

using Precision = ModelFileBuilder::Precision;

// A small but complete model using every kind of layer field.
ModelFileBuilder validModel(Precision precision = Precision::Single, float residualWeight = 0.1f)
{
    // Shapes per row: 4 bins become 2 bands, the convolution makes 2 channels of each, and
    // flattening gives the 4 channels that the residual block, gate and output rely on.
    // `residualWeight` fills the 4 * 4 * 3 = 48 weights of the residual convolution. The other
    // tensor values are 0, 0.5 or 1, which half precision holds exactly, so only this weight can
    // be changed by rounding.
    ModelFileBuilder b("mag", -1, 4, precision);
    b.filterbank(4, 2, {1, 0, 0, 1, 1, 0, 0, 1}).log1p(1.0f).affine({1, 1}, {0, 0});
    b.conv({2, 1, 3, 1}, std::vector<float>(6, 0.5f), {0, 0}).relu().flatten();
    b.beginResidual()
        .conv({4, 4, 3, 1, 2, 1}, std::vector<float>(48, residualWeight), std::vector<float>(4, 0))
        .elu()
        .endResidual();
    b.sigmoid().gate({0.5f, 0.5f, 0.5f, 0.5f});
    b.output("act", 0, 4, 3);
    return b;
}

// Flatten and track beats over `features` input values per row.
std::vector<uint8_t> beatTrackModel(int64_t features, const inference::BeatTrackingParameters& p)
{
    // Returns the bytes without loading them, so bad parameters reach the loader. After
    // flattening, `features` is the channel count the beat layer sees.
    ModelFileBuilder m("mag", -1, features);
    m.flatten().beatTrack(p).output("o", 0, 1, 3);
    return m.bytes();
}

// Overwrites four bytes in place, lowest byte first, so 1000 becomes e8 03 00 00. The length stays
// the same, and `at + 4` must not exceed the size.
void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(v >> (8 * i));
}

// The baseline for the refusal tests: they cut or alter this model, and their exceptions would
// prove little if the unaltered file were refused as well. The row count of -1 lets the 5 rows
// through.
TEST(ModelFile, ValidModelLoadsAndRuns)
{
    const auto file = tempModelFile("valid.rsnn");
    validModel().write(file);
    auto model = inference::loadModel(file);
    auto out = model->predict("mag", {{1, 5, 4}, std::vector<float>(20, 1.0f)});
    EXPECT_EQ(out.at("act").shape, (std::vector<int64_t>{1, 5, 4}));
    std::filesystem::remove(file);
}

TEST(ModelFile, EveryTruncationIsRefused)
{
    const auto file = tempModelFile("truncated.rsnn");
    for (auto precision : {Precision::Single, Precision::Half}) {
        const auto bytes = validModel(precision).bytes();
        // Starts with the empty file and stops one byte short of the complete one. Both precisions
        // are cut because their tensor values differ in width.
        for (size_t n = 0; n < bytes.size(); ++n) {
            writeBytes(file, {bytes.begin(), bytes.begin() + long(n)});
            EXPECT_THROW(inference::loadModel(file), ModelFileError) << "length " << n;
        }
    }
    std::filesystem::remove(file);
}

TEST(ModelFile, HalfConversionRoundsToNearestEven)
{
    struct Case {
        float value;
        uint16_t half;
    };
    // Halves just above 1 are 1/1024 apart. 1 + 1/2048 lies midway between 0x3c00 and 0x3c01 and
    // goes down, 1 + 3/2048 lies midway between 0x3c01 and 0x3c02 and goes up. 65520 is midway
    // between 65504 and 65536, the first value out of range, so it becomes infinity.
    const std::vector<Case> cases = {
        {0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3c00}, {-2.5f, 0xc100}, {65504.0f, 0x7bff},
        {0.1f, 0x2e66},                               // 0.0999755859375, the nearer neighbour
        {1.0f + 1.0f / 2048, 0x3c00},                 // a tie goes to the even mantissa...
        {1.0f + 3.0f / 2048, 0x3c02},                 // ...up as well as down
        {std::ldexp(1.0f, -24), 0x0001},              // the smallest subnormal
        {std::ldexp(3.0f, -26), 0x0001},              // 0.75 of it rounds up
        {std::ldexp(1.0f, -26), 0x0000},              // a quarter of it is zero
        {std::ldexp(1023.0f, -24), 0x03ff},           // the largest subnormal
        {65520.0f, 0x7c00}, {1e10f, 0x7c00},          // past the largest half: infinity
    };
    for (const auto& c : cases) {
        // Comparing bit patterns keeps 0 and -0 apart, which a float comparison would call equal.
        EXPECT_EQ(inference::floatToHalf(c.value), c.half) << c.value;
        // A float holds every finite half exactly, so going there and back must return the same
        // bits. The mask skips patterns whose exponent bits are all set, here the infinities.
        if ((c.half & 0x7c00) != 0x7c00)
            EXPECT_EQ(inference::floatToHalf(inference::halfToFloat(c.half)), c.half) << c.value;
    }
    // 0x3555 is 1365/4096, the half nearest to one third. The next line checks the sign on a
    // subnormal.
    EXPECT_EQ(inference::halfToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(inference::halfToFloat(0x8001), -std::ldexp(1.0f, -24));
}

TEST(ModelFile, HalfPrecisionFileComputesItsRoundedWeights)
{
    // Takes a model through file, loading and prediction on a fixed 6 x 4 input, so the runs
    // compared below differ only in the model.
    const auto run = [](const ModelFileBuilder& m) {
        const auto file = tempModelFile("precision.rsnn");
        m.write(file);
        auto out = inference::loadModel(file)->predict("mag", {{1, 6, 4}, {3, 1, 0, 2, 5, 4, 1, 0, 2, 2, 7, 1,
                                                                          0, 0, 9, 3, 1, 6, 2, 8, 4, 4, 0, 1}});
        std::filesystem::remove(file);
        return out.at("act").values;
    };
    EXPECT_LT(validModel(Precision::Half).bytes().size(), validModel().bytes().size());
    // 0.1 becomes 0.0999755859375 as a half.
    const float rounded = inference::halfToFloat(inference::floatToHalf(0.1f));
    // A single-precision file holding the already rounded weight must give exactly the same
    // outputs, as this is the one weight that rounding changes.
    EXPECT_EQ(run(validModel(Precision::Half)), run(validModel(Precision::Single, rounded)));
    // Shows that the rounding reaches the output. If the residual weights had no effect, the
    // equality above would hold without proving anything.
    EXPECT_NE(run(validModel(Precision::Half)), run(validModel()));
}

// Each case makes its own bytes, and one loop writes them to a file and expects the loader to
// throw. The builder lets these inconsistent models through, so the refusal comes from loading.
TEST(ModelFile, MalformedFieldsAreRefused)
{
    // Offsets into the header: magic 0, version 4, name length 8, name 12..14, rank 15, dims 19..42,
    // output count 43.
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
    };
    const std::vector<Case> cases = {
        {"wrong magic", [] { auto b = validModel().bytes(); b[0] = 'X'; return b; }},
        {"future version", [] { auto b = validModel().bytes(); putU32(b, 4, 3); return b; }},
        {"half-precision tensor value that is not finite",
         [] {
             auto b = validModel(Precision::Half).bytes();
             const auto one = inference::floatToHalf(1.0f);  // the filterbank's first value
             // 1.0 is 0x3c00, stored low byte first. Setting the high byte to 0x7c makes it
             // 0x7c00, infinity, without changing the file's length. Were the pattern not found,
             // the file would remain valid and the case would fail.
             for (size_t i = 0; i + 1 < b.size(); ++i)
                 if (b[i] == uint8_t(one) && b[i + 1] == uint8_t(one >> 8)) {
                     b[i + 1] = 0x7c;
                     break;
                 }
             return b;
         }},
        {"name longer than the limit", [] { auto b = validModel().bytes(); putU32(b, 8, 1000); return b; }},
        {"input of rank 2", [] { auto b = validModel().bytes(); putU32(b, 15, 2); return b; }},
        {"zero features", [] { auto b = validModel().bytes(); putU32(b, 35, 0); return b; }},
        {"no outputs", [] { auto b = validModel().bytes(); putU32(b, 43, 0); return b; }},
        {"trailing bytes", [] { auto b = validModel().bytes(); b.push_back(0); return b; }},
        {"unknown layer kind",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             m.flatten().output("o", 0, 2, 3);
             auto b = m.bytes();
             // Layers follow the outputs in the file, and flatten consists of its kind alone, so
             // the last four bytes are that kind.
             putU32(b, b.size() - 4, 99);
             return b;
         }},
        {"tensor far larger than the file (no allocation follows it)",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             m.flatten().output("o", 0, 2, 3);
             auto b = m.bytes();
             putU32(b, b.size() - 4, 4);  // becomes a conv layer...
             // Seven convolution fields, then the weight tensor's rank and dimensions. They agree
             // with each other and with the two input channels, so only the missing data is wrong:
             // 60000 * 2 * 63 = 7,560,000 values, about 30 MB as floats, are announced and none
             // follow.
             for (uint32_t v : {60000u, 2u, 63u, 1u, 1u, 1u, 0u, 4u, 60000u, 2u, 63u, 1u})
                 b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
             return b;
         }},
        {"convolution whose input channels do not match",
         [] {
             ModelFileBuilder m("mag", -1, 4);
             // Before flattening, the 4 features are frequencies of a single channel, but the
             // convolution declares 3 input channels. The six weights fit that declaration, so the
             // tensor itself is consistent.
             m.conv({2, 3, 1, 1}, std::vector<float>(6, 0), {0, 0}).flatten().output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"even kernel length would shift rows",
         [] {
             ModelFileBuilder m("mag", -1, 4);
             // A kernel of 2 rows has no middle row to align the output with.
             m.conv({1, 1, 2, 1}, {0, 0}, {0}).flatten().output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"valid convolution wider than its input",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             // Five taps without padding over 2 bins would leave 2 - 4 = -2 bins.
             m.conv({1, 1, 1, 5, 1, 1, false}, std::vector<float>(5, 0), {0}).flatten().output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"network ends with several frequencies",
         [] {
             ModelFileBuilder m("mag", -1, 4);
             // Without flatten the row still has 4 frequencies, and an output can only select
             // channels.
             m.relu().output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"output past the last channel",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             // Starting at channel 1 and taking 2 asks for channels 1 and 2, but only 0 and 1
             // exist.
             m.flatten().output("o", 1, 2, 3);
             return m.bytes();
         }},
        {"[1, rows] output of two channels",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             m.flatten().output("o", 0, 2, 2);
             return m.bytes();
         }},
        {"two outputs of one name",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             // Results are looked up by name, so a name may occur only once.
             m.flatten().output("o", 0, 1, 2).output("o", 1, 1, 2);
             return m.bytes();
         }},
        {"gate with the wrong threshold count",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             m.flatten().gate({0.5f}).output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"residual branch that changes the shape",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             // The branch yields 3 channels and the block's input has 2, so they cannot be added
             // element by element.
             m.flatten().beginResidual().conv({3, 2, 1, 1}, std::vector<float>(6, 0), {0, 0, 0}).endResidual();
             m.output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"residual blocks nested past the limit",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             m.flatten();
             // Six blocks are opened and six closed, so the nesting is balanced and only its depth
             // is at fault.
             for (int i = 0; i < 6; ++i)
                 m.beginResidual();
             m.relu();
             for (int i = 0; i < 6; ++i)
                 m.endResidual();
             m.output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"beat tracking on other than two channels", [] { return beatTrackModel(3, {}); }},
        {"beat tracking whose longest interval is below its shortest",
         [] {
             inference::BeatTrackingParameters p;
             // Set relative to the default shortest interval, so the case still holds if that
             // default changes.
             p.maxInterval = p.minInterval - 1;
             return beatTrackModel(2, p);
         }},
        {"beat tracking with intervals past the limit (work and memory per row)",
         [] {
             inference::BeatTrackingParameters p;
             p.maxInterval = 100000;
             return beatTrackModel(2, p);
         }},
        {"beat tracking with no beats to a bar",
         [] {
             inference::BeatTrackingParameters p;
             p.beatsPerBar = 0;
             return beatTrackModel(2, p);
         }},
        {"a 16 kB file whose convolution unrolls to a gigabyte per row (63 x 63 taps over 65536 bins)",
         [] {
             ModelFileBuilder m("mag", -1, 65536);
             // The file needs only 63 * 63 = 3969 weights, about 16 kB. Applied at each of 65536
             // bins that makes some 260 million taps per row, or about 1 GB at four bytes each.
             m.conv({1, 1, 63, 63, 1, 1, true}, std::vector<float>(63 * 63, 0.01f), {0}).flatten().output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"a layer whose output is wider per row than the bound (4 channels of 65536 bins)",
         [] {
             ModelFileBuilder m("mag", -1, 65536);
             // The 1 x 1 kernel keeps the work per bin small, leaving the width of 4 * 65536 =
             // 262144 values per row as the reason for refusal.
             m.conv({4, 1, 1, 1}, std::vector<float>(4, 0.01f), std::vector<float>(4, 0)).flatten().output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"parameter that is not finite",
         [] {
             ModelFileBuilder m("mag", -1, 2);
             // NaN makes every ordered comparison false, so a check such as "below zero" would not
             // catch it.
             m.log1p(std::numeric_limits<float>::quiet_NaN()).flatten().output("o", 0, 1, 3);
             return m.bytes();
         }},
    };
    const auto file = tempModelFile("malformed.rsnn");
    for (const auto& c : cases) {
        writeBytes(file, c.bytes());
        EXPECT_THROW(inference::loadModel(file), ModelFileError) << c.what;
    }
    std::filesystem::remove(file);
    // A file that cannot be opened is reported with the same exception type as a malformed one.
    EXPECT_THROW(inference::loadModel(tempModelFile("does-not-exist.rsnn")), ModelFileError);
}

TEST(ModelFile, PredictRefusesWrongInputs)
{
    ModelFileBuilder b("mag", 10, 3);
    b.flatten().output("act", 0, 3, 3);
    const auto file = tempModelFile("fixed.rsnn");
    b.write(file);
    auto model = inference::loadModel(file);
    // Each entry departs from the valid call in one respect: name, rows, features, batch size,
    // rank, or number of values. Except in the last, the data matches its own shape, so the shape
    // itself must be what is refused.
    const std::vector<std::pair<std::string, inference::Tensor>> wrong = {
        {"spec", {{1, 10, 3}, std::vector<float>(30)}},
        {"mag", {{1, 9, 3}, std::vector<float>(27)}},
        {"mag", {{1, 10, 4}, std::vector<float>(40)}},
        {"mag", {{2, 10, 3}, std::vector<float>(60)}},
        {"mag", {{10, 3}, std::vector<float>(30)}},
        {"mag", {{1, 10, 3}, std::vector<float>(29)}},
    };
    for (const auto& [name, tensor] : wrong)
        EXPECT_THROW(model->predict(name, tensor), std::invalid_argument);
    // Runs after the refusals, so it also shows that a rejected call leaves the model usable.
    EXPECT_NO_THROW(model->predict("mag", {{1, 10, 3}, std::vector<float>(30)}));
    std::filesystem::remove(file);

    // One value in, 65536 per row after the filterbank: at most 4096 rows a call (1 GB of floats).
    ModelFileBuilder wide("mag", -1, 1);
    // The model is accepted because its rows are within the width bound. The row count is open, so
    // the total can only be limited at predict: 4096 * 65536 floats of 4 bytes are 1 GB.
    wide.filterbank(1, 65536, std::vector<float>(65536, 1.0f)).flatten().output("o", 0, 1, 3);
    wide.write(file);
    auto wideModel = inference::loadModel(file);
    EXPECT_EQ(wideModel->valuesPerRow(), 65536);
    // One row over the limit. The call that succeeds below uses just 16 rows, about a million
    // values, to keep the test light.
    EXPECT_THROW(wideModel->predict("mag", {{1, 4097, 1}, std::vector<float>(4097)}), std::invalid_argument);
    EXPECT_NO_THROW(wideModel->predict("mag", {{1, 16, 1}, std::vector<float>(16)}));
    std::filesystem::remove(file);
}

TEST(ModelFile, TensorCountsElements)
{
    // The count comes from the shape, as both tensors hold no values. An empty shape gives the
    // empty product, 1. The extra parentheses keep the macro from splitting the braces at their
    // commas.
    EXPECT_EQ((inference::Tensor{{1, 1000, 5}, {}}.elementCount()), 5000);
    EXPECT_EQ((inference::Tensor{{}, {}}.elementCount()), 1);
}

}  // namespace
