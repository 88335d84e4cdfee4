// Long imports: a folder of many songs does not rewrite the library file after every song, keeps
// what was imported when the window closes mid-way, and never keeps the process alive at quit.
#include "ModelTestSupport.h"

#include <QProcess>

#include <atomic>
#include <memory>
#include <thread>

namespace {

class ImportBatch : public LibraryFixture {
protected:
    static size_t storedTracks()
    {
        const auto tracks = LibraryJson::decodeTracks(QByteArray::fromStdString(readText(LibraryPaths::libraryFile())));
        return tracks ? tracks->size() : 0;
    }
};

// A tag read that waits at one song until the test lets it go; shared with the import thread,
// which may still be inside it when the test ends.
struct Gate {
    std::atomic<int> reads = 0;
    std::atomic<bool> open = false;
};

ImportQueue::TagReader readerHeldAt(std::shared_ptr<Gate> gate, int heldRead)
{
    return [gate, heldRead](const fs::path& song) {
        if (++gate->reads == heldRead)
            while (!gate->open)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return readAudioMetadata(song);
    };
}

}  // namespace

TEST_F(ImportBatch, AFolderOfManySongsIsSavedInBatches)
{
    const fs::path folder = sources() / "many";
    constexpr size_t songs = 30;
    for (size_t i = 0; i < songs; ++i)
        writeWav(folder / ("song " + std::to_string(i) + ".wav"), 0.01);
    AppModel model;
    // What the library file held when each song's tags were read.
    auto seen = std::make_shared<std::vector<size_t>>();
    model.setTagReader([seen](const fs::path& song) {
        seen->push_back(storedTracks());
        return readAudioMetadata(song);
    });
    bool finished = false;
    model.importFolder(folder, false, [&] {
        finished = true;
        EXPECT_EQ(storedTracks(), songs) << "the folder's end finds every song saved";
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    std::vector<size_t> versions = *seen;
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    EXPECT_LE(versions.size(), songs / 3) << "library versions seen during the import: " << versions.size();
}

TEST_F(ImportBatch, ClosingMidImportKeepsWhatWasImported)
{
    const fs::path folder = sources() / "album";
    for (int i = 1; i <= 6; ++i)
        writeWav(folder / ("0" + std::to_string(i) + ".wav"), 0.01);
    auto gate = std::make_shared<Gate>();
    {
        AppModel model;
        model.setTagReader(readerHeldAt(gate, 5));
        model.importFolder(folder, false);
        ASSERT_TRUE(waitUntil([&] { return gate->reads == 5; }));
        spin(std::chrono::milliseconds(50));
        ASSERT_EQ(model.realTracks().size(), 4u);
    }
    gate->open = true;
    EXPECT_EQ(storedTracks(), 4u);
    AppModel reopened;
    EXPECT_EQ(reopened.realTracks().size(), 4u);
}

// The process must end soon after its window closes even when an import is stuck in the file
// system (a dead network mount). The test runs this program again as such a process: it closes
// its model while the import is stuck and then ends as the application does, its application
// object last. Skipped when not started that way.
TEST(ImportAtQuitChild, ClosesWhileStuck)
{
    const char* stuck = std::getenv("RIMSHADE_TEST_STUCK_IN");
    if (!stuck)
        GTEST_SKIP() << "run by ImportBatch.TheProcessEndsWhileAnImportIsStuck";
    static int argc = 1;
    static char name[] = "import_at_quit";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto hangs = [entered] {
        *entered = true;
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    const fs::path song = LibraryPaths::fromQString(qEnvironmentVariable("RIMSHADE_TEST_SONG"));
    if (std::string(stuck) == "walk") {
        ImportQueue queue(
            [hangs](const fs::path&, const std::atomic<bool>&) -> std::vector<fs::path> {
                hangs();
                return {};
            },
            [](const ImportQueue::Copy&) { return std::nullopt; });
        queue.addFolder(song.parent_path(), true, {});
        ASSERT_TRUE(waitUntil([&] { return entered->load(); }));
    } else {
        AppModel model;
        model.setTagReader([hangs](const fs::path&) -> AudioMetadata {
            hangs();
            return {};
        });
        model.importAudio(song);
        ASSERT_TRUE(waitUntil([&] { return entered->load(); }));
    }
}

TEST_F(ImportBatch, TheProcessEndsWhileAnImportIsStuck)
{
    writeWav(sources() / "song.wav", 0.1);
    for (const char* stuck : {"walk", "tag read"}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RIMSHADE_TEST_STUCK_IN", stuck);
        environment.insert("RIMSHADE_TEST_SONG", LibraryPaths::toQString(sources() / "song.wav"));
        child.setProcessEnvironment(environment);  // with this library folder and home
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(LibraryPaths::toQString(fs::read_symlink("/proc/self/exe")),
                    {"--gtest_filter=ImportAtQuitChild.ClosesWhileStuck"});
        // Only a process that never ends reaches this guard.
        const bool ended = child.waitForFinished(60'000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const std::string out = child.readAllStandardOutput().toStdString();
        EXPECT_TRUE(ended) << "stuck in the " << stuck << ": the process outlived its window\n" << out;
        EXPECT_EQ(child.exitCode(), 0) << stuck << ":\n" << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << stuck << ":\n" << out;
    }
}
