#include "Recorder/PicturePackets.h"

#include <algorithm>

PicturePackets::PicturePackets(AVFormatContext* input, int streamIndex) : input_(input), index_(streamIndex)
{
    AVStream* stream = input->streams[streamIndex];
    const AVRational rate = av_guess_frame_rate(input, stream, nullptr);
    frameStep_ = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base) : 0;
    frameStep_ = std::max<int64_t>(frameStep_, 1);
}

AVPacket* PicturePackets::front()
{
    while (ready_.empty() && !(ended_ && held_.empty()))
        readMore();
    return ready_.empty() ? nullptr : ready_.front().get();
}

void PicturePackets::pop()
{
    if (!ready_.empty())
        ready_.pop_front();
}

void PicturePackets::readMore()
{
    FFmpeg::PacketPtr packet(av_packet_alloc());
    if (!packet || av_read_frame(input_, packet.get()) < 0) {
        ended_ = true;
        release(AV_NOPTS_VALUE);
        return;
    }
    if (packet->stream_index != index_)
        return;
    const int64_t dts = packet->dts;
    held_.push_back(std::move(packet));
    if (dts != AV_NOPTS_VALUE)
        release(dts);
}

// Gives the held packets decode times between the last one released and `nextDts` (either may be
// unknown: the stream's start, the end of the file); a known `nextDts` is the last held packet's own.
void PicturePackets::release(int64_t nextDts)
{
    if (held_.empty())
        return;
    const bool lastCarriesIt = nextDts != AV_NOPTS_VALUE;
    const int64_t unset = int64_t(held_.size()) - (lastCarriesIt ? 1 : 0);
    for (int64_t i = 0; i < unset; ++i) {
        AVPacket& packet = *held_[size_t(i)];
        int64_t dts;
        if (lastDts_ != AV_NOPTS_VALUE && nextDts != AV_NOPTS_VALUE)
            dts = lastDts_ + (nextDts - lastDts_) * (i + 1) / (unset + 1);  // evenly between the two
        else if (nextDts != AV_NOPTS_VALUE)
            dts = nextDts - (unset - i) * frameStep_;  // the stream's start: counted back
        else if (lastDts_ != AV_NOPTS_VALUE)
            dts = lastDts_ + (i + 1) * frameStep_;  // the end of a cut file: counted on
        else {
            // No packet has a decode time: all come before the earliest picture.
            int64_t earliest = INT64_MAX;
            for (const FFmpeg::PacketPtr& held : held_)
                if (held->pts != AV_NOPTS_VALUE)
                    earliest = std::min(earliest, held->pts);
            dts = earliest == INT64_MAX ? i * frameStep_ : earliest - (unset - 1 - i) * frameStep_;
        }
        if (packet.pts == AV_NOPTS_VALUE)
            packet.pts = dts;
        packet.dts = std::min(dts, packet.pts);
    }
    lastDts_ = held_.back()->dts;
    while (!held_.empty()) {
        ready_.push_back(std::move(held_.front()));
        held_.pop_front();
    }
}
