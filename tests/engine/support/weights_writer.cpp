/*
 * Builds test weights as a list of record names and extents, fills them with values hashed from
 * seed, record index and element index, and writes them as little-endian bytes. writeTestWeights
 * takes the list for a network, asks testWeightHalves for one record's data at a time, and passes
 * it through appendRecord to the file. testWeightValues draws the same numbers as floats, so a
 * test can compare loaded values without reading the file. Because a record's place in the list
 * feeds the hash, writer and comparison must use the same list in the same order.
 */
#include "tests/engine/support/weights_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace rimshade::testing {

// The product of the extents, accumulated in 64 bits. It starts at 1, so a record without extents
// counts as one value, and one zero extent makes the count 0.
std::int64_t TestWeightRecord::count() const
{
    std::int64_t n = 1;
    for (std::int32_t d : dims)
        n *= d;
    return n;
}

// Only 4 selects the wider transformer and the channel resamplers; another count gets the narrower
// network. The count itself enters the extents just once, in the outputs of the last decoders.
// Inserting or moving an add() shifts the index of the records after it and with it their values.
std::vector<TestWeightRecord> testWeightRecords(int sources)
{
    const bool four = sources == 4;
    std::vector<TestWeightRecord> out;
    auto add = [&](std::string name, std::vector<std::int32_t> dims) { out.push_back({std::move(name), std::move(dims)}); };
    // Joins a numbered name: at("encoder", 2, "conv.bias") gives "encoder.2.conv.bias".
    auto at = [](const char* prefix, int i, const char* suffix) {
        return std::string(prefix) + "." + std::to_string(i) + "." + suffix;
    };

    // Encoders run outward-in: level i has 48 << i output channels.
    const std::int32_t freqIn[4] = {4, 48, 96, 192};
    // The two branches differ only in what level 0 takes, 4 channels against 2. From level 1 on,
    // the input is the previous level's output: level 2 takes 96 and gives 48 << 2 = 192.
    const std::int32_t timeIn[4] = {2, 48, 96, 192};
    for (int i = 0; i < 4; ++i) {
        const std::int32_t c = 48 << i;
        for (const char* branch : {"encoder", "tencoder"}) {
            // The first letter is enough to tell "encoder" from "tencoder".
            const std::int32_t in = branch[0] == 'e' ? freqIn[i] : timeIn[i];
            add(at(branch, i, "conv.weight"), {c, in, 8});
            add(at(branch, i, "conv.bias"), {c});
            add(at(branch, i, "rewrite.weight"), {2 * c, c, 1});
            add(at(branch, i, "rewrite.bias"), {2 * c});
        }
    }
    // Decoders run inward-out: decoder i takes 384 >> i channels.
    for (int i = 0; i < 4; ++i) {
        const std::int32_t in = 384 >> i;
        // Halves the channels until the last decoder, whose output depends on the source count.
        // For i = 3 and 4 sources, 48 channels become 16 here and 8 in the time branch; with 6
        // sources they become 24 and 12.
        const std::int32_t freqOut = i < 3 ? in / 2 : 2 * 2 * sources;
        const std::int32_t timeOut = i < 3 ? in / 2 : 2 * sources;
        // Transposed convolutions put their input channels first, the reverse of the encoders'
        // conv.weight, while the bias still has one value per output channel.
        add(at("decoder", i, "conv_tr.weight"), {in, freqOut, 8, 1});
        add(at("decoder", i, "conv_tr.bias"), {freqOut});
        add(at("decoder", i, "rewrite.weight"), {2 * in, in, 3, 3});
        add(at("decoder", i, "rewrite.bias"), {2 * in});
        add(at("tdecoder", i, "conv_tr.weight"), {in, timeOut, 8});
        add(at("tdecoder", i, "conv_tr.bias"), {timeOut});
        add(at("tdecoder", i, "rewrite.weight"), {2 * in, in, 3});
        add(at("tdecoder", i, "rewrite.bias"), {2 * in});
    }
    for (const char* group : {"encoder", "decoder", "tencoder", "tdecoder"}) {
        // The search finds "decoder" inside "tdecoder" too, so both decoder groups get the widths
        // 384 down to 48 and both encoder groups 48 up to 384.
        const bool decoder = std::string(group).find("decoder") != std::string::npos;
        for (int i = 0; i < 4; ++i) {
            const std::int32_t c = decoder ? 384 >> i : 48 << i;
            for (int j = 0; j < 2; ++j) {
                // Each level has two residual layers with a hidden width of c / 8. At c = 48 that
                // is 6, so "0.weight" is {6, 48, 3} and "3.weight" is {96, 6, 1}.
                const std::string stem = at(group, i, "dconv.layers.") + std::to_string(j) + ".";
                add(stem + "0.weight", {c / 8, c, 3});
                add(stem + "0.bias", {c / 8});
                add(stem + "1.weight", {c / 8});
                add(stem + "1.bias", {c / 8});
                add(stem + "3.weight", {2 * c, c / 8, 1});
                add(stem + "3.bias", {2 * c});
                add(stem + "4.weight", {2 * c});
                add(stem + "4.bias", {2 * c});
                add(stem + "6.scale", {c});
            }
        }
    }
    add("freq_emb.embedding.weight", {512, 48});

    // Transformer width and feed-forward width, the latter four times the former in both cases.
    const std::int32_t d = four ? 512 : 384;
    const std::int32_t f = four ? 2048 : 1536;
    for (const char* norm : {"crosstransformer.norm_in", "crosstransformer.norm_in_t"}) {
        add(std::string(norm) + ".weight", {d});
        add(std::string(norm) + ".bias", {d});
    }
    for (const char* branch : {"crosstransformer.layers", "crosstransformer.layers_t"}) {
        for (int k = 0; k < 5; ++k) {
            const std::string stem = std::string(branch) + "." + std::to_string(k) + ".";
            // Layers 0, 2 and 4 attend within their branch and layers 1 and 3 across; the loader
            // looks the records up by these names.
            const std::string attn = k % 2 == 0 ? "self_attn." : "cross_attn.";
            // Query, key and value projections are stacked in one matrix, as in PyTorch's
            // multi-head attention, hence the 3 * d rows: 1536 by 512 for 4 sources.
            add(stem + attn + "in_proj_weight", {3 * d, d});
            add(stem + attn + "in_proj_bias", {3 * d});
            add(stem + attn + "out_proj.weight", {d, d});
            add(stem + attn + "out_proj.bias", {d});
            add(stem + "linear1.weight", {f, d});
            add(stem + "linear1.bias", {f});
            add(stem + "linear2.weight", {d, f});
            add(stem + "linear2.bias", {d});
            std::vector<std::string> norms = {"norm1", "norm2", "norm_out"};
            // Cross-attention layers carry a third numbered norm, so an odd layer adds 18 records
            // and an even one 16.
            if (k % 2 == 1)
                norms.push_back("norm3");
            for (const std::string& norm : norms) {
                add(stem + norm + ".weight", {d});
                add(stem + norm + ".bias", {d});
            }
            add(stem + "gamma_1.scale", {d});
            add(stem + "gamma_2.scale", {d});
        }
    }
    // The encoders end at 384 channels, while the 4-source transformer is 512 wide, so these
    // convolutions go up before it and back down after. At a width of 384 there is nothing to
    // convert and the records do not exist.
    if (four) {
        for (const char* suffix : {"", "_t"}) {
            add(std::string("channel_upsampler") + suffix + ".weight", {512, 384, 1});
            add(std::string("channel_upsampler") + suffix + ".bias", {512});
            add(std::string("channel_downsampler") + suffix + ".weight", {384, 512, 1});
            add(std::string("channel_downsampler") + suffix + ".bias", {384});
        }
    }
    return out;
}

