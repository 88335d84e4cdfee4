// One song through the real separation wrapper and engine, with a generated weights file placed
// in "Models" by hand (no digest configured, so it is used as it is).
#include "ModelTestSupport.h"

#include "Audio/AudioIO.h"
#include "Audio/Resources.h"
#include "tests/engine/support/weights_writer.h"

namespace {

class EndToEnd : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        writeWav(sources() / "Short Song.wav", 1.5, "Short Song", "Test Band");
        model = std::make_unique<AppModel>();
        model->downloader().setConfig(noDownload());
    }
    void TearDown() override
    {
        model.reset();
        LibraryFixture::TearDown();
    }
    // Imports the song, queues it and waits for the worker to finish with it.
    Track process()
    {
        const QUuid id = *model->importAudio(sources() / "Short Song.wav");
        model->enqueueProcessing(*model->track(id));
        EXPECT_TRUE(waitUntil([&] { return !model->workerRunning(); }, 600000));
        return *model->track(id);
    }
    std::unique_ptr<AppModel> model;
};

}  // namespace

TEST_F(EndToEnd, AFailingRunLeavesTheTrackUnprocessedWithItsText)
{
    writeText(LibraryPaths::weightsFile(), "these are not weights");
    testing::internal::CaptureStdout();
    const Track t = process();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Rimshade: processing failed — native(", 0), 0u) << out;
    EXPECT_EQ(t.state, Track::State::unprocessed);
    EXPECT_EQ(t.processingProgress, 0);
    EXPECT_TRUE(t.statusMessage.startsWith("Separation failed")) << t.statusMessage.toStdString();
    EXPECT_EQ(t.statusLabel(), "FAILED · RETRY");
    auto stored = LibraryJson::decodeTracks(QByteArray::fromStdString(readText(library() / "library.json")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->front().state, Track::State::unprocessed) << "a failed run is not saved";
}
