// The entry point and the forward pass on the full-size network with generated weights.
// Each full separation runs one 7.8 s segment, so the suite keeps to a handful of them.
#include "Bridge/DemucsBridge.h"
#include "demucs/model.hpp"
#include "demucs/model_inference.hpp"
#include "demucs/model_load.hpp"
#include "tests/engine/support/weights_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace rerevurid;

// All three weights files are generated from this one fixed seed, so a failing run can be repeated
// with the same network.
constexpr std::uint32_t kSeed = 20261216;

struct report {
    float fraction;
    std::string text;
};

// Collects progress reports in the order they arrive. The text goes into a std::string, so a
// report stays readable after the engine's own buffer is gone.
struct recorder {
    std::vector<report> reports;
    // The engine hands user back untyped, so whoever registers this callback must pass the address
    // of a recorder, not of a struct that merely contains one.
    static void callback(float fraction, const char* text, void* user)
    {
        static_cast<recorder*>(user)->reports.push_back({fraction, text});
    }
};

// Gaussian noise as interleaved stereo: frame i sits at 2 * i and 2 * i + 1, so 64 frames give 128
// floats. The same seed gives the same samples, which lets a test repeat a run.
std::vector<float> noise_samples(int64_t frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> samples(size_t(frames) * 2);
    for (auto& s : samples)
        s = noise(rng);
    return samples;
}

// Writes the full-size weights files once for the whole suite, because generating them for each
// test would be slow. Tests share them and only read them; one that needs a damaged file makes its
// own copy first.
class Separation : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps two test processes running at the same time out of each other's
        // folder, which matters because teardown deletes the folder whole.
        dir_ = fs::temp_directory_path() / ("rimshade-separation-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        rimshade::testing::writeTestWeights(path(4), 4, kSeed);
        rimshade::testing::writeTestWeights(path(6), 6, kSeed);
        // Every record but one: the loader must not leave a tensor of the network unset.
        rimshade::testing::writeTestWeights(missing_path(), 4, kSeed,
                                            {.keep = [](const rimshade::testing::TestWeightRecord& r) {
                                                 return r.name != "tdecoder.1.dconv.layers.0.6.scale";
                                             }});
        // The explicit length of 8 keeps the four zero bytes; built from the literal alone, the
        // string would end at the first of them.
        rimshade::testing::writeBytes(bad_magic_path(), std::string("3cmd\0\0\0\0", 8));
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string path(int sources) { return (dir_ / ("htdemucs-" + std::to_string(sources) + "s.bin")).string(); }
    static std::string missing_path() { return (dir_ / "missing-one.bin").string(); }
    static std::string bad_magic_path() { return (dir_ / "bad-magic.bin").string(); }

    // What one call left behind. After a success drums and drumless are heap buffers that the test
    // must release with std::free; after a failure they still hold the marker address from
    // separate() and must not be freed or read.
    struct outcome {
        int32_t code;
        float* drums;
        float* drumless;
        recorder progress;
        std::string console;
    };

    // Runs rs_separate_drums with both output pointers preset to a marker, and keeps its code,
    // outputs, reports and console text for the test to judge. It asserts nothing itself, so
    // successes and failures go through the same path.
    static outcome separate(const std::string& model, const std::vector<float>& samples, int64_t frames,
                            rs_progress_cb cb = recorder::callback)
    {
        outcome o{};
        // An address that is neither null nor a real buffer. It is only compared, never
        // dereferenced, and it tells an output that was left alone from one that was set to null.
        float* const untouched = reinterpret_cast<float*>(0x1234);
        o.drums = o.drumless = untouched;
        testing::internal::CaptureStdout();
        o.code = rs_separate_drums(model.c_str(), samples.data(), frames, &o.drums, &o.drumless, cb, &o.progress);
        o.console = testing::internal::GetCapturedStdout();
        return o;
    }

    // Checks a successful result sample by sample: the drums are finite and the two stems are
    // separate buffers. An ASSERT that fails here ends this helper, not the test that called it.
    static void expect_stems(const outcome& o, const std::vector<float>& samples)
    {
        ASSERT_EQ(o.code, RS_SEPARATE_OK);
        ASSERT_NE(o.drums, nullptr);
        ASSERT_NE(o.drumless, nullptr);
        ASSERT_NE(o.drums, o.drumless);
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_TRUE(std::isfinite(o.drums[i])) << i;
            // Exact equality is intended: the drumless stem has to be this very float subtraction,
            // in the same interleaved order as the input, not a second estimate that comes close.
            ASSERT_EQ(o.drumless[i], samples[i] - o.drums[i]) << i;
        }
    }

    static inline fs::path dir_;
};

