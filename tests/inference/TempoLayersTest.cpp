// The layers that let the Beats model carry a tempo classifier: concatenation, autocorrelation,
// log-softmax, and beat tracking weighted by the classifier's tempo log-probabilities.
#include "Audio/Inference/BeatTracking.h"
#include "Audio/Inference/InferenceModel.h"
#include "Audio/Inference/ModelFileBuilder.h"
#include "tests/inference/TempModelFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

using inference::BeatTrackingParameters;
using inference::ModelFileBuilder;
using inference::ModelFileError;
using inference::TempoBins;

namespace {

// Loads the builder's model and runs it on rows x features values; returns output "o".
inference::Tensor run(const ModelFileBuilder& b, int64_t rows, int64_t features, const std::vector<float>& input)
{
    // The file is gone before predict runs, so the loaded model has to work without it. Every call
    // in this process uses the same name, which relies on the calls running one after another.
    const auto file = tempModelFile("tempo-layers.rsnn");
    b.write(file);
    auto model = inference::loadModel(file);
    std::filesystem::remove(file);
    return model->predict("mag", {{1, rows, features}, input}).at("o");
}

// values[c][t] laid out as rows x channels.
std::vector<float> interleave(const std::vector<std::vector<float>>& values)
{
    // Every channel must have as many rows as the first. {{1, 3}, {0, 1}} becomes 1, 0, 3, 1: both
    // channels of row 0, then both of row 1.
    const size_t rows = values[0].size(), channels = values.size();
    std::vector<float> out(rows * channels);
    for (size_t c = 0; c < channels; ++c)
        for (size_t t = 0; t < rows; ++t)
            out[t * channels + c] = values[c][t];
    return out;
}

// The expected value is computed here in double precision: products of mean-free values `lag` rows
// apart, summed and divided by the channel's energy. It describes the whole window, so the layer
// must repeat the same value on each row.
TEST(TempoLayers, AutocorrelationFollowsItsDefinitionOnEveryRow)
{
    struct Case {
        const char* name;
        std::vector<std::vector<float>> channels;  // [channel][row]
        uint32_t minLag, maxLag;
    };
    // With six rows, lags 6 and 7 of the first case have no pair of rows left to multiply. The
    // definition's sum is then empty, and the layer must answer 0 without reading past the window.
    const Case cases[] = {
        {"two channels, lags past the window give 0", {{1, 3, -2, 0.5f, 4, -1}, {0, 1, 0, 1, 0, 1}}, 1, 7},
        {"a constant channel correlates to 0, not to 0/0", {{2, 2, 2, 2, 2, 2}, {1, -1, 2, 0, 1, 5}}, 2, 3},
        {"single lag", {{0.1f, 0.7f, 0.2f, 0.9f}}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = int64_t(c.channels[0].size()), channels = int64_t(c.channels.size());
        // Both ends of the lag range count: lags 1 to 7 are 7 values per channel, so two channels
        // give 14 output channels.
        const int64_t lags = c.maxLag - c.minLag + 1;
        ModelFileBuilder b("mag", -1, channels);
        b.flatten().autocorrelation(c.minLag, c.maxLag).output("o", 0, uint32_t(channels * lags), 3);
        const auto out = run(b, rows, channels, interleave(c.channels));
        ASSERT_EQ(out.shape, (std::vector<int64_t>{1, rows, channels * lags}));
        for (int64_t ch = 0; ch < channels; ++ch) {
            const auto& x = c.channels[size_t(ch)];
            double mean = 0.0, energy = 0.0;
            for (float v : x)
                mean += v / double(rows);
            for (float v : x)
                energy += (v - mean) * (v - mean);
            for (int64_t lag = c.minLag; lag <= int64_t(c.maxLag); ++lag) {
                double sum = 0.0;
                for (int64_t t = 0; t + lag < rows; ++t)
                    sum += (x[size_t(t)] - mean) * (x[size_t(t + lag)] - mean);
                // A constant channel has no energy to divide by. The small bound, rather than a
                // test for exactly 0, also covers what rounding of the mean may leave behind.
                const double expected = energy < 1e-6 ? 0.0 : sum / energy;
                // Within a row, all lags of channel 0 come before those of channel 1. In the case
                // with lags 2 to 3, channel 1 at lag 3 is at 1 * 2 + 3 - 2 = 3.
                for (int64_t t = 0; t < rows; ++t)
                    EXPECT_NEAR(out.values[size_t(t * channels * lags + ch * lags + lag - c.minLag)], expected, 1e-6)
                        << "channel " << ch << " lag " << lag << " row " << t;
            }
        }
    }
}

TEST(TempoLayers, LogSoftmaxNormalisesEachRowAndStaysFinite)
{
    // exp(1000) overflows even a double, so these rows pass only if the layer avoids
    // exponentiating the raw values, for instance by subtracting the row's maximum first. In the
    // third row the smallest result is about -6e30, which a float still holds.
    const std::vector<std::vector<float>> rows = {
        {0.0f, 1.0f, 2.0f}, {1000.0f, 999.0f, -1000.0f}, {-3e30f, 3e30f, 0.0f}, {5.0f, 5.0f, 5.0f}};
    std::vector<float> input;
    for (const auto& r : rows)
        input.insert(input.end(), r.begin(), r.end());
    ModelFileBuilder b("mag", -1, 3);
    b.flatten().logSoftmax().output("o", 0, 3, 3);
    const auto out = run(b, int64_t(rows.size()), 3, input);
    for (size_t t = 0; t < rows.size(); ++t) {
        double sum = 0.0;
        for (size_t c = 0; c < 3; ++c) {
            const float y = out.values[t * 3 + c];
            EXPECT_TRUE(std::isfinite(y)) << "row " << t;
            EXPECT_LE(y, 0.0f);
            sum += std::exp(double(y));
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << "row " << t;
    }
    // Normalising subtracts one common amount from the whole row, so the 1000 and 999 of row 1
    // must still differ by 1.
    EXPECT_NEAR(out.values[1 * 3 + 0] - out.values[1 * 3 + 1], 1.0f, 1e-4);  // differences are kept

    // Per frequency: a single channel at each frequency is certain, log 1 = 0.
    ModelFileBuilder perFreq("mag", -1, 3);
    // The order is reversed from the model above. Before flatten the three values are three
    // frequencies with one channel each, so none competes with another; after flatten they would
    // be three channels sharing one probability.
    perFreq.logSoftmax().flatten().output("o", 0, 3, 3);
    for (float v : run(perFreq, 1, 3, {4.0f, -7.0f, 0.5f}).values)
        EXPECT_EQ(v, 0.0f);
}

TEST(TempoLayers, ConcatenationPutsTheFirstBranchesChannelsFirst)
{
    struct Case {
        const char* name;
        std::function<void(ModelFileBuilder&)> build;  // from [rows][2][1]
        uint32_t channels;
        std::vector<float> expected;  // for input rows {1, 2}, {3, -4}
    };
    const Case cases[] = {
        {"branches of different widths",
         [](ModelFileBuilder& b) {
             // The first branch doubles both channels and the second sums them and adds 0.5. Row
             // {1, 2} gives 2, 4 and 1 + 2 + 0.5 = 3.5; row {3, -4} gives 6, -8 and -0.5.
             b.flatten().beginConcat().affine({2, 2}, {0, 0}).nextConcatBranch();
             b.conv({1, 2, 1, 1}, {1, 1}, {0.5f}).endConcat();
         },
         3, {2, 4, 3.5f, 6, -8, -0.5f}},
        {"an empty branch passes the input through",
         [](ModelFileBuilder& b) { b.flatten().beginConcat().nextConcatBranch().relu().endConcat(); },
         4, {1, 2, 1, 2, 3, -4, 3, 0}},
        {"per frequency, channels of one frequency together",
         [](ModelFileBuilder& b) {
             // Without a flatten in front, each frequency is a single channel x, and the branches
             // turn it into -x, then x and 10x. Joining happens within a frequency, so the later
             // flatten yields -1, 1, 10 for the first and -2, 2, 20 for the second, not all the
             // negated values together.
             b.beginConcat().affine({-1}, {0}).nextConcatBranch().conv({2, 1, 1, 1}, {1, 10}, {0, 0}).endConcat();
             b.flatten();
         },
         6, {-1, 1, 10, -2, 2, 20, -3, 3, 30, 4, -4, -40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFileBuilder b("mag", -1, 2);
        c.build(b);
        b.output("o", 0, c.channels, 3);
        // Exact comparison works because the weights, inputs and results here are small numbers
        // that a float represents exactly.
        EXPECT_EQ(run(b, 2, 2, {1, 2, 3, -4}).values, c.expected);
    }
}

TEST(TempoLayers, TempoPriorInterpolatesBetweenBinsAndHoldsTheOutermost)
{
    // The highest value, -1, is subtracted from all of them, so the bins count as 0, -1 and -3 in
    // the expectations below.
    const std::vector<float> lp = {-1.0f, -2.0f, -4.0f};  // 60, 120, 240 BPM
    const TempoBins bins{60.0f, 1.0f, 2.0f};               // 2 rows a second: interval n is 120 / n BPM
    // The result is indexed by the interval itself, so a longest interval of 5 needs 6 entries.
    // Entry 0 stands for no tempo and is not checked.
    const auto prior = inference::tempoPriorByInterval(lp, bins, 5);
    ASSERT_EQ(prior.size(), 6u);
    // Relative to the likeliest bin (60 BPM, -1).
    EXPECT_EQ(prior[1], -1.0);  // 120 BPM: bin 1
    EXPECT_EQ(prior[2], 0.0);   // 60 BPM: bin 0
    EXPECT_EQ(prior[3], 0.0);   // 40 and 24 BPM lie below the lowest bin: held at it
    EXPECT_EQ(prior[5], 0.0);

    const auto fast = inference::tempoPriorByInterval(lp, {60.0f, 1.0f, 4.0f}, 3);
    EXPECT_EQ(fast[1], -3.0);  // 240 BPM: the last bin itself
    // With one bin per octave, 80 BPM lies log2(80 / 60) = 0.415 of the way from bin 0 to bin 1.
    // Interpolating between 0 and -1 gives about -0.415; the position is measured in octaves, not
    // in BPM.
    const double f = std::log2(80.0 / 60.0);  // interval 3 at 4 rows a second: 80 BPM
    EXPECT_NEAR(fast[3], 0.0 * (1.0 - f) + -1.0 * f, 1e-12);
    const auto faster = inference::tempoPriorByInterval(lp, {60.0f, 1.0f, 8.0f}, 1);
    EXPECT_EQ(faster[1], -3.0);  // 480 BPM: held at the last bin
}

// Beats every `period` rows from row 10, alternate ones `weak`; no downbeat evidence.
std::vector<float> alternating(int64_t rows, int64_t period, float strong, float weak)
{
    // Each row holds the beat activation and then the downbeat activation. Both start from the
    // same low background, and the loop raises only the beat values.
    std::vector<float> act(size_t(rows * 2), 0.02f);
    for (int64_t i = 0, t = 10; t < rows; ++i, t += period)
        act[size_t(2 * t)] = i % 2 == 0 ? strong : weak;
    return act;
}

// Runs kind 17 on beat/downbeat activations with the same tempo log-probabilities on every row.
std::vector<float> trackWithTempo(const std::vector<float>& act, int64_t rows, const BeatTrackingParameters& p,
                                  const TempoBins& bins, const std::vector<float>& lp)
{
    // The tracker's channels are beat, downbeat and then one per tempo bin, so the length of `lp`
    // alone sets the number of bins.
    const auto features = int64_t(2 + lp.size());
    std::vector<float> input;
    for (int64_t t = 0; t < rows; ++t) {
        input.insert(input.end(), {act[size_t(2 * t)], act[size_t(2 * t + 1)]});
        input.insert(input.end(), lp.begin(), lp.end());
    }
    ModelFileBuilder b("mag", -1, features);
    // Only the two tracked channels are output. The tempo channels cannot be read after this
    // layer, as the malformed files below show.
    b.flatten().beatTrackTempo(p, bins).output("o", 0, 2, 3);
    const auto out = run(b, rows, features, input);
    EXPECT_EQ(out.shape, (std::vector<int64_t>{1, rows, 2}));
    return out.values;
}

std::vector<float> trackWithoutTempo(const std::vector<float>& act, int64_t rows, const BeatTrackingParameters& p)
{
    ModelFileBuilder b("mag", -1, 2);
    b.flatten().beatTrack(p).output("o", 0, 2, 3);
    return run(b, rows, 2, act).values;
}

// The parameters stay at their defaults, with no tempo weight set. Random tempo log-probabilities
// must then leave the result untouched, down to the last bit, since the vectors are compared for
// equality.
TEST(TempoLayers, WithoutWeightTheTempoTrackerEqualsThePlainOne)
{
    // One generator runs on through all periods, so each period gets its own noise and its own
    // tempo log-probabilities.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(0.0f, 0.1f), logProb(-8.0f, 0.0f);
    const int64_t rows = 600;
    for (int64_t period : {13, 23, 46}) {
        SCOPED_TRACE(testing::Message() << "period " << period);
        std::vector<float> act(size_t(rows * 2));
        for (auto& v : act)
            v = noise(rng);
        for (int64_t i = 0, t = 7; t < rows; ++i, t += period) {
            act[size_t(2 * t)] = 0.9f;
            // The clamp keeps the index inside the window for other choices of period or length.
            // With the present ones the last eighth falls on row 592 + 6 = 598, so it does not
            // take effect.
            act[size_t(2 * std::min(rows - 1, t + period / 2))] = 0.8f;  // eighths: the half-time check has work
            // Every fourth beat is a clear downbeat, and the beat halfway between carries a weaker
            // rival. The remaining beats are set to 0, which removes their noise.
            act[size_t(2 * t + 1)] = i % 4 == 0 ? 0.8f : i % 4 == 2 ? 0.2f : 0.0f;
        }
        std::vector<float> lp(7);
        for (auto& v : lp)
            v = logProb(rng);
        const BeatTrackingParameters p;
        EXPECT_EQ(trackWithTempo(act, rows, p, {40.0f, 2.0f, 50.0f}, lp), trackWithoutTempo(act, rows, p));
    }
}

TEST(TempoLayers, TheTempoPriorChoosesTheMetricalLevel)
{
    // Beats every 10 rows, alternate ones weaker: a 300 BPM chain of all of them or a 150 BPM chain
    // of the strong ones. At 50 rows a second, bins from 75 BPM at 4 a octave: 150 BPM is bin 4,
    // 300 BPM bin 8.
    const int64_t rows = 400;
    const auto act = alternating(rows, 10, 0.9f, 0.6f);
    const TempoBins bins{75.0f, 4.0f, 50.0f};
    // The interval range of 8 to 30 rows admits both answers, 10 and 20 rows. The choice is
    // therefore left to the activations and the prior, not to the limits.
    BeatTrackingParameters p;
    p.minInterval = 8;
    p.maxInterval = 30;
    p.edge = 0;
    p.tempoWeight = 1.0f;
    struct Case {
        const char* name;
        size_t peakBin;
        int64_t interval;
    };
    const Case cases[] = {{"prior at 150 BPM keeps every other beat", 4, 20}, {"prior at 300 BPM keeps all", 8, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nine bins at 4 per octave reach from 75 BPM at bin 0 to 300 BPM at bin 8. All but the
        // favoured one are made very unlikely.
        std::vector<float> lp(9, -12.0f);
        lp[c.peakBin] = -0.01f;
        const auto out = trackWithTempo(act, rows, p, bins, lp);
        std::vector<int64_t> beats;
        for (int64_t t = 0; t < rows; ++t)
            if (out[size_t(2 * t)] > 0.0f)
                beats.push_back(t);
        // This has to stop the test: with no beats the interval loop would check nothing and
        // beats[0] would not exist. The window offers 20 strong beats, or 40 beats in all, so 10
        // leaves room at its ends.
        ASSERT_GE(beats.size(), 10u);
        for (size_t i = 1; i < beats.size(); ++i)
            EXPECT_EQ(beats[i] - beats[i - 1], c.interval) << "beat " << i;
        // Together with an interval of 20, a strong first beat shows that the chain runs on the
        // strong rows and not on the weak ones between them.
        EXPECT_EQ(act[size_t(2 * beats[0])], 0.9f);  // the strong beats are always kept
    }
}

TEST(TempoLayers, MalformedFilesAreRefused)
{
    // Four features leave two tempo bins after beat and downbeat; two leave none. Without flatten
    // the features remain separate frequencies with one channel each. The output asks for channel
    // 0 only, so it gives no reason of its own for a refusal.
    const auto tempoModel = [](int64_t features, bool flatten, TempoBins bins) {
        ModelFileBuilder m("mag", -1, features);
        if (flatten)
            m.flatten();
        m.beatTrackTempo({}, bins).output("o", 0, 1, 3);
        return m.bytes();
    };
    // The defaults of the remaining steps are kept plain, so each case differs from a loadable
    // model in its lags, its width or the omitted flatten.
    const auto autocorrelationModel = [](int64_t features, bool flatten, uint32_t minLag, uint32_t maxLag) {
        ModelFileBuilder m("mag", -1, features);
        if (flatten)
            m.flatten();
        m.autocorrelation(minLag, maxLag).flatten().output("o", 0, 1, 3);
        return m.bytes();
    };
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
    };
    // Each entry builds its bytes only when called. The width case multiplies channels by lags: 32
    // * 4096 = 131072 values per row.
    const std::vector<Case> cases = {
        {"tempo tracking without tempo bins", [&] { return tempoModel(2, true, {}); }},
        {"tempo tracking over several frequencies", [&] { return tempoModel(3, false, {}); }},
        {"lowest tempo of 0 BPM", [&] { return tempoModel(4, true, {0.0f, 12.0f, 50.0f}); }},
        {"negative bins per octave", [&] { return tempoModel(4, true, {30.0f, -1.0f, 50.0f}); }},
        {"no rows per second", [&] { return tempoModel(4, true, {30.0f, 12.0f, 0.0f}); }},
        {"an output reading a tempo channel after tracking",
         [] {
             // The input has four channels, but tracking leaves two. A check against the input's
             // width would let this output of three channels through.
             ModelFileBuilder m("mag", -1, 4);
             m.flatten().beatTrackTempo({}, {}).output("o", 0, 3, 3);
             return m.bytes();
         }},
        {"autocorrelation at lag 0", [&] { return autocorrelationModel(2, true, 0, 3); }},
        {"autocorrelation lags reversed", [&] { return autocorrelationModel(2, true, 5, 4); }},
        {"autocorrelation lag past the limit", [&] { return autocorrelationModel(2, true, 1, 100000); }},
        {"autocorrelation over several frequencies", [&] { return autocorrelationModel(2, false, 1, 2); }},
        {"autocorrelation wider than the feature limit", [&] { return autocorrelationModel(32, true, 1, 4096); }},
        {"concatenated branches of different frequencies",
         [] {
             // Pooling leaves 2 frequencies in the first branch while the second keeps all 4, so
             // there is no common frequency axis along which to join them.
             ModelFileBuilder m("mag", -1, 4);
             m.beginConcat().maxPoolFreq(2).nextConcatBranch().relu().endConcat().flatten().output("o", 0, 1, 3);
             return m.bytes();
         }},
        {"concatenations nested past the limit",
         [] {
             // Apart from its depth the model is well formed: every level closes with an empty
             // branch that adds its 2 input channels, which makes only 2 + 6 * 2 = 14 channels in
             // the end.
             ModelFileBuilder m("mag", -1, 2);
             m.flatten();
             for (int i = 0; i < 6; ++i)
                 m.beginConcat();
             m.relu();
             for (int i = 0; i < 6; ++i)
                 m.nextConcatBranch().endConcat();
             m.output("o", 0, 1, 3);
             return m.bytes();
         }},
    };
    // All cases reuse one file. That works because writeBytes truncates it, so a shorter model
    // keeps no tail of a longer one before it.
    const auto file = tempModelFile("tempo-malformed.rsnn");
    for (const auto& c : cases) {
        // Building and writing stay outside the expectation, so an exception from the builder
        // fails the test and only a refusal by loadModel counts.
        writeBytes(file, c.bytes());
        EXPECT_THROW(inference::loadModel(file), ModelFileError) << c.what;
    }
    std::filesystem::remove(file);
}

}  // namespace
