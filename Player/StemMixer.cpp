/*
 * Turns player commands and block requests into one run of stereo frames, and keeps a map from
 * stream frames back to stem frames. Commands change only the state and the log; render() then
 * writes silence or sound from that state and advances written_, moving cursor_ too while the
 * stems sound. at() answers from the logged marks, so it can report a place render() has already
 * passed.
 */
#include "Player/StemMixer.h"

#include <algorithm>
#include <cstring>

int64_t StemMixer::drumlessFrames() const
{
    return stems_ && stems_->drumless ? stems_->drumless->frames : 0;
}

void StemMixer::log(Mark mark)
{
    // A second mark at the same stream frame replaces the first: only the last one is heard.
    if (logCount_ > 0 && log_[(logCount_ - 1) % logSize].streamFrame == mark.streamFrame) {
        log_[(logCount_ - 1) % logSize] = mark;
        return;
    }
    log_[logCount_ % logSize] = mark;
    ++logCount_;
}

void StemMixer::setStems(const StemPair* stems)
{
    stems_ = stems;
    cursor_ = 0;
    kind_ = Kind::held;
    scheduled_ = false;
    log({written_, 0, Kind::held});
}

void StemMixer::play(int64_t stemFrame, int64_t atStreamFrame)
{
    // With written_ at 600, play(1000, 500) becomes stem frame 1100 at stream frame 600.
    if (atStreamFrame < written_) {
        stemFrame += written_ - atStreamFrame;
        atStreamFrame = written_;
    }
    cursor_ = std::clamp<int64_t>(stemFrame, 0, drumlessFrames());
    // Until the start sounds, the listener stands at the start frame.
    kind_ = Kind::held;
    log({written_, cursor_, Kind::held});
    scheduled_ = true;
    startAt_ = atStreamFrame;
    log({startAt_, cursor_, Kind::playing});
}

void StemMixer::hold()
{
    // Drops a start still waiting. Its playing mark may stay in the ring, but the held mark logged
    // below is newer, so at() meets it first.
    scheduled_ = false;
    if (kind_ == Kind::ended)
        return;
    kind_ = Kind::held;
    log({written_, cursor_, Kind::held});
}

void StemMixer::seek(int64_t stemFrame)
{
    cursor_ = std::clamp<int64_t>(stemFrame, 0, drumlessFrames());
    if (scheduled_) {
        // Not sounding yet: the scheduled start begins from the new place.
        log({written_, cursor_, Kind::held});
        log({startAt_, cursor_, Kind::playing});
        return;
    }
    if (kind_ == Kind::ended)
        kind_ = Kind::held;
    log({written_, cursor_, kind_});
}

void StemMixer::restartStream()
{
    written_ = 0;
    scheduled_ = false;
    if (kind_ == Kind::playing)
        kind_ = Kind::held;
    // The old marks count in the old stream's frames and would give wrong places on the new one.
    logCount_ = 0;
    log({0, cursor_, kind_});
}

void StemMixer::mix(int16_t* out, int64_t frames)
{
    const int16_t* dry = stems_->drumless->samples + 2 * cursor_;
    const Stem* drums = drumsOn_ && stems_->drums ? stems_->drums.get() : nullptr;
    // With 1000 drum frames, cursor_ at 900 and a block of 256, 100 frames are summed and 156
    // copied dry.
    const int64_t wetFrames = drums ? std::clamp<int64_t>(drums->frames - cursor_, 0, frames) : 0;
    const int16_t* wet = drums ? drums->samples + 2 * cursor_ : nullptr;
    for (int64_t i = 0; i < 2 * wetFrames; ++i)
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(int32_t(dry[i]) + wet[i], -32768, 32767));
    std::memcpy(out + 2 * wetFrames, dry + 2 * wetFrames, sizeof(int16_t) * 2 * (frames - wetFrames));
    cursor_ += frames;
}

void StemMixer::render(int16_t* out, int64_t frames)
{
    while (frames > 0) {
        int64_t n = frames;
        if (scheduled_ && written_ < startAt_) {
            // Splits the block at the start: with 100 frames to go and 256 asked, this pass writes
            // 100 silent frames and the next mixes up to 156.
            n = std::min(frames, startAt_ - written_);
            std::memset(out, 0, sizeof(int16_t) * 2 * n);
        } else if (scheduled_ || kind_ == Kind::playing) {
            scheduled_ = false;
            kind_ = Kind::playing;
            n = std::min(frames, drumlessFrames() - cursor_);
            // At the end, or without stems, no frame is consumed: the next pass fills the rest
            // with silence, and mix() is never reached without a drumless stem.
            if (n <= 0) {
                kind_ = Kind::ended;
                log({written_, drumlessFrames(), Kind::ended});
                continue;
            }
            mix(out, n);
        } else {
            std::memset(out, 0, sizeof(int16_t) * 2 * n);
        }
        out += 2 * n;
        frames -= n;
        written_ += n;
    }
}

StemMixer::Mark StemMixer::at(int64_t heardStreamFrame) const
{
    if (logCount_ == 0)
        return {};
    const int64_t kept = std::min<int64_t>(logCount_, logSize);
    Mark found = log_[(logCount_ - kept) % logSize];
    for (int64_t i = logCount_ - 1; i >= logCount_ - kept; --i) {
        if (log_[i % logSize].streamFrame <= heardStreamFrame) {
            found = log_[i % logSize];
            break;
        }
    }
    Mark heard = found;
    heard.streamFrame = heardStreamFrame;
    if (found.kind == Kind::playing)
        heard.stemFrame = found.stemFrame + std::max<int64_t>(0, heardStreamFrame - found.streamFrame);
    // With 1000 stem frames and a playing mark at stream 500, stem 900, stream frame 600 gives
    // ended, even before render() logs the end.
    if (heard.stemFrame >= drumlessFrames() && found.kind != Kind::held) {
        heard.stemFrame = drumlessFrames();
        heard.kind = Kind::ended;
    }
    return heard;
}
