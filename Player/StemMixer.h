#pragma once
// Sums the two stems into the output stream: drumless + g × drums from one frame cursor, so the
// stems can never drift apart, whatever starts, seeks or switches the drums. g is 0 or 1 and
// changes only between blocks, at a frame boundary; sums beyond 16 bits saturate, and a drums
// stem shorter than the drumless one ends in silence.
//
// The mixer also logs which stem frame each start and seek put at which stream frame, so the
// frame the listener hears now (the stream's processed time) maps back to a stem frame.
//
// Audio thread only (SinkOutput's feed); tests drive it directly. It never allocates, locks or
// logs while rendering: the log is a fixed ring.
#include "Player/StemAudio.h"

#include <array>
#include <cstdint>

class StemMixer {
public:
    enum class Kind : uint8_t { held, playing, ended };
    // From stream frame `streamFrame` on, stem frame `stemFrame` sounds and the stems advance
    // with the stream (playing), or the stems stand at `stemFrame` in silence (held, ended).
    struct Mark {
        int64_t streamFrame = 0;
        int64_t stemFrame = 0;
        Kind kind = Kind::held;
    };

    // The stems of the next block on; holds at frame 0. `stems` must outlive its use here.
    void setStems(const StemPair* stems);
    // Plays from `stemFrame` so that it sounds at stream frame `atStreamFrame`. A frame already
    // handed over cannot be taken back: a start scheduled before the next frame to render plays
    // on from the stem frame that keeps the schedule (the first few frames are skipped).
    void play(int64_t stemFrame, int64_t atStreamFrame);
    // Silence from the next block on, standing where the stems stopped.
    void hold();
    // The next block goes on from `stemFrame` (playing) or will start there (held).
    void seek(int64_t stemFrame);
    void setDrumsOn(bool on) { drumsOn_ = on; }
    // A new stream counts its frames from 0 again; the stems hold where they were.
    void restartStream();

    // Renders the next `frames` stereo frames into `out` (2 × frames samples).
    void render(int16_t* out, int64_t frames);

    int64_t written() const { return written_; }   // stream frames handed over so far
    int64_t cursor() const { return cursor_; }     // next stem frame to render
    bool isPlaying() const { return kind_ == Kind::playing; }
    bool isStarting() const { return scheduled_; }  // a start waits for its stream frame
    // The stream frame from which the last start or seek sounds.
    int64_t jumpSoundsAt() const { return scheduled_ ? startAt_ : written_; }
    // What sounds at stream frame `heardStreamFrame`: its stem frame (clamped to the drumless
    // stem) and whether the stems play there, stand, or have ended.
    Mark at(int64_t heardStreamFrame) const;

private:
    void log(Mark mark);
    int64_t drumlessFrames() const;
    void mix(int16_t* out, int64_t frames);

    const StemPair* stems_ = nullptr;
    int64_t written_ = 0;
    int64_t cursor_ = 0;
    int64_t startAt_ = 0;  // stream frame a scheduled play begins at
    Kind kind_ = Kind::held;
    bool scheduled_ = false;
    bool drumsOn_ = false;

    static constexpr int logSize = 64;
    std::array<Mark, logSize> log_{};
    int64_t logCount_ = 0;
};