// The v3 network, in the declaration order of its members (the loader compares names in another).
std::vector<TestWeightRecord> testWeightRecordsV3()
{
    std::vector<TestWeightRecord> out;
    auto add = [&](std::string name, std::vector<std::int32_t> dims) { out.push_back({std::move(name), std::move(dims)}); };
    auto at = [](const std::string& prefix, int i) { return prefix + "." + std::to_string(i); };
    const std::int32_t width[4] = {48, 96, 192, 384};

    const std::int32_t convIn[2][4] = {{4, 48, 96, 192}, {2, 48, 96, 192}};
    // One kind of tensor is listed for the four levels before the next kind begins, so the
    // sequence runs encoder.0.conv.weight, encoder.1.conv.weight and so on, unlike the
    // level-by-level order of the other networks.
    for (int b = 0; b < 2; ++b) {
        const std::string branch = b == 0 ? "encoder" : "tencoder";
        for (int i = 0; i < 4; ++i)
            add(at(branch, i) + ".conv.weight", {width[i], convIn[b][i], 8});
        for (int i = 0; i < 4; ++i)
            add(at(branch, i) + ".conv.bias", {width[i]});
        for (int i = 0; i < 4; ++i)
            add(at(branch, i) + ".rewrite.weight", {2 * width[i], width[i], 1});
        for (int i = 0; i < 4; ++i)
            add(at(branch, i) + ".rewrite.bias", {2 * width[i]});
    }
    // Residual branches of levels 0..3: hidden width C / 4.
    using Dims = std::function<std::vector<std::int32_t>(std::int32_t)>;
    // Pairs each name ending with a function from the level's width to the extents. For c = 96,
    // "0.weight" is {24, 96, 3} and "3.weight" is {192, 24, 1}.
    const std::pair<const char*, Dims> outerDconv[] = {
        {"0.weight", [](std::int32_t c) { return std::vector<std::int32_t>{c / 4, c, 3}; }},
        {"0.bias", [](std::int32_t c) { return std::vector<std::int32_t>{c / 4}; }},
        {"1.weight", [](std::int32_t c) { return std::vector<std::int32_t>{c / 4}; }},
        {"1.bias", [](std::int32_t c) { return std::vector<std::int32_t>{c / 4}; }},
        {"3.weight", [](std::int32_t c) { return std::vector<std::int32_t>{2 * c, c / 4, 1}; }},
        {"3.bias", [](std::int32_t c) { return std::vector<std::int32_t>{2 * c}; }},
        {"4.weight", [](std::int32_t c) { return std::vector<std::int32_t>{2 * c}; }},
        {"4.bias", [](std::int32_t c) { return std::vector<std::int32_t>{2 * c}; }},
        {"6.scale", [](std::int32_t c) { return std::vector<std::int32_t>{c}; }},
    };
    for (const auto& [suffix, dims] : outerDconv)
        for (const char* branch : {"encoder", "tencoder"})
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 2; ++j)
                    add(at(branch, i) + ".dconv.layers." + std::to_string(j) + "." + suffix, dims(width[i]));

    // The time branch's last encoder is a bare convolution: it has no rewrite, norm or residual
    // records.
    add("tencoder.4.conv.weight", {768, 384, 8});
    add("tencoder.4.conv.bias", {768});
    // Level 4 still works on the frequency axis and needs a fourth extent, while level 5 convolves
    // over time only and has three.
    add("encoder.4.conv.weight", {768, 384, 8, 1});
    add("encoder.5.conv.weight", {1536, 768, 4});
    for (const char* suffix : {".conv.bias", ".norm1.weight", ".norm1.bias"})
        for (int v = 0; v < 2; ++v)
            add(at("encoder", 4 + v) + suffix, {768 << v});
    for (int v = 0; v < 2; ++v)
        add(at("encoder", 4 + v) + ".rewrite.weight", {1536 << v, 768 << v, 1});
    for (const char* suffix : {".rewrite.bias", ".norm2.weight", ".norm2.bias"})
        for (int v = 0; v < 2; ++v)
            add(at("encoder", 4 + v) + suffix, {1536 << v});

    // Levels 4 and 5: C = 768 << v, H = 192 << v.
    auto deep = [&](const std::string& suffix, const std::function<std::vector<std::int32_t>(std::int32_t, std::int32_t)>& dims) {
        // One call adds four records: both residual layers of encoder.4, then both of encoder.5.
        // The functions receive (768, 192) for the first pair and (1536, 384) for the second.
        for (int v = 0; v < 2; ++v)
            for (int j = 0; j < 2; ++j)
                add(at("encoder", 4 + v) + ".dconv.layers." + std::to_string(j) + "." + suffix, dims(768 << v, 192 << v));
    };
    deep("0.weight", [](std::int32_t c, std::int32_t h) { return std::vector<std::int32_t>{h, c, 3}; });
    for (const char* suffix : {"0.bias", "1.weight", "1.bias"})
        deep(suffix, [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{h}; });
    for (const char* kind : {"weight_ih_", "bias_ih_", "weight_hh_", "bias_hh_"})
        for (int v = 0; v < 2; ++v)
            for (int j = 0; j < 2; ++j)
                for (int l = 0; l < 2; ++l)
                    for (int d = 0; d < 2; ++d) {
                        const std::int32_t h = 192 << v;
                        const std::string kindText = kind;
                        // The extents of the biases. The trailing 1 makes them two-dimensional in
                        // the file, and the 4 * h rows hold the four parts of an LSTM cell stacked
                        // together.
                        std::vector<std::int32_t> dims = {4 * h, 1};
                        // The second LSTM layer reads both directions of the first, so its input
                        // is twice as wide: {768, 192} for l = 0 and {768, 384} for l = 1 when h
                        // is 192.
                        if (kindText == "weight_ih_")
                            dims = {4 * h, l == 0 ? h : 2 * h};
                        else if (kindText == "weight_hh_")
                            dims = {4 * h, h};
                        // The names follow PyTorch's LSTM parameters, for example
                        // "encoder.4.dconv.layers.0.3.lstm.weight_ih_l1_reverse".
                        add(at("encoder", 4 + v) + ".dconv.layers." + std::to_string(j) + ".3.lstm." + kindText + "l" +
                                std::to_string(l) + (d == 1 ? "_reverse" : ""),
                            dims);
                    }
    // Brings the two concatenated LSTM directions, 2 * h values, back to h.
    deep("3.linear.weight", [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{h, 2 * h}; });
    deep("3.linear.bias", [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{h}; });
    for (const char* conv : {"content", "query", "key"}) {
        deep(std::string("4.") + conv + ".weight", [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{h, h, 1}; });
        deep(std::string("4.") + conv + ".bias", [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{h}; });
    }
    // The output count stays 16 at both levels; only the input width follows h.
    deep("4.query_decay.weight", [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{16, h, 1}; });
    deep("4.query_decay.bias", [](std::int32_t, std::int32_t) { return std::vector<std::int32_t>{16}; });
    deep("4.proj.weight", [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{h, h, 1}; });
    deep("4.proj.bias", [](std::int32_t, std::int32_t h) { return std::vector<std::int32_t>{h}; });
    deep("5.weight", [](std::int32_t c, std::int32_t h) { return std::vector<std::int32_t>{2 * c, h, 1}; });
    for (const char* suffix : {"5.bias", "6.weight", "6.bias"})
        deep(suffix, [](std::int32_t c, std::int32_t) { return std::vector<std::int32_t>{2 * c}; });
    deep("8.scale", [](std::int32_t c, std::int32_t) { return std::vector<std::int32_t>{c}; });

    // Outer decoders: decoder.{2..5} and tdecoder.{1..4} undo encoder levels 3..0.
    const std::int32_t freqOut[4] = {192, 96, 48, 16}, timeOut[4] = {192, 96, 48, 8};
    // Here k counts from the innermost of the outer decoders, so k = 0 is decoder.2 with {384,
    // 192, 8, 1} and k = 3 is decoder.5 with {48, 16, 8, 1}. The time branch's numbers are one
    // lower because it has one decoder fewer.
    for (int k = 0; k < 4; ++k)
        add(at("decoder", k + 2) + ".conv_tr.weight", {384 >> k, freqOut[k], 8, 1});
    for (int k = 0; k < 4; ++k)
        add(at("tdecoder", k + 1) + ".conv_tr.weight", {384 >> k, timeOut[k], 8});
    for (int k = 0; k < 4; ++k)
        add(at("decoder", k + 2) + ".conv_tr.bias", {freqOut[k]});
    for (int k = 0; k < 4; ++k)
        add(at("tdecoder", k + 1) + ".conv_tr.bias", {timeOut[k]});
    for (int k = 0; k < 4; ++k)
        add(at("decoder", k + 2) + ".rewrite.weight", {768 >> k, 384 >> k, 3, 3});
    for (int k = 0; k < 4; ++k)
        add(at("tdecoder", k + 1) + ".rewrite.weight", {768 >> k, 384 >> k, 3});
    for (int k = 0; k < 4; ++k)
        add(at("decoder", k + 2) + ".rewrite.bias", {768 >> k});
    for (int k = 0; k < 4; ++k)
        add(at("tdecoder", k + 1) + ".rewrite.bias", {768 >> k});

    // Mirrors encoders 5 and 4: decoder.0 works over time only and has three extents, decoder.1
    // restores the frequency axis and has four.
    add("decoder.0.conv_tr.weight", {1536, 768, 4});
    add("decoder.1.conv_tr.weight", {768, 384, 8, 1});
    for (const char* suffix : {".conv_tr.bias", ".norm2.weight", ".norm2.bias"})
        for (int k = 0; k < 2; ++k)
            add(at("decoder", k) + suffix, {768 >> k});
    add("decoder.0.rewrite.weight", {3072, 1536, 3});
    add("decoder.1.rewrite.weight", {1536, 768, 3, 3});
    for (const char* suffix : {".rewrite.bias", ".norm1.weight", ".norm1.bias"})
        for (int k = 0; k < 2; ++k)
            add(at("decoder", k) + suffix, {3072 >> k});
    // The counterpart of tencoder.4, without rewrite or norm1 records.
    add("tdecoder.0.conv_tr.weight", {768, 384, 8});
    for (const char* suffix : {".conv_tr.bias", ".norm2.weight", ".norm2.bias"})
        add(std::string("tdecoder.0") + suffix, {384});
    add("freq_emb.embedding.weight", {512, 48});
    return out;
}