// Sends each bad call to both entry points. A refusal has to come before any work shows: the right
// code, no progress report, and output pointers still at the marker.
TEST_F(Separation, RefusedCallsReturnTheirCodeWithoutCallbackOrOutput)
{
    std::vector<float> samples = noise_samples(64, 1);
    std::vector<float> with_nan = samples;
    // One bad value is enough for a refusal. Index 7 is the second channel of frame 3, and index
    // 100 below is the first channel of frame 50, so both channels and both halves of the buffer
    // are covered.
    with_nan[7] = std::nanf("");
    std::vector<float> with_inf = samples;
    with_inf[100] = -INFINITY;
    const std::string good = path(4);

    // One refused call. A false drums_out or drumless_out means that a null is passed in place of
    // that output's address; meaning labels the row in a failure message.
    struct row {
        const char* meaning;
        const char* model;
        const float* samples;
        int64_t frames;
        bool drums_out;
        bool drumless_out;
        int32_t code;
    };
    // The rows with an oversized frame count still pass a buffer of only 64 frames, so the count
    // has to be refused before any sample is read.
    const row table[] = {
        {"null model path", nullptr, samples.data(), 64, true, true, RS_ERR_BAD_ARGUMENT},
        {"null samples", good.c_str(), nullptr, 64, true, true, RS_ERR_BAD_ARGUMENT},
        {"no frames", good.c_str(), samples.data(), 0, true, true, RS_ERR_BAD_ARGUMENT},
        {"negative frames", good.c_str(), samples.data(), -5, true, true, RS_ERR_BAD_ARGUMENT},
        {"longer than 32-bit lengths hold", good.c_str(), samples.data(), max_song_frames + 1, true, true,
         RS_ERR_BAD_ARGUMENT},
        {"frame count near the 64-bit limit", good.c_str(), samples.data(), INT64_MAX, true, true,
         RS_ERR_BAD_ARGUMENT},
        {"null drums location", good.c_str(), samples.data(), 64, false, true, RS_ERR_BAD_ARGUMENT},
        {"null drumless location", good.c_str(), samples.data(), 64, true, false, RS_ERR_BAD_ARGUMENT},
        {"a NaN sample", good.c_str(), with_nan.data(), 64, true, true, RS_ERR_INVALID_SAMPLES},
        {"an infinite sample", good.c_str(), with_inf.data(), 64, true, true, RS_ERR_INVALID_SAMPLES},
        {"no such weights file", "/nonexistent/htdemucs.bin", samples.data(), 64, true, true, RS_ERR_MODEL_LOAD},
        {"bad magic", bad_magic_path().c_str(), samples.data(), 64, true, true, RS_ERR_MODEL_LOAD},
        {"a tensor missing from the file", missing_path().c_str(), samples.data(), 64, true, true,
         RS_ERR_MODEL_LOAD},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.meaning);
        float* const sentinel = reinterpret_cast<float*>(0x1234);
        float* drums = sentinel;
        float* drumless = sentinel;
        recorder progress;
        testing::internal::CaptureStdout();
        // Standard error is captured too, which keeps the loader's messages for the failing
        // weights files out of the test log.
        testing::internal::CaptureStderr();
        const int32_t code = rs_separate_drums(r.model, r.samples, r.frames, r.drums_out ? &drums : nullptr,
                                               r.drumless_out ? &drumless : nullptr, recorder::callback, &progress);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, r.code);
        EXPECT_TRUE(progress.reports.empty());
        EXPECT_EQ(drums, sentinel);
        EXPECT_EQ(drumless, sentinel);

        // The application's entry point refuses the same calls and leaves the samples as they were.
        if (!r.drumless_out)
            continue;
        // The in-place call may write to its samples, so it gets a private copy. The copy is 128
        // floats long whatever frame count the row claims, and stays empty for the null-samples
        // row.
        std::vector<float> own;
        if (r.samples)
            own.assign(r.samples, r.samples + 2 * 64);
        const std::vector<float> before = own;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t in_place_code =
            rs_separate_drums_in_place(r.model, r.samples ? own.data() : nullptr, r.frames,
                                       r.drums_out ? &drums : nullptr, recorder::callback, nullptr, &progress);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(in_place_code, r.code);
        EXPECT_TRUE(progress.reports.empty());
        EXPECT_EQ(drums, sentinel);
        // Compared by bytes because a NaN is not equal to itself: with ==, the NaN row would fail
        // even when the samples were untouched.
        EXPECT_TRUE(std::equal(own.begin(), own.end(), before.begin(), [](float a, float b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
        }));
    }
}

