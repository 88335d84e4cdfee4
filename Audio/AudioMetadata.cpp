#include "Audio/AudioMetadata.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// Container tags first, then each stream's, so a later non-empty tag wins as the last one read.
void takeTags(const AVDictionary* tags, AudioMetadata& out)
{
    if (const AVDictionaryEntry* e = av_dict_get(tags, "title", nullptr, 0); e && e->value && *e->value)
        out.title = e->value;
    if (const AVDictionaryEntry* e = av_dict_get(tags, "artist", nullptr, 0); e && e->value && *e->value)
        out.artist = e->value;
}

}  // namespace

AudioMetadata readAudioMetadata(const std::filesystem::path& file)
{
    AudioMetadata out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return out;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        double seconds = NAN;
        if (format->duration != AV_NOPTS_VALUE)
            seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
        else
            for (unsigned i = 0; i < format->nb_streams; ++i) {
                const AVStream* s = format->streams[i];
                if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->duration != AV_NOPTS_VALUE)
                    seconds = s->duration * av_q2d(s->time_base);
            }
        if (std::isfinite(seconds) && seconds > 0)
            out.durationSeconds = seconds;
    }
    takeTags(format->metadata, out);
    for (unsigned i = 0; i < format->nb_streams; ++i)
        takeTags(format->streams[i]->metadata, out);
    avformat_close_input(&format);
    return out;
}
