// The weights file: record readers, the loader's diagnostics, and complete generated files.
#include "demucs/model_load.hpp"
#include "tests/engine/support/loader_checks.h"
#include "tests/engine/support/weights_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace rerevurid;
using namespace rimshade::testing;

// The generated files and the expected values recomputed from them all use this one seed. Nothing
// is stored beside a file, so a test that wrote with one seed and compared with another would fail
// on every value.
constexpr std::uint32_t kSeed = 20261216;

LoadRun load(const std::string& path, demucs_model& model)
{
    // The model is filled through the caller's reference while the output is captured, so a test
    // can inspect both the messages and the members afterwards.
    return captureLoad([&] { return load_demucs_model(path, &model); });
}

// On success this line must be the whole of stderr; on failure it precedes the diagnostics of the
// case.
const std::string kLoadStartErr = "load_demucs_model: loading model\n";
std::string recordsStageOut(int sources)
{
    // A successful load must begin with this text, while a load that fails among the records must
    // print exactly this and nothing more.
    return "Loading model_file... \nChecking the magic of model_file\nModel magic is Demucs " +
           std::to_string(sources) + "-source\nLoading demucs model... \nLoading weights from model_file\n";
}

// The two full files are written once for the whole program; each is ~55-84 MB.
const std::string& fullFile(int sources)
{
    // Both statics are initialised by the first call whichever count is asked for, because control
    // passes both declarations before the return. A run that needs only one of the files therefore
    // still writes the two of them. Tests share these files, so one that needs other contents must
    // work on a copy.
    static const std::string four = [] {
        const std::string p = (scratchDir() / "full-4.bin").string();
        writeTestWeights(p, 4, kSeed);
        return p;
    }();
    static const std::string six = [] {
        const std::string p = (scratchDir() / "full-6-reversed.bin").string();
        // Writing the records backwards shows that a load does not depend on their order. The case
        // that cuts off the last byte also relies on it: the damaged record is then
        // encoder.0.conv.weight.
        writeTestWeights(p, 6, kSeed, {.keep = {}, .reverseOrder = true});
        return p;
    }();
    // Anything other than 4 selects the 6-source file.
    return sources == 4 ? four : six;
}

// ---------------------------------------------------------------------------------------------
// Half precision and the record readers, on small in-memory files.

TEST(HalfPrecision, ConvertsEveryClassOfValueExactly)
{
    // The bits are one sign, five exponent and ten fraction bits, with an exponent bias of 15.
    // 0xC000 has the sign set and exponent 16, so it is -2^1 = -2. 0x7BFF has exponent 30 and
    // fraction 1023, so it is (1 + 1023/1024) * 2^15 = 65504.
    struct Case {
        std::uint16_t bits;
        float expected;
    } cases[] = {
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x0001, std::ldexp(1.0f, -24)},              // smallest subnormal
        {0x03FF, 1023.0f * std::ldexp(1.0f, -24)},    // largest subnormal
        {0x0400, std::ldexp(1.0f, -14)},              // smallest normal
        {0x7BFF, 65504.0f},                           // largest normal
        {0x7C00, INFINITY},
        {0xFC00, -INFINITY},
    };
    // Equality without a tolerance is right here, because every half value has an exact float.
    for (const Case& c : cases)
        EXPECT_EQ(half_bits_to_float(c.bits), c.expected) << std::hex << c.bits;
    // Minus zero compares equal to plus zero, so its sign needs a check of its own.
    EXPECT_TRUE(std::signbit(half_bits_to_float(0x8000)));
    EXPECT_EQ(half_bits_to_float(0x8000), 0.0f);
    // A NaN is unequal to everything, itself included, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(half_bits_to_float(0x7E00)));
}

// Ties the two generators together: the halves that go into a file and the floats that tests
// expect must agree, or the full-file comparisons would mean nothing.
TEST(HalfPrecision, WriterBitsDecodeToTheWriterValues)
{
    const std::vector<TestWeightRecord> records = testWeightRecords(4);
    // The first record, one further in and the last. The index r goes to both generators together
    // with the record, so the same r must be used for both.
    for (std::size_t r : {0ul, 100ul, records.size() - 1}) {
        const std::vector<std::uint16_t> halves = testWeightHalves(kSeed, r, records[r]);
        const std::vector<float> values = testWeightValues(kSeed, r, records[r]);
        for (std::size_t e = 0; e < values.size(); ++e)
            ASSERT_EQ(half_bits_to_float(halves[e]), values[e]);
    }
}

