#include "Audio/AudioIO.h"
#include "Audio/DrumSeparator.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// At 44100 Hz this is a tenth of a second, short enough to decode again in many table rows.
constexpr int64_t songFrames = 4410;

// A tenth of a second with different tones on the two sides.
std::filesystem::path writeSong(const ScratchFolder& folder)
{
    std::vector<float> samples;
    // The peaks of 0.5 and 0.3 stay below full scale, so nothing is clipped on the way through the
    // 16-bit file. Unequal tones and levels make swapped channels show up as wrong samples.
    for (int64_t i = 0; i < songFrames; ++i)
        samples.insert(samples.end(), {float(0.5 * std::sin(i * 0.06)), float(0.3 * std::sin(i * 0.2))});
    const auto file = folder / "song.wav";
    AudioIO::writeWAV(samples.data(), songFrames, file);
    return file;
}

// What the fake engine does on its next call, and what it saw. Fakes are plain functions, as the
// engine's entry point is, so they talk to the test through this.
struct FakeEngine {
    // The defaults describe a successful run: code OK, drums handed back, no reports and no cancel
    // questions. A test changes just the fields its case is about.
    int32_t code = RS_SEPARATE_OK;
    bool handsBackDrums = true;
    std::vector<std::pair<float, const char*>> reports;
    // Adds one report with a null user pointer, which gives the wrapper no way to find its
    // handler.
    bool reportsWithoutUserPointer = false;
    // Asks the cancel callback before each of this many segments, stopping when it says so.
    int segments = 0;

    bool called = false;
    std::string modelPath;
    int64_t frames = 0;
    std::vector<float> samples;
    // Counts the segments that got past the cancel question, so a run stopped at the first
    // question leaves it at 0.
    int segmentsRun = 0;
};
// Shared by the tests in this file, so leftovers from one run would steer the next unless it is
// reset first.
FakeEngine fake;

// Ownership passes to the caller, which keeps the buffer after the vector is gone, so the values
// are copied into a malloc'd block instead of lending the vector's memory.
float* copyOf(const std::vector<float>& values)
{
    auto* buffer = static_cast<float*>(std::malloc(values.size() * sizeof(float)));
    std::memcpy(buffer, values.data(), values.size() * sizeof(float));
    return buffer;
}

// Drums are half the input; the samples become the rest, as the engine's contract has it.
int32_t fakeEngine(const char* modelPath, float* samples, int64_t frames, float** outDrums, rs_progress_cb progress,
                   rs_cancel_cb cancelled, void* user)
{
    fake.called = true;
    fake.modelPath = modelPath;
    fake.frames = frames;
    // Copied before anything is subtracted, because the engine works in place and the test later
    // compares the untouched input. Two channels are interleaved, hence 2 * frames floats.
    fake.samples.assign(samples, samples + 2 * frames);
    for (const auto& [fraction, message] : fake.reports)
        progress(fraction, message, user);
    if (fake.reportsWithoutUserPointer)
        progress(0.5f, "nobody listens", nullptr);
    // The question comes before the count goes up, so a cancelled segment isn't counted. Returning
    // here leaves both the samples and the drums pointer as they were. With segments at 0 the
    // callback is never asked.
    for (; fake.segmentsRun < fake.segments; ++fake.segmentsRun)
        if (cancelled(user))
            return RS_ERR_CANCELLED;

    std::vector<float> drums(fake.samples.size());
    for (size_t i = 0; i < drums.size(); ++i)
        drums[i] = 0.5f * fake.samples[i];
    // A well-behaved engine hands its buffer back only on success; a faulty one may not, and the
    // wrapper must free whatever it gets either way (AddressSanitizer reports any leak).
    if (fake.handsBackDrums)
        *outDrums = copyOf(drums);
    // Only a successful run changes the caller's samples: 0.4 becomes 0.2 of drums and 0.2 of
    // rest. After a failure code they still hold the song.
    if (fake.code == RS_SEPARATE_OK)
        for (size_t i = 0; i < drums.size(); ++i)
            samples[i] -= drums[i];
    return fake.code;
}

class DrumSeparatorTest : public ::testing::Test {
protected:
    // Runs once per test, not once per table row, so loops that alter the fake assign a fresh one
    // themselves.
    void SetUp() override { fake = FakeEngine{}; }

    // The last argument puts the fake in the engine's place. The weights file is never created,
    // since the fake only records its path.
    void separate(const std::filesystem::path& drumsFile, const std::filesystem::path& drumlessFile,
                  DrumSeparator::ProgressHandler progress = {}, const std::atomic<bool>* cancel = nullptr)
    {
        DrumSeparator::separate(song, folder / "weights.bin", drumsFile, drumlessFile, std::move(progress), cancel,
                                &fakeEngine);
    }