std::vector<TestWeightRecord> testWeightRecords(TestNetwork network)
{
    // v3 has to be picked out first, since its enumerator is not a source count. The other two
    // convert directly to the 4 or 6 that the overload expects.
    return network == TestNetwork::v3 ? testWeightRecordsV3() : testWeightRecords(static_cast<int>(network));
}

namespace {

// One step of the SplitMix64 generator used as a stateless hash. Unsigned arithmetic wraps by
// definition, so the results are the same on every platform, which the distributions of the
// standard library do not promise.
std::uint64_t splitmix64(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Seeded steps k (value k / 16384) of one record, |k| at most 0.05 * 16384 and about
// 16384 / sqrt(fan-in) for wide layers.
class RecordSteps {
public:
    // The seed is hashed before the index is mixed in. A plain seed ^ index would give seed 1,
    // record 2 the same key as seed 2, record 1, and so the same stream of values.
    RecordSteps(std::uint32_t seed, std::size_t recordIndex, const TestWeightRecord& record)
        : key_(splitmix64(splitmix64(seed) ^ recordIndex))
    {
        double limit = 0.05;
        // Records with one extent keep the limit of 0.05. For the others the fan-in is the count
        // divided by the first extent, and it lowers the limit once it exceeds 400: a {1536, 512}
        // matrix has fan-in 512 and an amplitude of 724 steps.
        if (record.dims.size() >= 2) {
            const double fanIn = static_cast<double>(record.count()) / record.dims[0];
            limit = std::min(limit, 1.0 / std::sqrt(fanIn));
        }
        // Truncation turns 0.05 * 16384 = 819.2 into 819. The lower bound of 1 keeps at least the
        // steps -1, 0 and 1 possible however large the fan-in.
        amplitude_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(limit * 16384.0));
    }

    // Depends on nothing but the key and the element number, so elements can be asked for in any
    // order and repeated calls agree.
    std::int32_t operator()(std::int64_t element) const
    {
        // Top 32 bits of the hash scaled to 0 .. 2a (multiply-shift instead of a slow modulo).
        const std::uint64_t h = splitmix64(key_ ^ static_cast<std::uint64_t>(element)) >> 32;
        // With an amplitude of 819 there are 1639 steps: h = 0 gives -819, h = 2^31 gives 0 and
        // the largest h gives 819. The product of a 32-bit hash and so small a factor fits in 64
        // bits.
        return static_cast<std::int32_t>((h * static_cast<std::uint64_t>(2 * amplitude_ + 1)) >> 32) - amplitude_;
    }

private:
    std::uint64_t key_;
    std::int32_t amplitude_ = 1;
};

// Builds the half-precision pattern directly instead of rounding a float. For k = -5 the magnitude
// is 5 and p is 2, so the fraction is 1 << 8, the exponent field 3 and the result 0x8D00, which is
// -1.25 * 2^-12 = -5 / 16384.
std::uint16_t halfBitsOfSteps(std::int32_t k)
{
    // Zero has no leading bit: p would be -1 and the shifts below undefined.
    if (k == 0)
        return 0;
    const std::uint32_t magnitude = static_cast<std::uint32_t>(k < 0 ? -k : k);  // 1..819
    // Position of the leading bit, 0 to 9 for the magnitudes RecordSteps produces. The shift by 10
    // - p needs p to be at most 10, so a larger amplitude limit must stay below 2048 steps.
    const int p = std::bit_width(magnitude) - 1;
    // magnitude * 2^-14 = (magnitude / 2^p) * 2^(p - 14): exponent field p + 1, 10-bit fraction.
    const std::uint32_t fraction = (magnitude - (1u << p)) << (10 - p);
    const std::uint32_t sign = k < 0 ? 0x8000u : 0u;
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(p + 1) << 10) | fraction);
}

} // namespace