// Progress callbacks that throw at the first report. This raises an exception in the middle of the
// engine's work without needing a broken model or input.
void throw_standard(float, const char*, void*) { throw std::runtime_error("stop"); }
void throw_other(float, const char*, void*) { throw 42; }

// An exception must not cross the entry point. One derived from std::exception and one of a plain
// int take different catch paths, so each has its own code, and in both cases the outputs keep the
// marker.
TEST_F(Separation, ExceptionsInsideTheEngineBecomeCodes)
{
    const std::vector<float> samples = noise_samples(1000, 2);
    struct row { const char* meaning; rs_progress_cb cb; int32_t code; };
    const row table[] = {
        {"a standard exception", throw_standard, RS_ERR_EXCEPTION},
        {"any other exception", throw_other, RS_ERR_UNKNOWN},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.meaning);
        const outcome o = separate(path(4), samples, 1000, r.cb);
        EXPECT_EQ(o.code, r.code);
        EXPECT_EQ(o.drums, reinterpret_cast<float*>(0x1234));
        EXPECT_EQ(o.drumless, reinterpret_cast<float*>(0x1234));
    }
}

// One whole run on a single segment: the stems, the progress reports with their first and last
// texts, and the console lines.
TEST_F(Separation, FourSourceSongGivesDrumsAndTheRest)
{
    const int64_t frames = 44100;  // one second: one segment
    const std::vector<float> samples = noise_samples(frames, 3);
    const outcome o = separate(path(4), samples, frames);
    expect_stems(o, samples);

    // The drums are the network's own estimate, not a copy or silence.
    double energy = 0.0, difference = 0.0;
    // Energy above zero rules out a silent stem, and a summed difference above zero rules out the
    // input handed back unchanged. The sums are in double so that 88200 small terms don't lose
    // precision.
    for (size_t i = 0; i < samples.size(); ++i) {
        energy += double(o.drums[i]) * o.drums[i];
        difference += std::abs(double(o.drums[i]) - samples[i]);
    }
    EXPECT_GT(energy, 0.0);
    EXPECT_GT(difference, 0.0);

    // One segment makes 45 reports. The shapes in the texts follow from its 343980 samples, 7.8 s
    // at 44100 Hz: 336 hops of 1024 cover them, and a 4096-point transform has 2049 bins.
    ASSERT_EQ(o.progress.reports.size(), 45u);
    EXPECT_EQ(o.progress.reports.front().fraction, 0.0f);
    EXPECT_EQ(o.progress.reports.front().text, "3., apply_model mix shape: (2, 343980)");
    EXPECT_EQ(o.progress.reports[1].text, "buffers.z: 2, 2049, 336");
    EXPECT_EQ(o.progress.reports[2].text, "buffers.x: 4, 2048, 336");
    EXPECT_EQ(o.progress.reports.back().text, "mix: 2, 343980");
    EXPECT_EQ(o.progress.reports.back().fraction, 1.0f);
    // A progress bar must never move backwards; equal neighbours are allowed, since several
    // reports can share a fraction.
    for (size_t i = 1; i < o.progress.reports.size(); ++i)
        EXPECT_GE(o.progress.reports[i].fraction, o.progress.reports[i - 1].fraction) << o.progress.reports[i].text;

    // Only the start of the line is compared, because the number after it is the random shift and
    // differs between runs.
    EXPECT_NE(o.console.find("1., apply model w/ shift, offset: "), std::string::npos);
    EXPECT_NE(o.console.find("2., apply model w/ split, offset: 0, chunk shape: (2, "), std::string::npos);
    // The caller owns both stems after a success, and they are released with std::free, not
    // delete.
    std::free(o.drums);
    std::free(o.drumless);
}