// Puts given bytes behind a real FILE*, which the record readers take. The object owns the stream
// and closes it at the end of its scope; the temporary file disappears with it.
struct MemoryFile {
    std::FILE* file;
    explicit MemoryFile(const std::string& bytes) : file(std::tmpfile())
    {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        // C requires a repositioning between writing and reading on one stream, and the readers
        // must start at byte 0.
        std::rewind(file);
    }
    ~MemoryFile() { std::fclose(file); }
    // Lets a test show that a reader consumed nothing.
    long position() const { return std::ftell(file); }
};

// File values 0, 1, 2, ... as halves; integers up to 2048 are exact in half precision.
std::vector<std::uint16_t> counting(int n)
{
    // Zero has no leading one bit and its half is all zero bits, so element 0 keeps its initial
    // value and the loop starts at 1.
    std::vector<std::uint16_t> halves(n, 0);
    for (int i = 1; i < n; ++i) {
        // p becomes the position of the highest set bit, which is the power of two in the value's
        // exponent.
        int p = 0;
        while ((i >> (p + 1)) != 0)
            ++p;
        // The exponent is stored with 15 added, and the bits below the leading one move to the top
        // of the ten fraction bits. For i = 5, p is 2: 17 << 10 is 0x4400, (5 - 4) << 8 is 0x0100,
        // and 0x4500 is 5.0. The shift by 10 - p must not go negative, so n may be at most 2048.
        halves[i] = static_cast<std::uint16_t>(((p + 15) << 10) | ((i - (1 << p)) << (10 - p)));
    }
    return halves;
}

// Pins the byte layout of a record by hand, without the writer helpers, so a mistake shared by
// writer and reader would show here.
TEST(RecordReaders, ReadTheByteExampleRecord)
{
    // n_dims 1, name_len 2, extent 2, "ab", 1.0, -2.0
    const std::string bytes("\x01\0\0\0\x02\0\0\0\x02\0\0\0ab\x00\x3C\x00\xC0", 18);
    // The literal contains zero bytes, so its length is given: three 4-byte integers, two name
    // bytes and two 2-byte halves make 18.
    MemoryFile f(bytes);
    weights_record_header header;
    ASSERT_EQ(read_record_header(f.file, 64, header), record_header_status::ok);
    EXPECT_EQ(header.name, "ab");
    EXPECT_EQ(header.count, 2);
    tensor1d member(2);
    // The readers return the number of bytes read, here two values of two bytes. Zero means
    // failure.
    EXPECT_EQ(load_single_tensor1d(f.file, header.name, member, header.dims, header.count), 4);
    EXPECT_EQ(member(0), 1.0f);
    EXPECT_EQ(member(1), -2.0f);
    // Running out exactly between two records is the normal end, with a status of its own. It is
    // only reached if the data read before consumed precisely four bytes.
    EXPECT_EQ(read_record_header(f.file, 64, header), record_header_status::end_of_file);
}

// The file runs with the last index fastest, the members in memory with the first index fastest.
// Extents all differ in the first two blocks, so a swapped pair of indices cannot go unnoticed
// there.
TEST(RecordReaders, ReorderRowMajorFileValuesIntoColumnMajorMembers)
{
    {  // 3-D 2 x 3 x 4: element (i, j, k) holds 12i + 4j + k
        std::string bytes;
        appendHalves(bytes, counting(24));
        MemoryFile f(bytes);
        tensor3d member(2, 3, 4);
        // The readers take four extents whatever the rank; unused ones are 1.
        const std::int32_t dims[4] = {2, 3, 4, 1};
        ASSERT_EQ(load_single_tensor3d(f.file, "t", member, dims, 24), 48);
        // Memory order steps i first, then j, then k: (0,0,0) = 0, (1,0,0) = 12, (0,1,0) = 4, and
        // so on until (0,0,1) = 1 and (1,0,1) = 13. This checks the storage itself, while the
        // loops below check access by index.
        const float firstInMemory[8] = {0, 12, 4, 16, 8, 20, 1, 13};
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(member.data()[n], firstInMemory[n]);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(member(i, j, k), 12 * i + 4 * j + k);
    }
    {  // matrix 2 x 3 from a b c d e f: first row a b c
        std::string bytes;
        appendHalves(bytes, counting(6));
        MemoryFile f(bytes);
        matrix_f member(2, 3);
        const std::int32_t dims[4] = {2, 3, 1, 1};
        ASSERT_EQ(load_single_matrix(f.file, "m", member, dims, 6), 12);
        // Eigen's comma initialiser fills row by row whatever the storage order, so the expected
        // matrix reads like the file.
        EXPECT_EQ(member, (matrix_f(2, 3) << 0, 1, 2, 3, 4, 5).finished());
    }
    {  // 4-D 2 x 3 x 2 x 2
        std::string bytes;
        appendHalves(bytes, counting(24));
        MemoryFile f(bytes);
        tensor4d member(2, 3, 2, 2);
        const std::int32_t dims[4] = {2, 3, 2, 2};
        ASSERT_EQ(load_single_tensor4d(f.file, "t", member, dims, 24), 48);
        // The expected value is the element's offset in the file. For (1, 2, 1, 1) it is ((3 + 2)
        // * 2 + 1) * 2 + 1 = 23, the last of the 24.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 2; ++k)
                    for (int l = 0; l < 2; ++l)
                        EXPECT_EQ(member(i, j, k, l), ((i * 3 + j) * 2 + k) * 2 + l);
    }
}

