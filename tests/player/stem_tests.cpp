// The stems as the player reads them: what happens to a file on disk after loading never reaches
// the audio thread, and files that are not regular ones are refused without waiting on them.
#include "EngineRig.h"
#include "FifoRelease.h"
#include "Player/StemAudio.h"
#include "Player/StemMixer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

constexpr int64_t blockFrames = 1024;

// Plays the stem through the mixer to its end; the frames rendered while it played.
std::vector<int16_t> playToEnd(const std::shared_ptr<const Stem>& drumless,
                               const std::function<void()>& afterFirstBlock = {})
{
    StemPair pair{drumless, drumless};
    StemMixer mixer;
    mixer.setStems(&pair);
    mixer.play(0, 0);
    std::vector<int16_t> heard;
    std::vector<int16_t> block(2 * blockFrames);
    for (int guard = 0; guard < 100000; ++guard) {
        const int64_t before = mixer.cursor();
        mixer.render(block.data(), blockFrames);
        heard.insert(heard.end(), block.begin(), block.begin() + 2 * (mixer.cursor() - before));
        if (guard == 0 && afterFirstBlock)
            afterFirstBlock();
        if (!mixer.isPlaying())
            break;
    }
    EXPECT_EQ(mixer.at(mixer.written()).kind, StemMixer::Kind::ended);
    return heard;
}

std::vector<int16_t> samplesOf(const Stem& stem) { return {stem.samples, stem.samples + 2 * stem.frames}; }

void cutTo(const std::filesystem::path& file, off_t bytes) { ASSERT_EQ(::truncate(file.c_str(), bytes), 0); }

}  // namespace

// Another program shortens or replaces the stem while it plays (a sync client, a restore): the
// song plays on from what was loaded and ends where it ended when it was loaded.
TEST(StemAudio, AFileChangedOnDiskAfterLoadingDoesNotReachThePlayer)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
    };
    const std::vector<Case> cases{
        {"cut to its header", [](const auto& file) { cutTo(file, 44); }},
        {"cut to nothing", [](const auto& file) { cutTo(file, 0); }},
        {"replaced in place by a shorter stem", [](const auto& file) { writeStem(file.parent_path() / "short.wav", 0.1);
             std::filesystem::copy_file(file.parent_path() / "short.wav", file,
                                        std::filesystem::copy_options::overwrite_existing); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const auto file = folder / "drumless.wav";
        writeStem(file, 2.0);
        const auto stem = Stem::open(file);
        ASSERT_TRUE(stem);
        const std::vector<int16_t> loaded = samplesOf(*stem);
        ASSERT_EQ(stem->frames, 2 * AudioIO::sampleRateHz);
        const auto decoded = AudioIO::decodeInterleaved(file).samples;
        ASSERT_TRUE(std::equal(loaded.begin(), loaded.end(), decoded.begin(), decoded.end(),
                               [](int16_t a, float b) { return a == AudioIO::toPcm16(b); }))
            << "the samples as the file holds them";

        const std::vector<int16_t> heard = playToEnd(stem, [&] { c.change(file); });
        EXPECT_TRUE(heard == loaded);
    }
}

// A stem cut short before loading (a copy that stopped, a header never patched) plays the whole
// frames it holds and ends there.
TEST(StemAudio, AStemCutShortPlaysWhatItHoldsAndEnds)
{
    struct Case {
        const char* what;
        off_t keepBytes;
        int64_t frames;
    };
    const std::vector<Case> cases{
        {"cut after 1000 frames", 44 + 4 * 1000, 1000},
        {"cut inside a frame", 44 + 4 * 1000 + 3, 1000},
        {"only the header", 44, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const auto file = folder / "drums.wav";
        writeStem(file, 1.0);
        cutTo(file, c.keepBytes);
        const auto stem = Stem::open(file);
        ASSERT_TRUE(stem);
        EXPECT_EQ(stem->frames, c.frames);
        EXPECT_EQ(int64_t(playToEnd(stem).size()), 2 * c.frames);
    }
}

// A stem name that leads to something other than a regular file is no stem, and opening it
// never waits: a FIFO would block the window's thread until some writer came.
TEST(StemAudio, OnlyRegularFilesAreOpenedAndNothingWaits)
{
    ScratchFolder folder;
    writeStem(folder / "real.wav", 0.5);
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder / "fifo.wav", folder / "link-to-fifo.wav");
    std::filesystem::create_symlink(folder / "real.wav", folder / "link-to-real.wav");
    std::filesystem::create_directory(folder / "folder.wav");
    struct Case {
        const char* name;
        bool opens;
    };
    const std::vector<Case> cases{
        {"real.wav", true}, {"link-to-real.wav", true}, {"fifo.wav", false},
        {"link-to-fifo.wav", false}, {"folder.wav", false}, {"missing.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        const auto fifo = folder / "fifo.wav";
        const bool opened = callReleasingFifo(fifo, [&] { return Stem::open(file) != nullptr; });
        EXPECT_EQ(opened, c.opens);
    }
}