// Cancelled after the first of two segments: its own code, nothing handed back, the samples as
// they were, and the second segment never started.
TEST_F(Separation, CancelBetweenSegmentsStopsTheRunAndChangesNothing)
{
    // Segments start 257985 samples apart, three quarters of 343980. 300000 lies beyond the second
    // start and well short of a third at 515970.
    const int64_t frames = 300000;  // two segments whatever the shift
    std::vector<float> samples = noise_samples(frames, 5);
    const std::vector<float> original = samples;
    // Both callbacks receive the same user pointer, so the reports and the count of cancel
    // questions live in one object.
    struct cancel_after_first_segment {
        recorder progress;
        int asked = 0;
        static void report(float fraction, const char* text, void* user)
        {
            // recorder::callback casts its user pointer to a recorder, so it must get the address
            // of the member and not of this struct.
            recorder::callback(fraction, text, &static_cast<cancel_after_first_segment*>(user)->progress);
        }
        static int32_t cancelled(void* user)
        {
            auto& self = *static_cast<cancel_after_first_segment*>(user);
            ++self.asked;
            // The first question comes before any report and is answered 0, so segment one runs.
            // By the second question its reports have arrived and the answer is 1, so the run
            // stops there.
            return self.progress.reports.empty() ? 0 : 1;  // set while the first segment ran
        }
    } state;
    float* const sentinel = reinterpret_cast<float*>(0x1234);
    float* drums = sentinel;
    testing::internal::CaptureStdout();
    const int32_t code = rs_separate_drums_in_place(path(4).c_str(), samples.data(), frames, &drums,
                                                    &cancel_after_first_segment::report,
                                                    &cancel_after_first_segment::cancelled, &state);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, RS_ERR_CANCELLED);
    EXPECT_EQ(drums, sentinel);
    // Two questions, one ahead of each segment. A third would mean that the run went on after
    // being told to stop.
    EXPECT_EQ(state.asked, 2);
    EXPECT_EQ(state.progress.reports.size(), 45u) << "one segment's reports";
    EXPECT_NE(console.find("2., apply model w/ split, offset: 0,"), std::string::npos);
    // The second segment would have announced itself with this offset, so its absence shows that
    // the segment was not started.
    EXPECT_EQ(console.find("2., apply model w/ split, offset: 257985,"), std::string::npos);
    // The in-place call puts the drumless stem over the samples on success, so a cancelled run
    // must not have begun writing there. Plain == is enough because the noise holds no NaN.
    EXPECT_TRUE(samples == original);
}

// The application's entry point gives the drums of the other one, and leaves the drumless stem
// where the samples were: one copy of the song instead of three.
TEST_F(Separation, InPlaceSeparationGivesTheSameStems)
{
    const int64_t frames = 5000;
    const std::vector<float> original = noise_samples(frames, 6);
    // The shift comes from std::rand, so the seed has to be set again right before the second
    // call; otherwise the two runs would shift the song differently and their stems could not
    // match bit for bit.
    std::srand(11);  // the same shift for both calls
    const outcome reference = separate(path(4), original, frames);
    expect_stems(reference, original);

    std::vector<float> samples = original;
    float* drums = nullptr;
    std::srand(11);
    testing::internal::CaptureStdout();
    // The progress callback, the cancel callback and the user pointer are all null here, which
    // shows that each of them is optional.
    const int32_t code =
        rs_separate_drums_in_place(path(4).c_str(), samples.data(), frames, &drums, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, RS_SEPARATE_OK);
    ASSERT_NE(drums, nullptr);
    EXPECT_EQ(std::memcmp(drums, reference.drums, sizeof(float) * original.size()), 0);
    // After the call the samples buffer is the drumless stem. It still belongs to the vector, so
    // only drums is freed from this call.
    EXPECT_EQ(std::memcmp(samples.data(), reference.drumless, sizeof(float) * original.size()), 0);
    std::free(drums);
    std::free(reference.drums);
    std::free(reference.drumless);
}