// A record may have fewer dimensions than its member, or trailing ones, as long as the extents
// agree once both are filled up with 1.
TEST(RecordReaders, AcceptMissingOrTrailingUnitExtents)
{
    {  // dims 96, 48, 1, 1 fill a 96 x 48 x 1 member
        std::string bytes;
        appendHalves(bytes, std::vector<std::uint16_t>(96 * 48, 0x3C00));
        MemoryFile f(bytes);
        tensor3d member(96, 48, 1);
        const std::int32_t dims[4] = {96, 48, 1, 1};
        EXPECT_EQ(load_single_tensor3d(f.file, "w", member, dims, 96 * 48), 2 * 96 * 48);
    }
    {  // dims [768] fill a 768 x 1 x 1 x 1 member
        std::string bytes;
        appendHalves(bytes, std::vector<std::uint16_t>(768, 0x3C00));
        MemoryFile f(bytes);
        tensor4d member(768, 1, 1, 1);
        const std::int32_t dims[4] = {768, 1, 1, 1};
        EXPECT_EQ(load_single_tensor4d(f.file, "w", member, dims, 768), 2 * 768);
    }
    {  // dims 384, 192, 8 fill a 384 x 192 x 8 x 1 member
        std::string bytes;
        appendHalves(bytes, std::vector<std::uint16_t>(589'824, 0x3C00));
        MemoryFile f(bytes);
        tensor4d member(384, 192, 8, 1);
        const std::int32_t dims[4] = {384, 192, 8, 1};
        EXPECT_EQ(load_single_tensor4d(f.file, "w", member, dims, 589'824), 2 * 589'824);
    }
}

TEST(RecordReaders, MismatchPrintsTheSizeLinesAndReadsNothing)
{
    // The file holds all 96 values the record announces, so only the difference in shape can cause
    // the refusal.
    std::string bytes;
    appendHalves(bytes, std::vector<std::uint16_t>(96, 0x3C00));
    MemoryFile f(bytes);
    tensor1d member(48);
    // The file contains only 1.0, so a member still at 7 has not been written to.
    member.setConstant(7.0f);
    const std::int32_t dims[4] = {96, 1, 1, 1};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_single_tensor1d(f.file, "encoder.0.conv.bias", member, dims, 96), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "load_single_tensor1d: tensor 'encoder.0.conv.bias' has wrong size in model file\n"
              "load_single_tensor1d: model file shape: [96], rerevu.rid shape: [48]\n");
    // The shape is checked before the data is touched, hence the stream has not moved.
    EXPECT_EQ(f.position(), 0);
    EXPECT_EQ(member(0), 7.0f);
}

// The extents fit the member, so the shape check passes and the failure comes from the read
// itself, one value short.
TEST(RecordReaders, ShortDataReadFailsAndLeavesTheMemberUnchanged)
{
    std::string bytes;
    appendHalves(bytes, std::vector<std::uint16_t>(47, 0x3C00));
    MemoryFile f(bytes);
    tensor1d member(48);
    member.setConstant(7.0f);
    const std::int32_t dims[4] = {48, 1, 1, 1};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_single_tensor1d(f.file, "b", member, dims, 48), 0);
    // The reader is silent about a short read; in a full load the loader's own line names the
    // tensor.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Element 0 was present in the file, so this also shows that the member is not filled while
    // the data is still coming in.
    EXPECT_EQ(member(0), 7.0f);
}

TEST(RecordReaders, NonFiniteValuesAreRefusedAndLeaveTheMemberUnchanged)
{
    // The cases sit on both sides of the boundary: an exponent of all ones is infinity with
    // fraction 0 (0x7C00) and NaN with any other fraction (0x7C01), while 0x7BFF just below is
    // still finite.
    struct Case { const char* meaning; std::uint16_t bits; bool refused; };
    const Case cases[] = {
        {"quiet NaN", 0x7E00, true},
        {"NaN with a payload", 0x7C01, true},
        {"negative NaN", 0xFE00, true},
        {"infinity", 0x7C00, true},
        {"minus infinity", 0xFC00, true},
        {"largest finite half", 0x7BFF, false},
        {"smallest subnormal", 0x0001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        std::vector<std::uint16_t> halves(48, 0x3C00);
        // Placed in the middle so that the values before it are good: element 0 keeping its 7 then
        // proves that the whole record is checked before anything is stored.
        halves[31] = c.bits;  // one value among ordinary ones
        std::string bytes;
        appendHalves(bytes, halves);
        MemoryFile f(bytes);
        tensor1d member(48);
        member.setConstant(7.0f);
        const std::int32_t dims[4] = {48, 1, 1, 1};
        ::testing::internal::CaptureStderr();
        const std::int64_t read = load_single_tensor1d(f.file, "encoder.0.conv.bias", member, dims, 48);
        // Fetching the text also ends the capture, so it comes before the expectations, whose own
        // messages must not land in it.
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(err, "load_single_tensor1d: tensor 'encoder.0.conv.bias' holds a value that is not finite in "
                           "model file\n");
            EXPECT_EQ(member(0), 7.0f);
        } else {
            EXPECT_EQ(read, 2 * 48);
            EXPECT_EQ(err, "");
            EXPECT_TRUE(std::isfinite(member(31)));
        }
    }
}

TEST(Diagnostics, MyFprintfCutsLongTextsTo1023Characters)
{
    // The cut is silent: no mark or line end replaces the 977 characters that are dropped.
    const std::string longText(2000, 'x');
    ::testing::internal::CaptureStderr();
    my_fprintf(stderr, "%s", longText.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(1023, 'x'));
    ::testing::internal::CaptureStdout();
    my_fprintf(stdout, "%d tensors\n", 3);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "3 tensors\n");
}

