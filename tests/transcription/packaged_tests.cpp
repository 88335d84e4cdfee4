// Transcription as the application runs it: a song file and the model files of the resources folder.
#include "Audio/AudioIO.h"
#include "Audio/DrumTranscriber.h"
#include "Audio/Inference/ModelFileBuilder.h"
#include "Design/Resources.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace DrumTranscriber;

namespace {

// An empty resources folder of the test's own (no models until a test writes them), also
// holding its song files.
class ScratchResources : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir = std::filesystem::temp_directory_path() / ("rimshade-transcriber-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "models");
        Resources::overrideDirectoryForTesting(dir);
    }
    void TearDown() override
    {
        // The override outlives the fixture unless it is lifted. That happens before the deletion,
        // so it is already gone if remove_all throws.
        Resources::overrideDirectoryForTesting({});
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(ScratchResources, MissingModelIsReportedEvenForAnEmptySong)
{
    for (const std::string name : {"DrumHits", "Beats"}) {
        try {
            // With zero frames there is nothing to predict, so the error shows that the model is
            // loaded before the windows are counted. The missing file is also reported ahead of
            // any complaint about outputs, as DrumHits is asked for here with beat settings.
            runChunked(loadPackagedModel, name, std::nullopt, {}, 0, 513, 1500, 6, 2);
            ADD_FAILURE() << name << ": no error";
        } catch (const MissingModel& error) {
            EXPECT_EQ(error.name(), name);
            EXPECT_EQ(std::string(error.what()), "The " + name + " model is missing from the app.");
            EXPECT_EQ(error.textForm(), "MissingModel(name: \"" + name + "\")");
        }
    }
}

TEST_F(ScratchResources, SongFileDecodesBeforeTheModelsAreLookedUp)
{
    const auto song = dir / "song.wav";
    // One second of stereo: two values for each of the 44100 frames passed to writeWAV.
    const std::vector<float> second(2 * 44100, 0.1f);
    AudioIO::writeWAV(second.data(), 44100, song);
    try {
        // The folder holds no models, so reaching MissingModel means that the song was decoded
        // first.
        transcribe(song);
        ADD_FAILURE() << "no error";
    } catch (const MissingModel& error) {
        EXPECT_EQ(error.name(), "DrumHits") << "hits are found first";
    }

    const auto notAudio = dir / "notes.txt";
    std::ofstream(notAudio) << "not a song";
    // The models are still missing here, so a lookup ahead of decoding would surface as
    // MissingModel instead.
    EXPECT_THROW(transcribe(notAudio), SeparationError) << "the decoder's error, unchanged";
    EXPECT_THROW(transcribe(dir / "absent.wav"), AudioFileError);
}

namespace {

// A model that hands back features 0 ... outputs - 1 of each row unchanged: band k of its
// filterbank is input feature k alone.
inference::ModelFileBuilder passThrough(int64_t rows, uint32_t featDim, uint32_t outputs)
{
    // The matrix has one row per input feature and one column per output. With 8 features and 5
    // outputs the ones sit at 0, 6, 12, 18 and 24, and features 5 to 7 reach no output.
    std::vector<float> matrix(size_t(featDim) * outputs, 0.0f);
    for (uint32_t k = 0; k < outputs; ++k)
        matrix[size_t(k) * outputs + k] = 1.0f;
    inference::ModelFileBuilder model("mag", rows, featDim);
    model.filterbank(featDim, outputs, matrix).flatten();
    return model;
}

}  // namespace

TEST_F(ScratchResources, ModelFilesAnswerEachFrameInItsOwnRow)
{
    // The row counts 1000 and 1500 match the chunk sizes of the cases below. The beat model splits
    // its two columns into two named outputs, which runChunked puts side by side again.
    passThrough(1000, 8, 5).output("act", 0, 5, 3).write(dir / "models" / "DrumHits.rsnn");
    passThrough(1500, 8, 2).output("beat", 0, 1, 2).output("downbeat", 1, 1, 2).write(dir / "models" / "Beats.rsnn");

    struct Case { const char* meaning; std::string model; std::optional<std::string> output; int64_t frames; int chunk; int border; int outDim; };
    const std::vector<Case> cases = {
        {"hit model, two windows", "DrumHits", "act", 801, 1000, 100, 5},
        {"beat model, three windows", "Beats", std::nullopt, 2977, 1500, 6, 2},
    };
    for (const auto& c : cases) {
        // Frame numbers stay below 10000, so a value identifies both its feature and its frame,
        // and the largest are still exact as floats.
        std::vector<float> input(size_t(c.frames) * 8);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = float(i % 8) * 10000.0f + float(i / 8);  // feature k of frame s: 10000 k + s
        const auto result = runChunked(loadPackagedModel, c.model, c.output, input, c.frames, 8, c.chunk, c.border, c.outDim);
        ASSERT_EQ(result.size(), size_t(c.frames * c.outDim)) << c.meaning;
        for (int64_t s = 0; s < c.frames; ++s)
            for (int k = 0; k < c.outDim; ++k)
                ASSERT_FLOAT_EQ(result[size_t(s * c.outDim + k)], float(k) * 10000.0f + float(s))
                    << c.meaning << ", frame " << s << ", output " << k;
    }
}