// Finite samples so large that the song's statistics overflow turn every estimate into NaN: that
// is a failure with its own code, never a silent pair of stems reported as success.
TEST_F(Separation, NonFiniteResultIsAFailureNotSilentStems)
{
    const int64_t frames = 2000;
    // 3.0e38 is below the float maximum of about 3.4e38, so the samples pass the finite check on
    // input, but adding just two of them already overflows to infinity.
    const std::vector<float> huge(2 * frames, 3.0e38f);
    const outcome o = separate(path(4), huge, frames, nullptr);
    EXPECT_EQ(o.code, RS_ERR_INVALID_OUTPUT);
    EXPECT_EQ(o.drums, reinterpret_cast<float*>(0x1234));
    EXPECT_EQ(o.drumless, reinterpret_cast<float*>(0x1234));
}

// A weights file with one NaN among its 42 million values does not load.
TEST_F(Separation, WeightsWithOneNonFiniteValueDoNotLoad)
{
    const std::string damaged = (dir_ / "one-nan.bin").string();
    // Damage goes into a copy, because the other tests still load the original.
    fs::copy_file(path(4), damaged, fs::copy_options::overwrite_existing);
    // The middle value of the largest record, found by walking the records as they were written.
    std::streamoff offset = 4, nan_at = 0;
    std::string damaged_record;
    int64_t largest = 0;
    for (const auto& record : rimshade::testing::testWeightRecords(4)) {
        // Steps over a record's header: 8 fixed bytes, 4 for each dimension, then the name. A
        // record with two dimensions and a 10-letter name takes 8 + 8 + 10 = 26 bytes, after which
        // offset points at its first value.
        offset += 8 + 4 * std::streamoff(record.dims.size()) + std::streamoff(record.name.size());
        if (record.count() > largest) {
            largest = record.count();
            // Values are two bytes each, so value count / 2 begins at twice that index: with 5
            // values it is number 2, 4 bytes in. The division comes first, which keeps the
            // position on a value boundary.
            nan_at = offset + 2 * (record.count() / 2);
            damaged_record = record.name;
        }
        offset += 2 * record.count();
    }
    // The walk must end exactly at the end of the file. If the layout assumed above were off, the
    // NaN could land in a header and the load would fail for another reason.
    ASSERT_EQ(std::uintmax_t(offset), fs::file_size(damaged));
    {
        // Opening for both reading and writing keeps the existing contents; an output-only open
        // would truncate the file.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(nan_at);
        // The half-precision NaN 0x7E00, low byte first: all exponent bits set and a fraction that
        // is not zero.
        const char nan_half[2] = {0x00, 0x7E};
        file.write(nan_half, 2);
    }
    const std::vector<float> samples = noise_samples(1000, 7);
    testing::internal::CaptureStderr();
    const outcome o = separate(damaged, samples, 1000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.code, RS_ERR_MODEL_LOAD);
    EXPECT_TRUE(o.progress.reports.empty());
    // The message must name the damaged record, which shows that the load failed on this value and
    // not on something else in the file.
    EXPECT_NE(err.find("'" + damaged_record + "' holds a value that is not finite in model file"), std::string::npos)
        << err;
}

// A silent song has no spread to normalise by, so a careless division would give NaN. The drums
// must be exactly zero, and the drumless stem is then zero as well, being input minus drums.
TEST_F(Separation, SilenceSeparatesToSilence)
{
    const std::vector<float> silence(2 * 3000, 0.0f);
    const outcome o = separate(path(4), silence, 3000);
    expect_stems(o, silence);
    for (size_t i = 0; i < silence.size(); ++i)
        ASSERT_EQ(o.drums[i], 0.0f) << i;
    std::free(o.drums);
    std::free(o.drumless);
}

