#pragma once
// For the studio, demo-cam panel and demo settings tests: a counting Workspace (no window opens)
// and the model's recorder replaced by one on the recorder tests' fakes (tests/recorder), so a
// test can list devices, start the session and run takes without hardware.
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Recorder/DemoRecorder.h"
#include "RecorderFakes.h"
#include "Screens/Common/Workspace.h"

#include "EventLoopWait.h"

#include <QDateTime>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

// Replaces Workspace::shared() for the life of the object; records every request. Opening,
// showing and trashing work unless a test says they do not.
class CountingWorkspace {
public:
    std::vector<std::filesystem::path> opened, revealed, trashed;
    bool opens = true;
    bool reveals = true;
    bool trashes = true;

    CountingWorkspace() : saved_(Workspace::shared())
    {
        Workspace& shared = Workspace::shared();
        shared.open = [this](const std::filesystem::path& p) {
            opened.push_back(p);
            return opens;
        };
        shared.reveal = [this](const std::filesystem::path& p) {
            revealed.push_back(p);
            return reveals;
        };
        shared.moveToTrash = [this](const std::filesystem::path& p) {
            trashed.push_back(p);
            if (!trashes)
                return false;
            std::error_code error;
            return std::filesystem::remove(p, error);
        };
    }
    ~CountingWorkspace() { Workspace::shared() = saved_; }

private:
    Workspace saved_;
};

struct FakeRecorderParts {
    FakeCapture* capture = nullptr;
    FakeTap* tap = nullptr;

    // A take of the computer's audio on the fake tap, from start to its saved or failed end.
    void recordComputerAudioTake(DemoRecorder& recorder, const QString& title)
    {
        tap->firstHost = 1.0;
        tap->writeFile = [](const std::filesystem::path& file) { std::ofstream(file) << "audio"; };
        recorder.start("", "system", false);
        TakeContext context;
        context.title = title;
        context.video = false;
        context.systemAudio = true;
        recorder.startTake(context);
        recorder.stopTake();
        waitUntil([&] { return !recorder.status().isEmpty() && recorder.status() != DemoRecorder::mixingText(); });
    }

    // `recorder`'s capture session running with `camera` as the only camera, as DEMO CAM starts it
    // (computer audio, video on).
    void startCameraSession(DemoRecorder& recorder, const CaptureDevice& camera = {"c1", "Cam"})
    {
        capture->cameraList = {camera};
        recorder.start("", "system", true);
        capture->answerStart(true);
    }
};

using TakeMix = std::function<std::filesystem::path(const TakeMixdown::Inputs&)>;

// The real mixdown into the takes folder.
inline std::filesystem::path mixIntoTakesFolder(const TakeMixdown::Inputs& inputs)
{
    return TakeMixdown::mixdown(inputs, LibraryPaths::takesDir(), QDateTime::currentDateTime());
}

// A stand-in mix that saves a small file named after the song into the takes folder: for tests
// of what the screens say after a saved take, not of the take itself.
inline std::filesystem::path saveNamedAfterTheSong(const TakeMixdown::Inputs& inputs)
{
    const std::filesystem::path take = LibraryPaths::takesDir() / (inputs.context.title.toStdString() + ".m4a");
    std::filesystem::create_directories(take.parent_path());
    std::ofstream(take) << "take";
    return take;
}

// A recorder on fakes for `app`; `mix` saves its takes (by default the real mixdown).
inline FakeRecorderParts installFakeRecorder(AppModel& app, TakeMix mix = mixIntoTakesFolder)
{
    DemoRecorder::Parts parts;
    auto capture = std::make_unique<FakeCapture>();
    auto tap = std::make_unique<FakeTap>();
    FakeRecorderParts fakes{capture.get(), tap.get()};
    parts.capture = std::move(capture);
    parts.computerAudio = std::move(tap);
    parts.allowed = [](DemoRecorder::Permission) { return true; };
    parts.mix = std::move(mix);
    parts.scratchFolder = LibraryPaths::supportDir();
    app.setRecorder(std::make_unique<DemoRecorder>(std::move(parts)));
    return fakes;
}
