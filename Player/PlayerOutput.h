#pragma once
// What the playback engine needs of the sound output: one stream that plays a song's two stems
// locked together, and tells which stem frame is being heard.
//
// SinkOutput is the real one (a PulseAudio stream through QAudioSink); tests use a fake on their
// manual clock. Main thread only: every call returns at once and never waits for the sound.
#include "Player/StemAudio.h"

#include <cstdint>
#include <memory>
#include <optional>

class PlayerOutput {
public:
    enum class State {
        idle,     // stands (paused, stopped, not started yet)
        playing,  // a started song sounds, or is about to
        ended,    // the last drumless frame has been heard
        failed,   // the stream broke or refused the start; the next start reopens it
    };
    struct Heard {
        int64_t stemFrame = 0;  // the stem frame being heard (the last one heard after a failure)
        State state = State::idle;
    };

    virtual ~PlayerOutput() = default;

    // The stems of the next song; stands at frame 0. The first call opens the stream, which then
    // stays open for every later song, start, pause and seek.
    virtual void setStems(std::shared_ptr<const StemPair> stems) = 0;
    // Plays from `stemFrame`, at the first frame not yet handed to the stream and at least the
    // start lead after the one heard now; gives the host-clock time (seconds) at which that
    // frame will sound, or none when the stream refused.
    virtual std::optional<double> start(int64_t stemFrame) = 0;
    // Silence from the next block; what is in the stream's buffer still sounds.
    virtual void pause() = 0;
    // While playing, the next block goes on from `stemFrame`; otherwise a later start will.
    virtual void seek(int64_t stemFrame) = 0;
    // The drums are mixed in (gain 1) or out (gain 0) from the next block.
    virtual void setDrumsOn(bool on) = 0;
    virtual Heard heard() const = 0;

    // Seconds between "start" and the first frame that may sound.
    static constexpr double startLeadSeconds = 0.04;
};