// The 6-source network through the forward pass directly: every level's shape, the 43 reports
// and where their fractions fall.
TEST_F(Separation, SixSourceForwardPassShapesAndReports)
{
    demucs_model model;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load_demucs_model(path(6), &model));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    demucs_segment_buffers b(2, segment_samples, 6);
    stft_buffers work(b.padded_segment_samples);
    const std::vector<float> samples = noise_samples(segment_samples, 4);
    // Eigen stores matrices by column, so mapping the interleaved samples as 2 rows makes each
    // column one frame and each row one channel.
    b.mix = Eigen::Map<const Eigen::MatrixXf>(samples.data(), 2, segment_samples);

    std::vector<report> reports;
    // A range that starts above 0 and ends below 1 shows that the pass scales its reports into the
    // share it was given: they run from 0.25 to 0.75.
    const float current = 0.25f, increment = 0.5f;
    model_inference(model, b, work, [&](float f, const std::string& t) { reports.push_back({f, t}); }, current,
                    increment);

    ASSERT_EQ(reports.size(), 43u);
    EXPECT_EQ(reports.front().fraction, current);
    EXPECT_EQ(reports[13].text, "Freq encoder 3");
    EXPECT_EQ(reports[14].text, "Applying crosstransformer");
    EXPECT_EQ(reports[26].text, "Time (crosstransformer): layer 4");
    EXPECT_EQ(reports[27].text, "Crosstransformer finished");  // no resamplers in the 6-source network
    EXPECT_EQ(reports[35].text, "Time: decoder 3");
    // The fraction is compared with a tolerance here, while the reports from 36 on must equal
    // current + increment exactly.
    EXPECT_NEAR(reports[35].fraction, current + increment, 1e-6f);
    EXPECT_EQ(reports[36].text, "Mask + istft");
    for (size_t i = 36; i < 43; ++i)
        EXPECT_EQ(reports[i].fraction, current + increment) << reports[i].text;
    for (size_t i = 37; i < 43; ++i)
        EXPECT_EQ(reports[i].text, "mix: 2, 343980");

    struct shape { const char* name; const tensor3d& t; std::array<long, 3> dims; };
    // Each encoder level divides its length by 4 and rounds up: 343980, 85995, 21499, 5375, 1344.
    // The decoder outputs are looked up in the encoder buffers, which the decoders reuse, so these
    // shapes hold only after the full pass.
    const shape shapes[] = {
        {"freq_skip_0", b.freq_skip_0, {48, 512, 336}},    {"freq_skip_1", b.freq_skip_1, {96, 128, 336}},
        {"freq_skip_2", b.freq_skip_2, {192, 32, 336}},    {"freq_skip_3", b.freq_skip_3, {384, 8, 336}},
        {"time_skip_0", b.time_skip_0, {1, 48, 85995}},    {"time_skip_1", b.time_skip_1, {1, 96, 21499}},
        {"time_skip_2", b.time_skip_2, {1, 192, 5375}},    {"time_skip_3", b.time_skip_3, {1, 384, 1344}},
        {"decoder 0 out", b.freq_enc_2, {192, 32, 336}},   {"decoder 2 out", b.freq_enc_0, {48, 512, 336}},
        {"tdecoder 0 out", b.time_enc_2, {1, 192, 5375}},  {"tdecoder 2 out", b.time_enc_0, {1, 48, 85995}},
        {"freq_out", b.freq_out, {24, 2048, 336}},         {"time_out", b.time_out, {1, 12, 343980}},
        {"targets", b.targets, {6, 2, 343980}},
    };
    for (const auto& s : shapes)
        EXPECT_EQ(s.t.dimensions(), s.dims) << s.name;
    for (long i = 0; i < b.targets.size(); ++i)
        ASSERT_TRUE(std::isfinite(b.targets.data()[i])) << i;
}

} // namespace
