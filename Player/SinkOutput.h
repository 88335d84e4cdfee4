#pragma once
// The player's sound: one PulseAudio stream (QAudioSink, 16-bit stereo at 44.1 kHz, push mode)
// on a thread of its own, fed by a StemMixer.
//
// Why push mode and one stream that stays open: Qt's pull mode on PulseAudio hands over only
// whole 20 ms periods, so a short buffer never started, and a new stream can sit unread for up to
// two seconds (a restarted one every time). So the stream opens with the first song, is fed
// silence while nothing plays, and start, pause, seek and a new song are commands to the mixer;
// only a failed stream is opened again, at the next start.
//
// The main thread (PlayerEngine) calls the PlayerOutput operations; they post a command to a
// lock-free queue and return (a command that finds the queue full is dropped). The audio
// thread's feed timer drains the queue, writes exactly bytesFree() of mixed frames, and publishes
// the heard stem frame, its steady_clock stamp and the state through a sequence lock, which the
// main thread reads without ever waiting.
#include "Player/PlayerOutput.h"

#include <memory>
#include <vector>

class QThread;

class SinkOutput final : public PlayerOutput {
public:
    SinkOutput();
    // Closes the stream and ends the audio thread, waiting for it at most closeWaitMilliseconds:
    // a sound server that hangs rather than dies keeps the close waiting for its answer, and
    // leaving the player or quitting must not hang with it. That thread then ends on its own,
    // when the server answers or goes.
    ~SinkOutput() override;
    static constexpr int closeWaitMilliseconds = 2000;

    void setStems(std::shared_ptr<const StemPair> stems) override;
    std::optional<double> start(int64_t stemFrame) override;
    void pause() override;
    void seek(int64_t stemFrame) override;
    void setDrumsOn(bool on) override;
    Heard heard() const override;  // never behind an earlier answer, until a start, seek or pause

    // Times the stream ran dry since it opened (benchmarks; 0 is the goal).
    int64_t underruns() const;

    struct Shared;  // the command queue and the published state

private:
    class Feeder;
    uint64_t post(int kind, int64_t a = 0, int64_t b = 0, const StemPair* stems = nullptr);
    void releaseRetiredStems();
    Heard readHeard() const;  // what the last feed published, run on to now while playing

    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;  // outlives this output when the close did not end in time
    Feeder* feeder_ = nullptr;   // lives on thread_ and is deleted there
    std::shared_ptr<const StemPair> stems_;  // the pair the audio thread reads, or will after its command
    // Stems replaced while the audio thread may still read them, with the command after which
    // it no longer does.
    std::vector<std::pair<uint64_t, std::shared_ptr<const StemPair>>> retired_;
    uint64_t posted_ = 0;
    // The last start or seek command, not yet heard perhaps; 0 while not playing (heard() clears
    // it when it sees the end).
    mutable uint64_t lastJump_ = 0;
    int64_t lastJumpFrame_ = 0;    // its stem frame
    // The furthest stem frame heard() gave since the last start, seek, pause or song, or -1.
    // While playing, heard() runs the last feed's reading on by the time since; the next
    // reading, or the last one before the stream broke, may lie just behind that, and the
    // playhead must never step back without a seek.
    mutable int64_t furthestHeard_ = -1;
    bool opened_ = false;
};
