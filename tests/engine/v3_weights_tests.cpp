// The v3 network's weights file: complete generated files in both record orders, the names that
// reach each member, and every way a load fails, with its exact diagnostics.
#include "demucs/v3_model.hpp"
#include "tests/engine/support/loader_checks.h"
#include "tests/engine/support/weights_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace rerevurid_v3;
using namespace rimshade::testing;

// The values of a record follow from this seed and the record's index in testWeightRecords.
// Writing and checking must use the same seed.
constexpr std::uint32_t kSeed = 20261217;

LoadRun load(const std::string& path, demucs_v3_model& model)
{
    return captureLoad([&] { return load_demucs_v3_model(path, &model); });
}

// The first line on the error stream for any load, successful or not, so the failure cases put it
// in front of their own text.
const std::string kLoadStartErr = "load_demucs_v3_model: loading model\n";
// What a load prints up to the point where it starts on the records. A failure there ends the
// output at this text.
const std::string kRecordsStageOut = "Loading model_file... \nChecking the magic of model_file\n"
                                     "Model magic is Demucs V3 MMI\nLoading demucs model... \n"
                                     "Loading weights from model_file\n";
// Followed by the record's name when one record is at fault, and by the file's path when the cause
// is a header, a cut between records or a missing tensor.
const std::string kFailed = "load_demucs_v3_model: failed to load ";

// Written once for the whole program, about 160 MB each.
const std::string& fullFile(bool reversed)
{
    // The first call writes both files, whichever order it asks for, because both statics are
    // initialised then. The files are shared afterwards, so a test that needs a changed one works
    // on a copy.
    static const std::string forward = [] {
        const std::string p = (scratchDir() / "full.bin").string();
        writeTestWeights(p, TestNetwork::v3, kSeed);
        return p;
    }();
    static const std::string backward = [] {
        const std::string p = (scratchDir() / "full-reversed.bin").string();
        writeTestWeights(p, TestNetwork::v3, kSeed, {.keep = {}, .reverseOrder = true});
        return p;
    }();
    return reversed ? backward : forward;
}

std::string megabytes(std::int64_t bytes)
{
    char text[32];
    // The width of 6 pads smaller numbers with spaces; 159.53 fills it exactly. A megabyte here is
    // 1024 * 1024 bytes.
    std::snprintf(text, sizeof text, "%6.2f", static_cast<double>(bytes) / 1024.0 / 1024.0);
    return text;
}

// Counts two bytes for each half-precision value and leaves out headers and names, which is the
// size the loader reports. The result is smaller than the file on disk.
std::int64_t fileBytes(const std::vector<TestWeightRecord>& records)
{
    std::int64_t bytes = 0;
    for (const TestWeightRecord& r : records)
        bytes += 2 * r.count();
    return bytes;
}

TEST(V3WeightsFile, WriterHasTheNetworksRecordsAndSize)
{
    const std::vector<TestWeightRecord> records = testWeightRecords(TestNetwork::v3);
    EXPECT_EQ(records.size(), 395u);
    EXPECT_EQ(megabytes(fileBytes(records)), "159.53");
    std::size_t longest = 0;
    for (const TestWeightRecord& r : records)
        longest = std::max(longest, r.name.size());
    // The length of encoder.5.dconv.layers.1.3.lstm.weight_ih_l1_reverse, for example. The failure
    // case with a name_len of 53 relies on this limit, so a longer name has to change both.
    EXPECT_EQ(longest, 52u);
    demucs_v3_model model;
    // One slot for each record the writer produces: a member added on one side only breaks this
    // count.
    EXPECT_EQ(demucs_v3_weight_slots(model).size(), 395u);
}

class V3FullFiles : public ::testing::TestWithParam<bool> {};

TEST_P(V3FullFiles, LoadWithTheProgressLinesAndEveryValueAsWritten)
{
    demucs_v3_model model;
    const LoadRun run = load(fullFile(GetParam()), model);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.err, kLoadStartErr);
    EXPECT_THAT(run.out, ::testing::StartsWith(kRecordsStageOut));
    // Only the form of the elapsed time can be fixed. regex_match has to consume the whole
    // remainder, so any further output also fails.
    EXPECT_TRUE(std::regex_match(run.out.substr(kRecordsStageOut.size()),
                                 std::regex(R"(Loaded model \(395 tensors, 159\.53 MB\) in [0-9]+\.[0-9]{6} s\n)")))
        << run.out;
    EXPECT_EQ(run.leakedDescriptors, 0u);
    // The records are passed in declaration order for both files, so values are tied to names and
    // not to their place in the file.
    expectEveryValueAsWritten(demucs_v3_weight_slots(model), testWeightRecords(TestNetwork::v3), kSeed);
}

