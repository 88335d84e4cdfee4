// Transcription as the application runs it: a song file and the model files of the resources folder.
#include "Audio/AudioIO.h"
#include "Audio/DrumTranscriber.h"
#include "Audio/Resources.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace DrumTranscriber;

namespace {

// A resources folder without models, and a scratch folder for song files.
class WithoutModels : public testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("rimshade-transcriber-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "models");
        Resources::overrideDirectoryForTesting(dir);
    }
    void TearDown() override
    {
        Resources::overrideDirectoryForTesting({});
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(WithoutModels, MissingModelIsReportedEvenForAnEmptySong)
{
    for (const std::string name : {"DrumHits", "Beats"}) {
        try {
            runChunked(loadPackagedModel, name, std::nullopt, {}, 0, 513, 1500, 6, 2);
            ADD_FAILURE() << name << ": no error";
        } catch (const MissingModel& error) {
            EXPECT_EQ(error.name(), name);
            EXPECT_EQ(std::string(error.what()), "The " + name + " model is missing from the app.");
            EXPECT_EQ(error.textForm(), "MissingModel(name: \"" + name + "\")");
        }
    }
}

TEST_F(WithoutModels, SongFileDecodesBeforeTheModelsAreLookedUp)
{
    const auto song = dir / "song.wav";
    const std::vector<float> second(2 * 44100, 0.1f);
    AudioIO::writeWAV(second.data(), 44100, song);
    try {
        transcribe(song);
        ADD_FAILURE() << "no error";
    } catch (const MissingModel& error) {
        EXPECT_EQ(error.name(), "DrumHits") << "hits are found first";
    }

    const auto notAudio = dir / "notes.txt";
    std::ofstream(notAudio) << "not a song";
    EXPECT_THROW(transcribe(notAudio), SeparationError) << "the decoder's error, unchanged";
    EXPECT_THROW(transcribe(dir / "absent.wav"), AudioFileError);
}