// ---------------------------------------------------------------------------------------------
// Complete generated files.


void expectEveryValueAsWritten(demucs_model& model, int sources)
{
    // The qualification is needed, since inside this namespace the two-argument wrapper hides the
    // helper of the same name.
    rimshade::testing::expectEveryValueAsWritten(demucs_weight_slots(model), testWeightRecords(sources), kSeed);
}

// The meaning becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct FullFileCase {
    const char* meaning;
    int sources;
    const char* closingLine;  // pattern; the time varies
};

class FullFiles : public ::testing::TestWithParam<FullFileCase> {};

// Every member's extents equal its record's (so the 6-source last decoders are widened), and
// every value is the one written.
TEST_P(FullFiles, LoadWithTheProgressLinesAndEveryValueAsWritten)
{
    const FullFileCase& c = GetParam();
    demucs_model model;
    const LoadRun run = load(fullFile(c.sources), model);
    ASSERT_TRUE(run.ok) << run.err;
    // Compared as a whole, so any extra warning during a good load fails the test.
    EXPECT_EQ(run.err, kLoadStartErr);
    EXPECT_THAT(run.out, ::testing::StartsWith(recordsStageOut(c.sources)));
    EXPECT_TRUE(std::regex_search(run.out, std::regex(c.closingLine))) << run.out;
    EXPECT_EQ(run.leakedDescriptors, 0u);
    EXPECT_EQ(model.is_4sources, c.sources == 4);
    // The concrete transformer class must follow the magic in the file: exactly one of the two
    // casts succeeds, and it has to agree with is_4sources.
    EXPECT_EQ(dynamic_cast<demucs_crosstransformer_4s*>(model.crosstransformer.get()) != nullptr, c.sources == 4);
    EXPECT_EQ(dynamic_cast<demucs_crosstransformer_6s*>(model.crosstransformer.get()) != nullptr, c.sources == 6);
    expectEveryValueAsWritten(model, c.sources);
}

