#pragma once
// For the studio, demo-cam panel and demo settings tests: a counting Workspace (no window opens)
// and the model's recorder replaced by one on the recorder tests' fakes (tests/recorder), so a
// test can list devices, start the session and run takes without hardware.
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Recorder/DemoRecorder.h"
#include "RecorderFakes.h"
#include "Screens/Common/Workspace.h"

#include <QDateTime>

#include <filesystem>
#include <vector>

// Replaces Workspace::shared() for the life of the object; records every request.
class CountingWorkspace {
public:
    std::vector<std::filesystem::path> opened, revealed, trashed;

    CountingWorkspace() : saved_(Workspace::shared())
    {
        Workspace& shared = Workspace::shared();
        shared.open = [this](const std::filesystem::path& p) { opened.push_back(p); };
        shared.reveal = [this](const std::filesystem::path& p) { revealed.push_back(p); };
        shared.moveToTrash = [this](const std::filesystem::path& p) {
            trashed.push_back(p);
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

    // `recorder`'s capture session running with `camera` as the only camera, as DEMO CAM starts it
    // (computer audio, video on).
    void startCameraSession(DemoRecorder& recorder, const CaptureDevice& camera = {"c1", "Cam"})
    {
        capture->cameraList = {camera};
        recorder.start("", "system", true);
        capture->answerStart(true);
    }
};

// A recorder on fakes for `app`; its takes are mixed into the real takes folder.
inline FakeRecorderParts installFakeRecorder(AppModel& app)
{
    DemoRecorder::Parts parts;
    auto capture = std::make_unique<FakeCapture>();
    auto tap = std::make_unique<FakeTap>();
    FakeRecorderParts fakes{capture.get(), tap.get()};
    parts.capture = std::move(capture);
    parts.computerAudio = std::move(tap);
    parts.allowed = [](DemoRecorder::Permission) { return true; };
    parts.mix = [](const TakeMixdown::Inputs& inputs) {
        return TakeMixdown::mixdown(inputs, LibraryPaths::takesDir(), QDateTime::currentDateTime());
    };
    parts.scratchFolder = LibraryPaths::supportDir();
    app.setRecorder(std::make_unique<DemoRecorder>(std::move(parts)));
    return fakes;
}