// Draws the same steps as testWeightHalves for equal arguments. Dividing by a power of two is
// exact, so these floats equal the decoded halves bit for bit, and a comparison needs no
// tolerance.
std::vector<float> testWeightValues(std::uint32_t seed, std::size_t recordIndex, const TestWeightRecord& record)
{
    const RecordSteps steps(seed, recordIndex, record);
    std::vector<float> values(static_cast<std::size_t>(record.count()));
    for (std::size_t e = 0; e < values.size(); ++e)
        values[e] = static_cast<float>(steps(static_cast<std::int64_t>(e))) / 16384.0f;
    return values;
}

// The record must be passed with its own index from the list; another index gives other values of
// the same size.
std::vector<std::uint16_t> testWeightHalves(std::uint32_t seed, std::size_t recordIndex,
                                            const TestWeightRecord& record)
{
    const RecordSteps steps(seed, recordIndex, record);
    std::vector<std::uint16_t> halves(static_cast<std::size_t>(record.count()));
    for (std::size_t e = 0; e < halves.size(); ++e)
        halves[e] = halfBitsOfSteps(steps(static_cast<std::int64_t>(e)));
    return halves;
}

void appendInt32(std::string& bytes, std::int32_t value)
{
    // Shifting the unsigned copy takes negative values byte by byte too. The low byte goes first
    // whatever the host's byte order: 768 becomes 00 03 00 00.
    const auto u = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((u >> shift) & 0xFF));
}