    // Must stay declared before the song: members are initialised in this order, and writing the
    // song needs the folder to exist.
    ScratchFolder folder;
    std::filesystem::path song = writeSong(folder);
};

TEST_F(DrumSeparatorTest, EngineGetsTheDecodedSongAndTheStemsHoldWhatItReturned)
{
    separate(folder / "drums.wav", folder / "drumless.wav");

    const AudioIO::InterleavedAudio decoded = AudioIO::decodeInterleaved(song);
    EXPECT_EQ(fake.modelPath, (folder / "weights.bin").string());
    EXPECT_EQ(fake.frames, decoded.frames);
    // Compared exactly, against a second decode of the same file and not the generated floats,
    // which the 16-bit file has already rounded.
    EXPECT_EQ(fake.samples, decoded.samples);
    const AudioIO::InterleavedAudio drums = AudioIO::decodeInterleaved(folder / "drums.wav");
    const AudioIO::InterleavedAudio drumless = AudioIO::decodeInterleaved(folder / "drumless.wav");
    ASSERT_EQ(drums.frames, decoded.frames);
    ASSERT_EQ(drumless.frames, decoded.frames);
    // Halving leaves equal parts, so both stems are expected at half the song. The tolerance is
    // one 16-bit step, for the rounding when the stems are written.
    for (size_t i = 0; i < decoded.samples.size(); ++i) {
        ASSERT_NEAR(drums.samples[i], 0.5f * decoded.samples[i], 1.0 / 32768) << "sample " << i;
        ASSERT_NEAR(drumless.samples[i], 0.5f * decoded.samples[i], 1.0 / 32768) << "sample " << i;
    }
}

// The literal digits in the texts also pin the numeric values of the codes, so renumbering a
// constant fails here. Two rows are contradictory on purpose: a failure that still hands back a
// buffer, and a success without one, which has to be an error with code 0 and not a pair of empty
// stems.
TEST_F(DrumSeparatorTest, EveryFailureCodeBecomesItsErrorAndNoStem)
{
    using Kind = SeparationError::Kind;
    const std::string generic = "Separation failed (code ";
    struct Case {
        const char* name;
        int32_t code;
        bool handsBackDrums;
        Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"bad argument", RS_ERR_BAD_ARGUMENT, false, Kind::native, generic + "2)."},
        {"weights don't load", RS_ERR_MODEL_LOAD, false, Kind::native, generic + "3)."},
        {"out of memory", RS_ERR_OUT_OF_MEMORY, false, Kind::native, generic + "4)."},
        {"standard exception", RS_ERR_EXCEPTION, false, Kind::native, generic + "5)."},
        {"unknown exception", RS_ERR_UNKNOWN, false, Kind::native, generic + "6)."},
        {"cancelled", RS_ERR_CANCELLED, false, Kind::cancelled, "Separation cancelled."},
        {"NaN or infinite samples", RS_ERR_INVALID_SAMPLES, false, Kind::invalidSamples,
         "The song holds invalid samples (not a number or infinite), so it can't be separated."},
        {"NaN or infinite output", RS_ERR_INVALID_OUTPUT, false, Kind::native, generic + "9)."},
        {"code outside the table", -1, false, Kind::native, generic + "-1)."},
        {"failure with the buffer handed back anyway", RS_ERR_EXCEPTION, true, Kind::native, generic + "5)."},
        {"success without drums", RS_SEPARATE_OK, false, Kind::native, generic + "0)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh fake, the code and the drums setting of the previous row would remain in
        // place.
        fake = FakeEngine{};
        fake.code = c.code;
        fake.handsBackDrums = c.handsBackDrums;
        try {
            separate(folder / "drums.wav", folder / "drumless.wav");
            ADD_FAILURE() << "no error";
        } catch (const SeparationError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.what(), c.text);
        }
        // The rows share one folder and none may write a stem, so a file from one row would make
        // the later ones fail as well.
        EXPECT_FALSE(std::filesystem::exists(folder / "drums.wav"));
        EXPECT_FALSE(std::filesystem::exists(folder / "drumless.wav"));
    }
}

