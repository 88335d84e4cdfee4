#pragma once
// Owning pointers for FFmpeg's objects, so every path releases them: the decoder (AudioIO) and
// the take mixdown share these. Any thread.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <filesystem>
#include <memory>

namespace FFmpeg {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// An output context: its file is closed by the writer, the context freed here.
struct OutputFreer {
    void operator()(AVFormatContext* c) const
    {
        if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFreer>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// Opens a song for reading with the decoder's rules: local files only, and only plain audio
// containers (a playlist or concat list would make FFmpeg open whatever it names). Throws
// AudioFileError when the file can't be reached, SeparationError::decodeFailed when FFmpeg
// rejects it. Defined with the decoder (AudioIO.cpp).
FormatPtr openAudioContainer(const std::filesystem::path& file);

}  // namespace FFmpeg