void appendHalves(std::string& bytes, const std::vector<std::uint16_t>& halves)
{
    // Writing starts behind what the buffer already holds, and growing it once avoids a
    // reallocation for every few of a large record's values.
    std::size_t at = bytes.size();
    bytes.resize(at + 2 * halves.size());
    for (std::uint16_t h : halves) {
        bytes[at++] = static_cast<char>(h & 0xFF);
        bytes[at++] = static_cast<char>(h >> 8);
    }
}

// Nothing is checked against the extents, so a hand-made record may carry more or fewer halves
// than they call for. A matching one named "encoder.0.conv.bias" with extents {48} takes 4 + 4 + 4
// + 19 + 96 = 127 bytes.
void appendRecord(std::string& bytes, const std::string& name, const std::vector<std::int32_t>& dims,
                  const std::vector<std::uint16_t>& halves)
{
    appendInt32(bytes, static_cast<std::int32_t>(dims.size()));
    appendInt32(bytes, static_cast<std::int32_t>(name.size()));
    for (std::int32_t d : dims)
        appendInt32(bytes, d);
    bytes += name;
    appendHalves(bytes, halves);
}

namespace {

// Closes the file when an exception leaves the writer early. The result of fclose is dropped here,
// so the normal path releases the pointer and closes the file itself.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForWriting(const std::string& path)
{
    // Replaces an existing file; binary mode keeps bytes that look like line ends unchanged.
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("cannot create " + path);
    return file;
}

void put(std::FILE* file, const std::string& bytes, const std::string& path)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw std::runtime_error("cannot write " + path);
}

} // namespace