INSTANTIATE_TEST_SUITE_P(Engine, V3FullFiles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "reverse_order" : "declaration_order");
                         });

// Finds the record's index by name, since the index takes part in generating its values. An
// unknown name is reported and returns NAN, which equals nothing, so the caller's comparison fails
// as well.
float firstWritten(const std::string& name)
{
    const std::vector<TestWeightRecord> records = testWeightRecords(TestNetwork::v3);
    for (std::size_t r = 0; r < records.size(); ++r)
        if (records[r].name == name)
            return testWeightValues(kSeed, r, records[r])[0];
    ADD_FAILURE() << name;
    return NAN;
}

TEST(V3WeightsFile, NamesReachTheMembersTheForwardPassReads)
{
    demucs_v3_model model;
    ASSERT_TRUE(load(fullFile(false), model).ok);
    // Members are named directly here, not through demucs_v3_weight_slots as in the full-file
    // test, so a slot tied to the wrong member of the same shape shows up. For the LSTM the
    // indices are level, dconv layer, LSTM layer and direction: encoder.5, layers.0,
    // weight_hh_l0_reverse is [1][0][0][1]. decoder.5 and tdecoder.4 both land on outer index 3,
    // under branch 0 and 1.
    const struct {
        const char* name;
        const float* member;
    } cases[] = {
        {"encoder.4.dconv.layers.0.3.lstm.weight_ih_l0", model.lstm_weight_ih[0][0][0][0].data()},
        {"encoder.4.dconv.layers.1.3.lstm.bias_hh_l1", model.lstm_bias_hh[0][1][1][0].data()},
        {"encoder.5.dconv.layers.0.3.lstm.weight_hh_l0_reverse", model.lstm_weight_hh[1][0][0][1].data()},
        {"encoder.5.dconv.layers.1.3.lstm.weight_ih_l1_reverse", model.lstm_weight_ih[1][1][1][1].data()},
        {"decoder.2.conv_tr.weight", model.decoder_conv_tr_weight[0].data()},
        {"decoder.5.rewrite.bias", model.outer_rewrite_bias[0][3].data()},
        {"tdecoder.4.conv_tr.bias", model.outer_conv_tr_bias[1][3].data()},
        {"tdecoder.1.rewrite.weight", model.tdecoder_rewrite_weight[0].data()},
        {"encoder.5.norm2.bias", model.deep_norm2_bias[1].data()},
        {"encoder.5.dconv.layers.0.4.query_decay.bias", model.query_decay_bias[1][0].data()},
        {"encoder.4.dconv.layers.1.8.scale", model.deep_dconv_8_scale[0][1].data()},
        {"tencoder.3.dconv.layers.1.6.scale", model.dconv_6_scale[1][3][1].data()},
        {"encoder.0.dconv.layers.0.0.weight", model.dconv_0_weight[0][0][0].data()},
        {"decoder.1.norm1.weight", model.inner_norm1_weight[1].data()},
        {"decoder.0.conv_tr.bias", model.inner_conv_tr_bias[0].data()},
        {"tdecoder.0.norm2.bias", model.tdecoder_0_norm2_bias.data()},
        {"tencoder.4.conv.weight", model.tencoder_4_conv_weight.data()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(*c.member, firstWritten(c.name)) << c.name;
}

// A record of extents 48, 4, 8, 1 fits the 48 x 4 x 8 member and a rank-3 record the rank-4
// encoder.4.conv.weight; a repeated name loads again, counts again and its later values stay.
TEST(V3WeightsFile, RepeatedRecordsOfOtherRanksLoadAndCountTwice)
{
    const std::string path = (scratchDir() / "repeat.bin").string();
    // The full file is shared by other tests, so the records are appended to a copy.
    fs::copy_file(fullFile(true), path, fs::copy_options::overwrite_existing);
    std::string extra;
    // The values are half-precision bit patterns: 0x3C00 is 1.0 and 0xC000 is -2.0.
    appendRecord(extra, "encoder.0.conv.weight", {48, 4, 8, 1}, std::vector<std::uint16_t>(48 * 4 * 8, 0x3C00));
    appendRecord(extra, "encoder.4.conv.weight", {768, 384, 8}, std::vector<std::uint16_t>(768 * 384 * 8, 0xC000));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the load opens it.
    std::ofstream(path, std::ios::binary | std::ios::app) << extra;

    demucs_v3_model model;
    const LoadRun run = load(path, model);
    ASSERT_TRUE(run.ok) << run.err;
    // The two extra records count in full, 395 + 2 = 397 tensors, and add 3072 and 4718592 bytes,
    // about 4.5 MB.
    const std::string size =
        megabytes(fileBytes(testWeightRecords(TestNetwork::v3)) + 2 * (48 * 4 * 8) + 2 * (768 * 384 * 8));
    EXPECT_THAT(run.out, ::testing::HasSubstr("Loaded model (397 tensors, " + size + " MB)"));
    // The last element of each member shows that the later record was copied to its end and not
    // only at the start.
    EXPECT_EQ(model.encoder_conv_weight[0](47, 3, 7), 1.0f);
    EXPECT_EQ(model.encoder_4_conv_weight(767, 383, 7, 0), -2.0f);
    fs::remove(path);
}

// ---------------------------------------------------------------------------------------------
// Every way a load fails: exact diagnostics, false, and no descriptor left open.

enum class Stage { open, magic, records };

struct FailureCase {
    // Also turned into the case's test name by caseName, so it should stay distinct within the
    // table.
    const char* meaning;
    std::function<std::string(const std::string& path)> make;  // writes the file, returns its path
    std::string expectedErr;  // after the loading line; "@PATH" stands for the path
    // The point the load reaches before it fails, which decides the expected standard output. The
    // default suits the cases with a valid magic, so only the earlier failures name a stage.
    Stage stage = Stage::records;
};

// The bytes are captured by value because the returned function runs much later, when the test
// case executes.
std::function<std::string(const std::string&)> rawFile(std::string bytes)
{
    return [=](const std::string& path) {
        writeBytes(path, bytes);
        return path;
    };
}

// Puts a valid magic in front, so the load gets as far as the records. The callback runs at once
// and only builds the bytes; the file is written when the case runs.
std::function<std::string(const std::string&)> smallFile(std::function<void(std::string&)> records)
{
    std::string bytes;
    appendInt32(bytes, kWeightsMagicV3);
    records(bytes);
    return rawFile(bytes);
}

// The copy and the edit both happen when the case runs, so building the table does not write the
// large files. It may overwrite because the cases share one file name.
std::function<std::string(const std::string&)> fullFileEdited(std::function<void(const std::string&)> edit)
{
    return [=](const std::string& path) {
        fs::copy_file(fullFile(true), path, fs::copy_options::overwrite_existing);
        edit(path);
        return path;
    };
}

std::string magicBytes(std::int32_t magic)
{
    std::string bytes;
    appendInt32(bytes, magic);
    return bytes;
}

// Writes only the two leading integers of a record. The dims and the name that normally follow are
// left to the caller, which can stop anywhere to make a cut or invalid record.
void appendHeader(std::string& bytes, std::int32_t nDims, std::int32_t nameLen)
{
    appendInt32(bytes, nDims);
    appendInt32(bytes, nameLen);
}

// The reader's name opens both of the first two lines, and the failure line closes with the
// tensor's name. The vector reader words its message differently, so that case spells its lines
// out.
std::string sizeLines(const char* reader, const std::string& name, const std::string& file, const std::string& member)
{
    return std::string(reader) + ": tensor '" + name + "' has wrong size in model file\n" + reader +
           ": model file shape: [" + file + "], rerevu.rid shape: [" + member + "]\n" + kFailed + name + "\n";
}

// Used for an extent of zero, a negative one and a product too large for 64 bits: the three share
// one message and print no shapes.
std::string invalidExtents(const std::string& name)
{
    return "load_demucs_v3_model: tensor '" + name + "' has invalid extents in model file\n" + kFailed + name + "\n";
}

std::vector<FailureCase> failureCases()
{
    const std::string badMagic = "load_demucs_v3_model: invalid model data (bad magic)\n";
    // A complete payload for 48 values, so the cases with an unknown name fail on the name alone.
    // Cases about shapes pass no data at all, since their error has to come before any value is
    // read.
    const std::vector<std::uint16_t> ones48(48, 0x3C00);
    return {
        {"file cannot be opened", [](const std::string& p) { return p + ".does-not-exist"; },
         "load_demucs_v3_model: failed to open @PATH\n", Stage::open},
        {"4-source magic", rawFile(magicBytes(kWeightsMagic4Sources)), badMagic, Stage::magic},
        {"6-source magic", rawFile(magicBytes(kWeightsMagic6Sources)), badMagic, Stage::magic},
        {"empty file", rawFile(""), badMagic, Stage::magic},
        {"file shorter than the magic", rawFile("3c"), badMagic, Stage::magic},
        {"magic alone leaves every member unfilled", smallFile([](std::string&) {}),
         "load_demucs_v3_model: tensor 'encoder.0.conv.weight' is missing from model file\n" + kFailed + "@PATH\n"},
        {"whole file but one record",
         [](const std::string& path) {
             // Writes all records except the one the filter rejects. Nothing in the file itself is
             // malformed, so the gap can only be noticed once the records are read.
             writeTestWeights(path, TestNetwork::v3, kSeed,
                              {.keep = [](const TestWeightRecord& r) {
                                   return r.name != "encoder.5.dconv.layers.1.3.lstm.bias_hh_l1_reverse";
                               }});
             return path;
         },
         "load_demucs_v3_model: tensor 'encoder.5.dconv.layers.1.3.lstm.bias_hh_l1_reverse' is missing from model "
         "file\n" + kFailed + "@PATH\n"},
        {"encoder level 6", smallFile([=](std::string& b) { appendRecord(b, "encoder.6.conv.bias", {48}, ones48); }),
         kFailed + "encoder.6.conv.bias\n"},
        {"decoder level 6", smallFile([=](std::string& b) { appendRecord(b, "decoder.6.conv_tr.bias", {48}, ones48); }),
         kFailed + "decoder.6.conv_tr.bias\n"},
        {"a name of the 4-source network",
         smallFile([](std::string& b) { appendRecord(b, "decoder.0.dconv.layers.0.6.scale", {384}, {}); }),
         kFailed + "decoder.0.dconv.layers.0.6.scale\n"},
        {"empty name", smallFile([=](std::string& b) { appendRecord(b, "", {48}, ones48); }), kFailed + "\n"},
        {"48 x 4 x 4 values under the 48 x 4 x 8 weight",
         smallFile([](std::string& b) { appendRecord(b, "encoder.0.conv.weight", {48, 4, 4}, {}); }),
         sizeLines("load_single_tensor3d", "encoder.0.conv.weight", "48, 4, 4", "48, 4, 8")},
        {"LSTM bias with the right count as a row",
         smallFile([](std::string& b) { appendRecord(b, "encoder.4.dconv.layers.0.3.lstm.bias_ih_l0", {1, 768}, {}); }),
         sizeLines("load_single_matrix", "encoder.4.dconv.layers.0.3.lstm.bias_ih_l0", "1, 768", "768, 1")},
        {"layer-1 LSTM input weight at the layer-0 size",
         smallFile([](std::string& b) {
             // Layer 1 reads both directions of layer 0, so its weight needs 2 * 192 = 384
             // columns. The 768 rows are the four gate blocks of 192 and are the same in both
             // layers.
             appendRecord(b, "encoder.4.dconv.layers.1.3.lstm.weight_ih_l1", {768, 192}, {});
         }),
         sizeLines("load_single_matrix", "encoder.4.dconv.layers.1.3.lstm.weight_ih_l1", "768, 192", "768, 384")},
        {"linear bias count differs",
         smallFile([](std::string& b) { appendRecord(b, "encoder.5.dconv.layers.0.3.linear.bias", {192}, {}); }),
         "load_single_vector: vector 'encoder.5.dconv.layers.0.3.linear.bias' has wrong size in model file\n"
         "load_single_vector: model file shape: [192], rerevu.rid shape: [384]\n" +
             kFailed + "encoder.5.dconv.layers.0.3.linear.bias\n"},
        {"rank-4 weight with permuted extents",
         smallFile([](std::string& b) { appendRecord(b, "decoder.1.rewrite.weight", {768, 1536, 3, 3}, {}); }),
         sizeLines("load_single_tensor4d", "decoder.1.rewrite.weight", "768, 1536, 3, 3", "1536, 768, 3, 3")},
        {"count that wraps to the member's in 32 bits",
         smallFile([](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {16, 268435459}, {}); }),
         "load_single_tensor1d: tensor 'encoder.0.conv.bias' has wrong size in model file\n"
         "load_single_tensor1d: model file shape: [16], rerevu.rid shape: [48]\n" +
             kFailed + "encoder.0.conv.bias\n"},
        {"extent 0", smallFile([](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {0}, {}); }),
         invalidExtents("encoder.0.conv.bias")},
        {"negative extent", smallFile([](std::string& b) { appendRecord(b, "tdecoder.0.norm2.bias", {-384}, {}); }),
         invalidExtents("tdecoder.0.norm2.bias")},
        {"count overflowing 64 bits",
         smallFile([](std::string& b) {
             // Four extents of 2^31 - 1 multiply to nearly 2^124. The 32-bit case above is
             // subtler: 16 * 268435459 is 2^32 + 48, which would look like the member's 48 values
             // if the count were cut to 32 bits.
             appendRecord(b, "decoder.1.rewrite.weight", {2147483647, 2147483647, 2147483647, 2147483647}, {});
         }),
         invalidExtents("decoder.1.rewrite.weight")},
        {"n_dims above 4",
         smallFile([](std::string& b) {
             // Five dims and a three-letter name follow as announced, so the record is complete
             // and only the number of dims is out of range.
             appendHeader(b, 5, 3);
             for (int k = 0; k < 5; ++k)
                 appendInt32(b, 1);
             b += "abc";
         }),
         "load_demucs_v3_model: invalid record header (n_dims 5, name_len 3)\n" + kFailed + "@PATH\n"},
        {"negative name_len", smallFile([](std::string& b) { appendHeader(b, 1, -1); }),
         "load_demucs_v3_model: invalid record header (n_dims 1, name_len -1)\n" + kFailed + "@PATH\n"},
        {"name_len one above the longest name", smallFile([](std::string& b) { appendHeader(b, 1, 53); }),
         "load_demucs_v3_model: invalid record header (n_dims 1, name_len 53)\n" + kFailed + "@PATH\n"},
        {"file ends inside n_dims", smallFile([](std::string& b) { b += std::string("\x01\0", 2); }),
         kFailed + "@PATH\n"},
        {"file ends inside name_len", smallFile([](std::string& b) { appendInt32(b, 1); b += "\x03"; }),
         kFailed + "@PATH\n"},
        {"file ends inside the dims", smallFile([](std::string& b) { appendHeader(b, 3, 3); appendInt32(b, 48); }),
         kFailed + "@PATH\n"},
        {"file ends inside the name",
         smallFile([](std::string& b) {
             // 19 is the length of encoder.0.conv.bias, a valid length, but only five letters
             // follow. The name is therefore never complete, and the error gives the path instead.
             appendHeader(b, 1, 19);
             appendInt32(b, 48);
             b += "encod";
         }),
         kFailed + "@PATH\n"},
        {"file ends inside a record's data",
         smallFile([](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {48}, std::vector<std::uint16_t>(10)); }),
         kFailed + "encoder.0.conv.bias\n"},
        {"whole file cut one byte short",
         fullFileEdited([](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 1); }),
         kFailed + "encoder.0.conv.weight\n"},  // the reversed file ends with the first record written
        {"whole file with three stray bytes at the end",
         fullFileEdited([](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "xyz"; }),
         kFailed + "@PATH\n"},
    };
}

class V3LoaderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(V3LoaderFailures, ReportExactlyAndCloseTheFile)
{
    const FailureCase& c = GetParam();
    // make may return another path than it was given, as the case of the unopenable file does. The
    // returned one is used for the load, the expected text and the removal.
    const std::string path = c.make((scratchDir() / "failure.bin").string());
    std::string expectedOut = "Loading model_file... \n";
    if (c.stage != Stage::open)
        expectedOut += "Checking the magic of model_file\n";
    // Replaces the text instead of extending it, because kRecordsStageOut already contains the two
    // lines built above.
    if (c.stage == Stage::records)
        expectedOut = kRecordsStageOut;

    demucs_v3_model model;
    expectFailedLoad(load(path, model), expectedOut, withPath(kLoadStartErr + c.expectedErr, path));
    // Removing a file that does not exist is no error for fs::remove, so the case that writes
    // nothing needs no exception.
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Engine, V3LoaderFailures, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return caseName(info.param.meaning); });

} // namespace