TEST_F(DrumSeparatorTest, CancelSetDuringTheRunStopsItBeforeTheNextSegmentAndWritesNothing)
{
    struct Case {
        const char* name;
        // The fake sends one report per run, before its first segment. A value of 1 therefore sets
        // the flag ahead of the first question, and 99 is never reached.
        int cancelAfterReports;  // the flag is set from the progress handler after this many reports
        int segmentsRun;
    };
    const std::vector<Case> cases = {
        {"set before the first segment", 1, 0},
        {"never set", 99, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An uncancelled run leaves both stems behind, and they would make a later cancelled row
        // look as if it had written them.
        std::filesystem::remove(folder / "drums.wav");
        std::filesystem::remove(folder / "drumless.wav");
        fake = FakeEngine{};
        fake.reports = {{0.0f, "Loading"}};
        fake.segments = 3;
        std::atomic<bool> cancel = false;
        int reports = 0;
        // Called from inside the engine run, so the flag changes while the wrapper is busy, as it
        // would when a user presses a button midway.
        const auto handler = [&](double, const std::string&) {
            if (++reports >= c.cancelAfterReports)
                cancel = true;
        };
        bool cancelled = false;
        try {
            separate(folder / "drums.wav", folder / "drumless.wav", handler, &cancel);
        } catch (const SeparationError& e) {
            cancelled = e.kind() == SeparationError::Kind::cancelled;
        }
        EXPECT_EQ(fake.segmentsRun, c.segmentsRun);
        // A run counts as cancelled exactly when it stopped early: 0 of 3 segments must raise the
        // cancelled error, 3 of 3 must not.
        EXPECT_EQ(cancelled, c.segmentsRun < fake.segments);
        EXPECT_EQ(std::filesystem::exists(folder / "drums.wav"), !cancelled);
        EXPECT_EQ(std::filesystem::exists(folder / "drumless.wav"), !cancelled);
    }
}

// The boundary is inclusive: free memory equal to the need is accepted, and one byte less is
// refused. Even one second is refused with 100 MB free, far more than its samples take, so the
// need isn't just proportional to length.
TEST(DrumSeparatorMemory, SongsLongerThanTheFreeMemoryTakesAreRefusedWithTheirNeed)
{
    // Decimal gigabytes, the unit of the message, where 2'100'000'000 bytes read as 2.1 GB.
    const uint64_t gb = 1000 * 1000 * 1000;
    struct Case {
        const char* name;
        double seconds;
        uint64_t available;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a song on a roomy machine", 240, 16 * gb, false},
        {"a one-hour concert on a roomy machine", 3600, 16 * gb, false},
        {"a one-hour concert with 3 GB free", 3600, 3 * gb, true},
        {"anything with almost nothing free", 1, gb / 10, true},
        {"exactly the need", 600, DrumSeparator::memoryNeed(600), false},
        {"one byte short of the need", 600, DrumSeparator::memoryNeed(600) - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SeparationError> refusal = DrumSeparator::memoryRefusal(c.seconds, c.available);
        ASSERT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_EQ(refusal->kind(), SeparationError::Kind::notEnoughMemory);
            EXPECT_EQ(refusal->textForm(), "notEnoughMemory");
            EXPECT_NE(std::string(refusal->what()).find("Not enough memory to separate this song"), std::string::npos);
        }
    }
    // The need grows with the song by what it holds per frame: its samples and its drums.
    EXPECT_GT(DrumSeparator::memoryNeed(1200), DrumSeparator::memoryNeed(60));
    // Twenty minutes must need less than 2.5 GB, which catches an extra whole-song buffer large
    // enough to pass that bound.
    EXPECT_LT(DrumSeparator::memoryNeed(1200), 2 * gb + gb / 2);
    EXPECT_EQ(SeparationError::notEnoughMemory(2'100'000'000, 1'500'000'000).what(),
              std::string("Not enough memory to separate this song: it needs about 2.1 GB, and 1.5 GB are free."));
}

// The memory check on the header's length is kept while decoding: a Sun AU file whose data size
// says one second, followed by ten, is stopped where the memory would end.
TEST(DrumSeparatorMemory, AHeaderThatUnderstatesTheLengthIsStoppedWithTheSameRefusal)
{
    ScratchFolder folder;
    const auto file = folder / "song.au";
    // Puts the highest byte first, so 24 becomes 0, 0, 0, 24. Building a string from a list of
    // characters keeps the zero bytes, which a C string would end at.
    const auto bigEndian = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)}; };
    // Two channels of two bytes make 4 bytes a frame, or 176400 bytes a second at 44100 Hz. The
    // header claims that much and ten times as much follows.
    const uint32_t secondBytes = AudioIO::sampleRateHz * 4;
    // Header: offset of the data, its size, 16-bit linear samples, the rate, two channels.
    std::ofstream(file, std::ios::binary) << ".snd" << bigEndian(24) << bigEndian(secondBytes) << bigEndian(3)
                                          << bigEndian(AudioIO::sampleRateHz) << bigEndian(2)
                                          << std::string(10 * secondBytes, '\0');
    // Shows that the file does mislead: a check based on this duration alone would let it through.
    ASSERT_NEAR(AudioIO::durationSeconds(file), 1.0, 0.01);
    // With room for twenty seconds the decode returns 441000 frames, so the data is read past the
    // size the header states.
    EXPECT_EQ(DrumSeparator::decodeWithin(file, DrumSeparator::memoryNeed(20.0)).frames, 10 * AudioIO::sampleRateHz)
        << "room for all of it";
    try {
        // Room for two seconds covers the claimed one but not the real ten, so the refusal has to
        // come during decoding.
        const auto song = DrumSeparator::decodeWithin(file, DrumSeparator::memoryNeed(2.0));
        ADD_FAILURE() << "decoded " << song.frames << " frames with room for two seconds";
    } catch (const SeparationError& e) {
        EXPECT_EQ(e.kind(), SeparationError::Kind::notEnoughMemory) << e.what();
        EXPECT_NE(std::string(e.what()).find("Not enough memory to separate this song"), std::string::npos);
    }
}