void writeBytes(const std::string& path, const std::string& bytes)
{
    File file = openForWriting(path);
    put(file.get(), bytes, path);
    // Buffered data may reach the disk only at this point, so a full disk can show up here first.
    // release() gives up ownership before the call, which keeps the deleter from closing the file
    // a second time.
    if (std::fclose(file.release()) != 0)
        throw std::runtime_error("cannot write " + path);
}

void writeTestWeights(const std::string& path, int sources, std::uint32_t seed, const TestWeightsOptions& options)
{
    // Without this check, 3 would convert to TestNetwork::v3 and write that network instead of
    // being refused.
    if (sources != 4 && sources != 6)
        throw std::invalid_argument("sources must be 4 or 6");
    writeTestWeights(path, static_cast<TestNetwork>(sources), seed, options);
}

void writeTestWeights(const std::string& path, TestNetwork network, std::uint32_t seed, const TestWeightsOptions& options)
{
    const std::vector<TestWeightRecord> records = testWeightRecords(network);
    // Holds list positions in file order. Reversal changes only where a record stands in the file,
    // not the index its values are drawn from: with 533 records the first one written is number
    // 532.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = options.reverseOrder ? order.size() - 1 - i : i;

    File file = openForWriting(path);
    std::string bytes;
    // The leading number tells the loader which network follows; it comes before any record.
    appendInt32(bytes, network == TestNetwork::fourSources ? kWeightsMagic4Sources
                       : network == TestNetwork::sixSources ? kWeightsMagic6Sources
                                                            : kWeightsMagicV3);
    put(file.get(), bytes, path);

    for (std::size_t index : order) {
        const TestWeightRecord& record = records[index];
        // An empty function keeps everything. A skipped record still uses up its index, so the
        // values of the remaining ones do not change.
        if (options.keep && !options.keep(record))
            continue;
        // The buffer holds one record at a time, so memory use follows the largest tensor and not
        // the whole file. The first clear also drops the leading number, already written above.
        bytes.clear();
        appendRecord(bytes, record.name, record.dims, testWeightHalves(seed, index, record));
        put(file.get(), bytes, path);
    }
    if (std::fclose(file.release()) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace rimshade::testing
