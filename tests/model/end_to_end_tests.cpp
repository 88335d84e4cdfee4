// One song through the real separation wrapper and engine, with a generated weights file placed
// in "Models" by hand (no digest configured, so it is used as it is).
#include "ModelTestSupport.h"

#include "Audio/AudioIO.h"
#include "Design/Resources.h"
#include "tests/engine/support/weights_writer.h"

namespace {

// Takes a generated song from import through the processing queue to its stored results, once with
// unusable weights and once with weights the engine accepts. SetUp writes the song and builds the
// model, the test places the weights file, and process() imports, enqueues and waits. The weights
// must therefore be in place before process() is called. Results are checked both in the returned
// track and in the files on disk.
class EndToEnd : public LibraryFixture {
protected:
    // The base SetUp comes first because it prepares the private folders that the song and the
    // model use.
    void SetUp() override
    {
        LibraryFixture::SetUp();
        writeWav(sources() / "Short Song.wav", 1.5, "Short Song", "Test Band");
        model = std::make_unique<AppModel>();
        model->downloader().setConfig(noDownload());
    }
    void TearDown() override
    {
        // The model goes before the base class tears down the folder and environment it works in.
        model.reset();
        LibraryFixture::TearDown();
    }
    // Imports the song, queues it and waits for the worker to finish with it.
    Track process()
    {
        const QUuid id = *importNow(*model, sources() / "Short Song.wav");
        model->enqueueProcessing(*model->track(id));
        // The long limit is for the real separation, which takes far more time than the fake
        // steps.
        EXPECT_TRUE(waitUntil([&] { return !model->workerRunning(); }, std::chrono::minutes(10)));
        return *model->track(id);
    }
    std::unique_ptr<AppModel> model;
};

}  // namespace

// With no digest configured, the text file is not rejected early but reaches the engine, which
// refuses it. The track must end with progress 0 and a message, while library.json still holds it
// as unprocessed from the import.
TEST_F(EndToEnd, AFailingRunLeavesTheTrackUnprocessedWithItsText)
{
    writeText(LibraryPaths::weightsFile(), "these are not weights");
    testing::internal::CaptureStdout();
    const Track t = process();
    const std::string out = testing::internal::GetCapturedStdout();
    // The engine prints its own progress lines; ours is the one failure line.
    EXPECT_NE(out.find("\nRimshade: processing failed — native(3)\n"), std::string::npos) << out;
    EXPECT_EQ(t.state, Track::State::unprocessed);
    EXPECT_EQ(t.processingProgress, 0);
    EXPECT_TRUE(t.statusMessage.startsWith("Separation failed")) << t.statusMessage.toStdString();
    EXPECT_EQ(t.statusLabel(), "FAILED · RETRY");
    auto stored = LibraryJson::decodeTracks(QByteArray::fromStdString(readText(library() / "library.json")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->front().state, Track::State::unprocessed) << "a failed run is not saved";
}

TEST_F(EndToEnd, ASongBecomesReadyWithStemsNotesAndBeats)
{
    fs::create_directories(LibraryPaths::modelsDir());
    rimshade::testing::writeTestWeights(LibraryPaths::weightsFile().string(), 4, 7);
    // Transcription needs the packaged drum models; without them a fake stands in.
    ProcessingSteps steps = ProcessingSteps::standard();
    // Transcription needs both models, so one missing is enough to replace that step. Separation
    // stays real either way.
    if (!Resources::modelFile("DrumHits") || !Resources::modelFile("Beats"))
        steps.transcribe = fakeSteps(12).transcribe;
    model->setProcessingSteps(steps);
    std::vector<double> progress;
    QObject::connect(model.get(), &AppModel::realTracksChanged, [&] {
        const Track& t = model->realTracks().front();
        // Progress is noted only during stage 1 and only when it differs from the last value,
        // since the signal also fires for other changes: 0.2, 0.2, 0.5 is kept as 0.2, 0.5. A step
        // backwards is still noted, so the sorted check below can catch it.
        if (t.state == Track::State::processing && t.stageIndex == 1
            && (progress.empty() || progress.back() != t.processingProgress))
            progress.push_back(t.processingProgress);
    });

    const Track t = process();
    ASSERT_EQ(t.state, Track::State::ready) << t.statusMessage.toStdString();
    EXPECT_EQ(t.title, "Short Song");
    EXPECT_EQ(t.artist, "Test Band");
    EXPECT_EQ(t.stageIndex, 4);
    EXPECT_TRUE(t.bpm);
    EXPECT_TRUE(t.difficulty);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "reports applied in order";
    EXPECT_GT(progress.size(), 1u);

    // Both stems must have exactly as many frames as the song, so that they stay in time with it
    // to the end.
    const int64_t songFrames = AudioIO::decodeInterleaved(sources() / "Short Song.wav").frames;
    for (const auto& stem : {t.drumsFileName, t.drumlessFileName}) {
        ASSERT_TRUE(stem);
        EXPECT_EQ(AudioIO::decodeInterleaved(library() / "Stems" / stem->toStdString()).frames, songFrames);
    }
    EXPECT_EQ(LibraryJson::decodeNotes(QByteArray::fromStdString(readText(library() / "Stems" / t.notesFileName->toStdString())))
                  ->size(),
              model->notes(t).size());
    EXPECT_TRUE(LibraryJson::decodeBeats(QByteArray::fromStdString(readText(AppModel::beatsURL(t.id)))));
    auto stored = LibraryJson::decodeTracks(QByteArray::fromStdString(readText(library() / "library.json")));
    ASSERT_TRUE(stored);
    // The finished track has stage 4 in memory but reads back as 1, so that field is adjusted and
    // the rest can be compared as a whole.
    Track expected = t;
    expected.stageIndex = 1;  // not stored
    EXPECT_EQ(stored->front(), expected);
}
