#pragma once
// The player's side of demo takes: the take toggle (REC, and play/pause while a take records),
// the context a take is recorded with, and the callback that starts playback once the recording
// has really begun. The song-start hand-off is the engine's onAudioStart → noteSongStart.
//
// Main thread only. It reaches the engine only through `Engine` (PlayerEngine in the player
// screen, a fake in tests). The start-playback callback stays stored in the recorder after a
// take; detach() (the screen goes away) makes it reach nothing, so a recording that begins after
// the screen has gone starts no playback.
#include "Model/Track.h"
#include "Recorder/TakeContext.h"

#include <QDateTime>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class DemoRecorder;

class TakeController {
public:
    struct Engine {
        std::function<bool()> playing;
        std::function<bool()> drumsOn;
        std::function<void()> pause;
        std::function<void()> togglePlayback;
    };

    TakeController(DemoRecorder& recorder, Engine engine);
    ~TakeController();
    TakeController(const TakeController&) = delete;
    TakeController& operator=(const TakeController&) = delete;

    // Starts or stops a take of `track`, whose drumless stem is `drumless` (none: no take).
    void toggle(const std::optional<Track>& track, const std::optional<std::filesystem::path>& drumless);
    // The screen goes away: the stored start-playback callback no longer reaches the engine.
    void detach();

    // The take's context from the stored demo settings, read now, and the engine's drums switch.
    static TakeContext context(const Track& track, const std::filesystem::path& drumless, bool drumsOn);

    // ---- the REC button
    enum class Look { idle, recording };  // the button's colours: idle, or a take asked for
    static Look look(bool recording) { return recording ? Look::recording : Look::idle; }
    // "REC", "STARTING…" (a take asked for, its recording not begun) or "STOP · 1:00".
    static QString recText(bool recording, const std::optional<QDateTime>& startedAt, const QDateTime& now);
    static QString helpText(bool running);

private:
    DemoRecorder& recorder_;
    Engine engine_;
    std::shared_ptr<bool> attached_ = std::make_shared<bool>(true);
};
