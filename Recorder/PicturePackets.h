#pragma once
// Reads a camera recording's picture packets for copying into a movie, each with both of its
// times set. Matroska stores no decode times: FFmpeg derives them from the presentation times
// and cannot for the first packets of a stream with B-frames (Qt's H.264 has two of them). A
// muxer handed such packets guesses on its own and warns that this will stop working; here they
// get decode times counted back a frame at a time from the next packet that has one, so decode
// times keep rising and none comes after its own picture.
#include "Audio/FFmpegPointers.h"

#include <deque>

class PicturePackets {
public:
    // `input` stays the caller's; `streamIndex` is its picture stream.
    PicturePackets(AVFormatContext* input, int streamIndex);

    // The next packet (the caller may change it), or nullptr at the end or where a cut file stops.
    AVPacket* front();
    void pop();

private:
    void readMore();
    void release(int64_t nextDts);

    AVFormatContext* input_;
    int index_;
    int64_t frameStep_;
    int64_t lastDts_ = AV_NOPTS_VALUE;
    bool ended_ = false;
    std::deque<FFmpeg::PacketPtr> held_;   // read, no decode time yet
    std::deque<FFmpeg::PacketPtr> ready_;  // both times set
};
