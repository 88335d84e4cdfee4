#include "Audio/AudioMetadata.h"
#include "Audio/FFmpegPointers.h"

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
    // The decoder's own opening rules: a song named like a playlist must not make FFmpeg open
    // other files or addresses while the library merely reads its tags.
    FFmpeg::FormatPtr container;
    try {
        container = FFmpeg::openAudioContainer(file);
    } catch (const std::exception&) {
        return out;
    }
    AVFormatContext* format = container.get();
    {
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
    return out;
}