TEST_F(DrumSeparatorTest, ProgressReachesTheHandlerOnTheCallingThread)
{
    // These fractions are exact in binary, so they survive the step from float to double and can
    // be compared with ==. The null message has to arrive as an empty string.
    fake.reports = {{0.0f, "Loading"}, {0.25f, "Separating"}, {0.5f, nullptr}, {1.0f, ""}};
    fake.reportsWithoutUserPointer = true;
    std::vector<std::pair<double, std::string>> received;
    const auto caller = std::this_thread::get_id();

    separate(folder / "drums.wav", folder / "drumless.wav", [&](double fraction, const std::string& text) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        received.emplace_back(fraction, text);
    });

    // Four entries for five reports: the one without a user pointer must vanish without disturbing
    // the others.
    const std::vector<std::pair<double, std::string>> expected = {
        {0.0, "Loading"}, {0.25, "Separating"}, {0.5, ""}, {1.0, ""}};
    EXPECT_EQ(received, expected);
}

// The helper's default argument passes an empty handler while the engine still reports, so the
// wrapper has to cope with having nobody to forward to.
TEST_F(DrumSeparatorTest, ReportsWithoutAHandlerAreDropped)
{
    fake.reports = {{0.5f, "Separating"}};
    EXPECT_NO_THROW(separate(folder / "drums.wav", folder / "drumless.wav"));
}

TEST_F(DrumSeparatorTest, SongThatDoesntDecodeNeverReachesTheEngine)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the wrapper opens the file.
    std::ofstream(song, std::ios::trunc) << "not audio";
    try {
        separate(folder / "drums.wav", folder / "drumless.wav");
        ADD_FAILURE() << "no error";
    } catch (const SeparationError& e) {
        EXPECT_EQ(e.kind(), SeparationError::Kind::decodeFailed);
    }
    EXPECT_FALSE(fake.called);
}

// The folder named "missing" doesn't exist, which makes the write fail. The file error passes
// through as its own type and isn't turned into a separation error. A drums stem that was already
// written stays on disk when the drumless one fails.
TEST_F(DrumSeparatorTest, StemWriteFailuresFreeBothBuffers)
{
    struct Case {
        const char* name;
        std::filesystem::path drums;
        std::filesystem::path drumless;
        bool drumsWritten;
    };
    const std::vector<Case> cases = {
        // The drumless stem isn't attempted once the drums stem has failed.
        {"drums fails", folder / "missing" / "drums.wav", folder / "drumless.wav", false},
        {"drumless fails", folder / "drums.wav", folder / "missing" / "drumless.wav", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder / "drums.wav");
        std::filesystem::remove(folder / "drumless.wav");
        EXPECT_THROW(separate(c.drums, c.drumless), AudioFileError) << c.name;
        EXPECT_EQ(std::filesystem::exists(folder / "drums.wav"), c.drumsWritten) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder / "drumless.wav")) << c.name;
    }
}

// Leaves out the engine argument, so the default engine runs and has to report the missing file
// itself. This ties the code 3 used with the fake to what really comes back.
TEST(DrumSeparatorEngine, WeightsThatDontLoadGiveCodeThree)
{
    ScratchFolder folder;
    const auto song = writeSong(folder);
    try {
        DrumSeparator::separate(song, (folder / "no-such-weights.bin").string(), folder / "drums.wav",
                                folder / "drumless.wav", {});
        ADD_FAILURE() << "no error";
    } catch (const SeparationError& e) {
        EXPECT_STREQ(e.what(), "Separation failed (code 3).");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "drums.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder / "drumless.wav"));
}

}  // namespace