// Tensor count and size are fixed by the network, so only the seconds are left open in the
// patterns. A record added to or dropped from the writer's list changes these lines.
INSTANTIATE_TEST_SUITE_P(
    Engine, FullFiles,
    ::testing::Values(
        FullFileCase{"four_sources", 4, R"(Loaded model \(533 tensors,  80\.08 MB\) in [0-9]+\.[0-9]{6} s\n$)"},
        FullFileCase{"six_sources_in_reverse_order", 6,
                     R"(Loaded model \(525 tensors,  52\.29 MB\) in [0-9]+\.[0-9]{6} s\n$)"}),
    [](const ::testing::TestParamInfo<FullFileCase>& info) { return std::string(info.param.meaning); });

// The members are spelled out by hand here and do not go through demucs_weight_slots, so a slot
// tied to the wrong member would show even if the comparison above were satisfied.
TEST(FullWeightsFile, NamesReachTheMembersTheForwardPassReads)
{
    demucs_model model;
    ASSERT_TRUE(load(fullFile(4), model).ok);
    const std::vector<TestWeightRecord> records = testWeightRecords(4);
    // Finds the record by name, because its position is needed to regenerate its values. Element 0
    // is enough: the all-zero index comes first in both row-major and column-major order, so it
    // can be compared with data() directly. An unknown name reports a failure and returns NaN,
    // which equals nothing.
    auto first = [&](const std::string& name) {
        for (std::size_t r = 0; r < records.size(); ++r)
            if (records[r].name == name)
                return testWeightValues(kSeed, r, records[r])[0];
        ADD_FAILURE() << name;
        return NAN;
    };
    const crosstransformer_base& ct = *model.crosstransformer;
    // The indices do not always repeat the number in the name. Decoders count backwards: decoder.0
    // is level 3 and tdecoder.2 is level 1, while tencoder.0 stays 0. In the transformer the first
    // index is 0 for layers and 1 for layers_t. Even layers are self-attention, stored at half
    // their number (4 becomes 2); odd ones are cross-attention, so 1 becomes 0 and 3 becomes 1.
    struct Case {
        const char* name;
        const float* member;
    } cases[] = {
        {"decoder.0.dconv.layers.0.6.scale", model.dconv_layers_6_scale[dconv_decoder][3][0].data()},
        {"tdecoder.2.dconv.layers.1.0.bias", model.dconv_layers_0_bias[dconv_tdecoder][1][1].data()},
        {"tencoder.0.dconv.layers.0.0.weight", model.dconv_layers_0_weight[dconv_tencoder][0][0].data()},
        {"decoder.0.dconv.layers.1.3.weight", model.dconv_layers_3_weight[dconv_decoder][3][1].data()},
        {"crosstransformer.layers_t.3.norm3.bias", ct.cross_norm3_bias[1][1].data()},
        {"crosstransformer.layers_t.1.norm3.weight", ct.cross_norm3_weight[1][0].data()},
        {"crosstransformer.layers.2.self_attn.in_proj_bias", ct.self_in_proj_bias[0][1].data()},
        {"crosstransformer.layers_t.3.cross_attn.out_proj.bias", ct.cross_out_proj_bias[1][1].data()},
        {"crosstransformer.layers.4.norm_out.bias", ct.self_norm_out_bias[0][2].data()},
        {"channel_downsampler_t.weight",
         dynamic_cast<const demucs_crosstransformer_4s&>(ct).channel_downsampler_t_weight.data()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(*c.member, first(c.name)) << c.name;
}

TEST(FullWeightsFile, RepeatedRecordCountsTwiceAndTheLaterValuesRemain)
{
    const std::string path = (scratchDir() / "repeat.bin").string();
    // The generated file is shared by other tests, so the record is appended to a copy.
    fs::copy_file(fullFile(6), path, fs::copy_options::overwrite_existing);
    std::string extra;
    appendRecord(extra, "encoder.0.conv.bias", {48}, std::vector<std::uint16_t>(48, 0x3C00));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load opens it.
    std::ofstream(path, std::ios::binary | std::ios::app) << extra;

    demucs_model model;
    const LoadRun run = load(path, model);
    ASSERT_TRUE(run.ok) << run.err;
    // One more than the 525 of the plain file; the 96 extra bytes of data do not show in two
    // decimals.
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(Loaded model \(526 tensors,  52\.29 MB\))"))) << run.out;
    EXPECT_EQ(model.encoder_conv_bias[0](47), 1.0f);
    fs::remove(path);
}

// ---------------------------------------------------------------------------------------------
// Every way a load fails: exact diagnostics, false, and no descriptor left open.

enum class Stage { open, magic, records };

// One broken file and everything the loader may say about it. The stage tells how far stdout gets
// before the failure.
struct FailureCase {
    const char* meaning;
    std::function<std::string(const std::string& path)> make;  // writes the file, returns its path
    std::string expectedErr;  // after "load_demucs_model: loading model\n"; "@PATH" stands for the path
    Stage stage = Stage::records;
    // Affects only the expected stdout, and only at the records stage; it must agree with the
    // magic that make writes.
    int sources = 4;
};

std::string bytesWithMagic(int sources, const std::function<void(std::string&)>& records)
{
    // The records follow the four magic bytes directly. Any count but 4 gets the 6-source magic.
    std::string bytes;
    appendInt32(bytes, sources == 4 ? kWeightsMagic4Sources : kWeightsMagic6Sources);
    records(bytes);
    return bytes;
}

std::function<std::string(const std::string&)> smallFile(int sources, std::function<void(std::string&)> records)
{
    // Returns a writer instead of writing, so building the table creates no files. The captures
    // are copies because the arguments are gone by the time the test runs.
    return [=](const std::string& path) {
        writeBytes(path, bytesWithMagic(sources, records));
        return path;
    };
}

std::function<std::string(const std::string&)> rawFile(std::string bytes)
{
    // For contents that must not start with a valid magic.
    return [=](const std::string& path) {
        writeBytes(path, bytes);
        return path;
    };
}

std::function<std::string(const std::string&)> fullFileEdited(int sources, std::function<void(const std::string&)> edit)
{
    return [=](const std::string& path) {
        // Edits a copy, never the shared file. Overwriting is allowed because the cases use the
        // same path one after another.
        fs::copy_file(fullFile(sources), path, fs::copy_options::overwrite_existing);
        edit(path);
        return path;
    };
}

// Writes neither extents nor name, so a case can stop the file at any point after the two
// integers.
void appendHeader(std::string& bytes, std::int32_t nDims, std::int32_t nameLen)
{
    appendInt32(bytes, nDims);
    appendInt32(bytes, nameLen);
}

std::string magicBytes(std::int32_t magic)
{
    std::string bytes;
    appendInt32(bytes, magic);
    return bytes;
}

// A tensor's name follows when the failure belongs to one record whose name was read. The path
// follows when a header cannot be read, or when a weight is missing at the end.
const std::string kFailed = "load_demucs_model: failed to load ";

// Several records carry no values at all. Where size lines are expected, they can then only come
// from a check made before the data is read. The three stray bytes of the last case are too few
// for the first integer of a header, so they must not pass for a normal end of file.
std::vector<FailureCase> failureCases()
{
    const std::vector<std::uint16_t> ones48(48, 0x3C00);
    // Some inputs would slip past a weaker check. 16 * 268435459 is 2^32 + 48, which is 48 in 32
    // bits, the member's own count. -48 * -1 is also 48, so each extent has to be positive by
    // itself. The name with a terminating zero is 20 characters long and matches no 19-character
    // name, though the message prints it only up to the zero.
    return {
        {"file cannot be opened", [](const std::string& p) { return p + ".does-not-exist"; },
         "load_demucs_model: failed to open @PATH\n", Stage::open},
        {"v3 magic is not this network's", rawFile(magicBytes(0x646D6333)),
         "load_demucs_model: invalid model data (bad magic)\n", Stage::magic},
        {"empty file", rawFile(""), "load_demucs_model: invalid model data (bad magic)\n", Stage::magic},
        {"file shorter than the magic", rawFile("4c"), "load_demucs_model: invalid model data (bad magic)\n",
         Stage::magic},
        {"name not in the network", smallFile(4, [=](std::string& b) { appendRecord(b, "bogus", {48}, ones48); }),
         kFailed + "bogus\n"},
        {"empty name", smallFile(4, [=](std::string& b) { appendRecord(b, "", {48}, ones48); }), kFailed + "\n"},
        {"name stored with a terminating zero",
         smallFile(4, [=](std::string& b) { appendRecord(b, std::string("encoder.0.conv.bias\0", 20), {48}, ones48); }),
         kFailed + "encoder.0.conv.bias\n"},
        {"self-attention suffix on a cross-attention layer",
         smallFile(4, [](std::string& b) { appendRecord(b, "crosstransformer.layers.1.self_attn.in_proj_bias", {1536}, {}); }),
         kFailed + "crosstransformer.layers.1.self_attn.in_proj_bias\n"},
        {"transformer layer above 4",
         smallFile(4, [](std::string& b) { appendRecord(b, "crosstransformer.layers_t.5.norm1.weight", {512}, {}); }),
         kFailed + "crosstransformer.layers_t.5.norm1.weight\n"},
        {"resampler in a 6-source file",
         smallFile(6, [](std::string& b) { appendRecord(b, "channel_upsampler.weight", {512, 384, 1}, {}); }),
         kFailed + "channel_upsampler.weight\n", Stage::records, 6},
        {"6-source last decoder in a 4-source file",
         smallFile(4, [](std::string& b) { appendRecord(b, "decoder.3.conv_tr.weight", {48, 24, 8, 1}, {}); }),
         "load_single_tensor4d: tensor 'decoder.3.conv_tr.weight' has wrong size in model file\n"
         "load_single_tensor4d: model file shape: [48, 24, 8, 1], rerevu.rid shape: [48, 16, 8, 1]\n" +
             kFailed + "decoder.3.conv_tr.weight\n"},
        {"1-D count differs", smallFile(4, [](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {96}, {}); }),
         "load_single_tensor1d: tensor 'encoder.0.conv.bias' has wrong size in model file\n"
         "load_single_tensor1d: model file shape: [96], rerevu.rid shape: [48]\n" +
             kFailed + "encoder.0.conv.bias\n"},
        {"vector count differs",
         smallFile(4, [](std::string& b) { appendRecord(b, "crosstransformer.layers.0.self_attn.in_proj_bias", {100}, {}); }),
         "load_single_vector: vector 'crosstransformer.layers.0.self_attn.in_proj_bias' has wrong size in model file\n"
         "load_single_vector: model file shape: [100], rerevu.rid shape: [1536]\n" +
             kFailed + "crosstransformer.layers.0.self_attn.in_proj_bias\n"},
        {"matrix with the right count but transposed extents",
         smallFile(4, [](std::string& b) { appendRecord(b, "freq_emb.embedding.weight", {48, 512}, {}); }),
         "load_single_matrix: tensor 'freq_emb.embedding.weight' has wrong size in model file\n"
         "load_single_matrix: model file shape: [48, 512], rerevu.rid shape: [512, 48]\n" +
             kFailed + "freq_emb.embedding.weight\n"},
        {"3-D with the right count but permuted extents",
         smallFile(4, [](std::string& b) { appendRecord(b, "encoder.0.conv.weight", {4, 48, 8}, {}); }),
         "load_single_tensor3d: tensor 'encoder.0.conv.weight' has wrong size in model file\n"
         "load_single_tensor3d: model file shape: [4, 48, 8], rerevu.rid shape: [48, 4, 8]\n" +
             kFailed + "encoder.0.conv.weight\n"},
        {"count that wraps to the member's in 32 bits",
         smallFile(4, [](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {16, 268435459}, {}); }),
         "load_single_tensor1d: tensor 'encoder.0.conv.bias' has wrong size in model file\n"
         "load_single_tensor1d: model file shape: [16], rerevu.rid shape: [48]\n" +
             kFailed + "encoder.0.conv.bias\n"},
        {"extent 0", smallFile(4, [](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {0}, {}); }),
         "load_demucs_model: tensor 'encoder.0.conv.bias' has invalid extents in model file\n" + kFailed +
             "encoder.0.conv.bias\n"},
        {"negative extent", smallFile(4, [](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {-48, -1}, {}); }),
         "load_demucs_model: tensor 'encoder.0.conv.bias' has invalid extents in model file\n" + kFailed +
             "encoder.0.conv.bias\n"},
        {"count overflowing 64 bits",
         smallFile(4,
                   [](std::string& b) {
                       // Two of these factors still fit in 64 bits, at about 2^62; the third takes
                       // the product past them.
                       appendRecord(b, "encoder.0.conv.weight", {2147483647, 2147483647, 2147483647, 2147483647}, {});
                   }),
         "load_demucs_model: tensor 'encoder.0.conv.weight' has invalid extents in model file\n" + kFailed +
             "encoder.0.conv.weight\n"},
        {"n_dims above 4",
         smallFile(4,
                   [](std::string& b) {
                       // The five extents and the name are all there, so nothing but the limit on
                       // n_dims can refuse this record.
                       appendHeader(b, 5, 3);
                       for (int k = 0; k < 5; ++k)
                           appendInt32(b, 1);
                       b += "abc";
                   }),
         "load_demucs_model: invalid record header (n_dims 5, name_len 3)\n" + kFailed + "@PATH\n"},
        {"negative name_len", smallFile(4, [](std::string& b) { appendHeader(b, 1, -1); }),
         "load_demucs_model: invalid record header (n_dims 1, name_len -1)\n" + kFailed + "@PATH\n"},
        {"name_len longer than any accepted name",
         smallFile(4, [](std::string& b) { appendHeader(b, 1, 2000000000); }),
         "load_demucs_model: invalid record header (n_dims 1, name_len 2000000000)\n" + kFailed + "@PATH\n"},
        {"file ends inside a header", smallFile(4, [](std::string& b) { b += std::string("\x01\0", 2); }),
         kFailed + "@PATH\n"},
        {"file ends inside the extents", smallFile(4, [](std::string& b) { appendHeader(b, 3, 3); appendInt32(b, 48); }),
         kFailed + "@PATH\n"},
        {"file ends inside a name",
         smallFile(4,
                   [](std::string& b) {
                       // Announces 19 characters and supplies five. The name is never complete, so
                       // the message gives the path.
                       appendHeader(b, 1, 19);
                       appendInt32(b, 48);
                       b += "encod";
                   }),
         kFailed + "@PATH\n"},
        {"file ends inside a record's data",
         smallFile(4, [](std::string& b) { appendRecord(b, "encoder.0.conv.bias", {48}, std::vector<std::uint16_t>(10)); }),
         kFailed + "encoder.0.conv.bias\n"},
        {"one NaN among a record's values",
         smallFile(4, [=](std::string& b) {
             std::vector<std::uint16_t> values = ones48;
             // The record has its full length and ordinary values on both sides, so only the check
             // for finite values can refuse it.
             values[17] = 0x7E00;
             appendRecord(b, "encoder.0.conv.bias", {48}, values);
         }),
         "load_single_tensor1d: tensor 'encoder.0.conv.bias' holds a value that is not finite in model file\n" +
             kFailed + "encoder.0.conv.bias\n"},
        {"magic alone leaves every weight unfilled", smallFile(4, [](std::string&) {}),
         "load_demucs_model: tensor 'encoder.0.conv.weight' is missing from model file\n" + kFailed + "@PATH\n"},
        {"whole file but one record",
         [](const std::string& path) {
             // Each record present is valid, so the gap can only be noticed after the last one has
             // been read.
             writeTestWeights(path, 6, kSeed,
                              {.keep = [](const TestWeightRecord& r) {
                                   return r.name != "crosstransformer.layers_t.4.gamma_2.scale";
                               }});
             return path;
         },
         "load_demucs_model: tensor 'crosstransformer.layers_t.4.gamma_2.scale' is missing from model file\n" +
             kFailed + "@PATH\n",
         Stage::records, 6},
        {"whole file cut one byte short",
         fullFileEdited(6, [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 1); }),
         kFailed + "encoder.0.conv.weight\n",  // the reversed 6-source file ends with the first record
         Stage::records, 6},
        {"whole file with three stray bytes at the end",
         fullFileEdited(4, [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "xyz"; }),
         kFailed + "@PATH\n"},
    };
}

class LoaderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoaderFailures, ReportExactlyAndCloseTheFile)
{
    const FailureCase& c = GetParam();
    // The returned path is the one to use, since the case that cannot be opened hands back a
    // different name from the one it was given.
    const std::string path = c.make((scratchDir() / "failure.bin").string());
    std::string expectedOut = "Loading model_file... \n";
    if (c.stage != Stage::open)
        expectedOut += "Checking the magic of model_file\n";
    // Replaces the text built so far, because recordsStageOut already contains those first two
    // lines.
    if (c.stage == Stage::records)
        expectedOut = recordsStageOut(c.sources);

    demucs_model model;
    expectFailedLoad(load(path, model), expectedOut, withPath(kLoadStartErr + c.expectedErr, path));
    // For the file that was never created, remove just returns false and does not throw.
    fs::remove(path);
}

// The meanings are ordinary phrases, so caseName turns them into test names. They must stay
// distinct afterwards, because GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Engine, LoaderFailures, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return caseName(info.param.meaning); });

} // namespace
