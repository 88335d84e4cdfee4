#pragma once
// Recorders on the real mixdown for the end-to-end takes on a private PulseAudio daemon: the real
// computer-audio tap with the fake capture side (no devices), or with any capture side (the
// program's own, QtCaptureBackend, for a microphone take).
#include "Recorder/DemoRecorder.h"
#include "RecorderFakes.h"

#include <QDateTime>

#include <filesystem>
#include <memory>

// Saves into `folder`/takes and keeps its recordings in `folder`.
inline DemoRecorder::Parts realMixParts(const std::filesystem::path& folder, std::unique_ptr<CaptureBackend> capture,
                                        std::unique_ptr<ComputerAudioSource> tap)
{
    DemoRecorder::Parts parts;
    parts.capture = std::move(capture);
    parts.computerAudio = std::move(tap);
    parts.allowed = [](DemoRecorder::Permission) { return true; };
    parts.mix = [takes = folder / "takes"](const TakeMixdown::Inputs& inputs) {
        return TakeMixdown::mixdown(inputs, takes, QDateTime::currentDateTime());
    };
    parts.scratchFolder = folder;
    return parts;
}

inline DemoRecorder::Parts realTapParts(const std::filesystem::path& folder, std::unique_ptr<ComputerAudioSource> tap)
{
    return realMixParts(folder, std::make_unique<FakeCapture>(), std::move(tap));
}

// A take whose kit sound is a microphone, with the song's drumless stem behind it.
inline TakeContext microphoneTake(const char* title, const std::filesystem::path& drumless)
{
    TakeContext ctx;
    ctx.title = title;
    ctx.drumlessURL = drumless;
    ctx.video = false;
    ctx.systemAudio = false;
    return ctx;
}

inline TakeContext computerAudioTake(const char* title)
{
    TakeContext ctx;
    ctx.title = title;
    ctx.video = false;
    ctx.systemAudio = true;
    return ctx;
}

