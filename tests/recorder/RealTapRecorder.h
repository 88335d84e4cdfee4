#pragma once
// A recorder on the real computer-audio tap and the real mixdown, for the end-to-end takes on a
// private PulseAudio daemon; its capture side is the fake, with no devices.
#include "Audio/Recorder/DemoRecorder.h"
#include "RecorderFakes.h"

#include <QDateTime>

#include <filesystem>
#include <memory>

// Saves into `folder`/takes and keeps its recordings in `folder`.
inline DemoRecorder::Parts realTapParts(const std::filesystem::path& folder, std::unique_ptr<ComputerAudioSource> tap)
{
    DemoRecorder::Parts parts;
    parts.capture = std::make_unique<FakeCapture>();
    parts.computerAudio = std::move(tap);
    parts.allowed = [](DemoRecorder::Permission) { return true; };
    parts.mix = [takes = folder / "takes"](const TakeMixdown::Inputs& inputs) {
        return TakeMixdown::mixdown(inputs, takes, QDateTime::currentDateTime());
    };
    parts.scratchFolder = folder;
    return parts;
}

inline TakeContext computerAudioTake(const char* title)
{
    TakeContext ctx;
    ctx.title = title;
    ctx.video = false;
    ctx.systemAudio = true;
    return ctx;
}

