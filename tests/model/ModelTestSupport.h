#pragma once
// Shared fixture of the application-model tests: a private library folder and HOME, a Qt event
// loop, small generated audio files and fake processing steps.
//
// Built as the library rimshade_model_test_support, which the screen tests link too. SetUp makes a
// QCoreApplication only when the program has no application object yet: a test program that needs
// widgets makes its QApplication before the first SetUp (tests/screens does).
#include "Model/AppModel.h"
#include "EventLoopWait.h"
#include "Model/LibraryPaths.h"
#include "SmallFilesystem.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path library() const { return LibraryPaths::supportDir(); }
    // A folder outside the library for source files.
    fs::path sources() const { return root_ / "sources"; }

    static void writeText(const fs::path& file, const std::string& text);
    static std::string readText(const fs::path& file);
    // A stereo 16-bit WAV of `seconds` of a quiet tone, with optional INFO title and artist tags.
    static void writeWav(const fs::path& file, double seconds, const std::string& title = {},
                         const std::string& artist = {});

    // Imports `source` and waits for its track: its id, none when the copy failed.
    static std::optional<QUuid> importNow(AppModel& model, const fs::path& source);

    // A weights file placed by hand; with no digest configured it is used as it is.
    static void placeWeights();
    static ModelDownloader::Config noDownload();

    // Fake steps: the separator writes two small stems and reports progress, the transcriber
    // gives `noteCount` notes at 120 bpm.
    static ProcessingSteps fakeSteps(size_t noteCount = 8);

    fs::path root_;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
};
