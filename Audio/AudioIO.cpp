#include "Audio/AudioIO.h"
#include "Audio/FFmpegPointers.h"
#include "Audio/SaveFile.h"

#include "demucs/model_apply.hpp"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

using FFmpeg::CodecPtr;
using FFmpeg::FormatPtr;
using FFmpeg::openAudioContainer;
using FFmpeg::FramePtr;
using FFmpeg::PacketPtr;
using FFmpeg::ResamplerPtr;

std::string ffmpegErrorText(int error)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(error, text.data(), text.size());
    return text.data();
}

[[noreturn]] void throwFileError(const std::filesystem::path& file, const std::string& reason)
{
    throw AudioFileError("Couldn't read \"" + file.string() + "\": " + reason);
}

// A file we can't reach is the system's failure, told apart from a file whose contents FFmpeg
// rejects (which it reports with the same kind of codes, "invalid argument" for an empty file).
void ensureReadable(const std::filesystem::path& file)
{
    std::error_code error;
    if (std::filesystem::is_directory(file, error))
        throwFileError(file, std::strerror(EISDIR));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwFileError(file, std::strerror(errno));
    ::close(fd);
}

// Songs come from wherever the user found them. Container formats such as playlists or concat
// lists make FFmpeg open further files or network addresses named inside the file, so only plain
// audio containers are probed, and only local files may be opened.
constexpr const char* audioContainers = "mp3,wav,w64,aiff,mov,aac,flac,ogg,caf,matroska,webm,asf,wv,au,ac3,eac3";

}  // namespace

namespace FFmpeg {

FormatPtr openAudioContainer(const std::filesystem::path& file)
{
    ensureReadable(file);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", audioContainers, 0);
    // The "file:" prefix keeps a name such as "Live: Side A.mp3" from being read as a protocol.
    const std::string url = "file:" + std::filesystem::absolute(file).string();
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        throw SeparationError::decodeFailed();
    FormatPtr container(raw);
    if (avformat_find_stream_info(container.get(), nullptr) < 0)
        throw SeparationError::decodeFailed();
    return container;
}

}  // namespace FFmpeg

namespace {

// A header can claim any rate: 1 Hz makes four kilobytes decode to gigabytes at 44.1 kHz, a
// billion makes the resampler's set-up take gigabytes before it fails. No real audio lies outside.
constexpr int minSampleRateHz = 1000;
constexpr int maxSampleRateHz = 768000;

bool saneSampleRate(int rateHz) { return rateHz >= minSampleRateHz && rateHz <= maxSampleRateHz; }

// The longest song the separation takes; a longer one is refused before it is decoded, and a
// file whose header understated its length is stopped when it gets there.
constexpr int64_t maxSongFrames = rerevurid::max_song_frames;

// A float sample far outside the format's range of -1 to 1 is damage (one flipped exponent bit
// turns -0.02 into -7e36): it would swamp the song's loudness and leave both stems silent. Such
// samples, and ones that are not numbers at all, are clamped to this bound; real overs stay.
constexpr float damagedSampleBound = 8.0f;

CodecPtr openDecoder(const AVStream& stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec || (stream.codecpar->sample_rate != 0 && !saneSampleRate(stream.codecpar->sample_rate)))
        throw SeparationError::decodeFailed();
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw SeparationError::decodeFailed();
    return decoder;
}

// ---- Any decoded frame to 44.1 kHz interleaved stereo float ----------------------------------

// Set up from the decoded frames rather than the stream header, which can disagree with them
// (HE-AAC's core rate, streams that change format midway); rebuilt whenever the format changes.
class StereoConverter {
public:
    explicit StereoConverter(int outputRateHz = AudioIO::sampleRateHz) : outputRateHz_(outputRateHz) {}

    // A frame the converter can't be set up for (a damaged frame claiming some other format) is
    // skipped, as players do; the song fails only when nothing at all decodes.
    void append(AVFrame& frame, std::vector<float>& out)
    {
        if (!matches(frame)) {
            flush(out);
            try {
                configure(frame);
            } catch (const SeparationError&) {
                resampler_.reset();
                ++skippedFrames_;
                return;
            }
        }
        clampDamagedSamples(frame);
        convert(const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples, out);
    }

    int64_t damagedSamples() const { return damagedSamples_; }
    int64_t skippedFrames() const { return skippedFrames_; }

    // The resampler holds back up to a filter's length of samples; drain them so the song's
    // tail isn't lost.
    void flush(std::vector<float>& out)
    {
        if (!resampler_)
            return;
        while (convert(nullptr, 0, out) > 0) {
        }
    }

    ~StereoConverter() { av_channel_layout_uninit(&inputLayout_); }

private:
    static AVChannelLayout layoutOf(const AVFrame& frame)
    {
        AVChannelLayout layout{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0)
            av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
        else
            av_channel_layout_copy(&layout, &frame.ch_layout);
        return layout;
    }

    bool matches(const AVFrame& frame) const
    {
        if (!resampler_ || frame.format != inputFormat_ || frame.sample_rate != inputRateHz_)
            return false;
        AVChannelLayout layout = layoutOf(frame);
        const bool same = av_channel_layout_compare(&layout, &inputLayout_) == 0;
        av_channel_layout_uninit(&layout);
        return same;
    }

    void configure(const AVFrame& frame)
    {
        av_channel_layout_uninit(&inputLayout_);
        inputLayout_ = layoutOf(frame);
        inputFormat_ = frame.format;
        inputRateHz_ = frame.sample_rate;
        if (inputLayout_.nb_channels < 1 || !saneSampleRate(inputRateHz_))
            throw SeparationError::decodeFailed();
        // FFmpeg folds the layouts it knows (5.1, 7.1 …) to stereo itself; any other channel
        // count, or channels in no known order, gets our own fold.
        resampler_ = inputLayout_.nb_channels == 1 ? nullptr : makeResampler(std::nullopt);
        if (!resampler_)
            resampler_ = makeResampler(foldMatrix(inputLayout_.nb_channels));
        if (!resampler_)
            throw SeparationError::decodeFailed();
    }

    // Mono plays on both sides at full level (FFmpeg would pan it at -3 dB). Otherwise even
    // channels go left and odd ones right, each side the average of its channels, so a stereo
    // pair stays a pair and nothing adds up past full scale.
    static std::vector<double> foldMatrix(int channels)
    {
        std::vector<double> matrix(size_t(2) * channels, 0.0);  // row = output side, column = input
        if (channels == 1)
            return {1.0, 1.0};
        const int left = (channels + 1) / 2, right = channels / 2;
        for (int c = 0; c < channels; ++c)
            matrix[size_t(c % 2) * channels + c] = 1.0 / (c % 2 == 0 ? left : right);
        return matrix;
    }

    ResamplerPtr makeResampler(const std::optional<std::vector<double>>& matrix)
    {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, outputRateHz_, &inputLayout_,
                                static_cast<AVSampleFormat>(inputFormat_), inputRateHz_, 0, nullptr) < 0)
            return nullptr;
        ResamplerPtr made(raw);
        if (matrix && swr_set_matrix(made.get(), matrix->data(), inputLayout_.nb_channels) < 0)
            return nullptr;
        if (swr_init(made.get()) < 0)
            return nullptr;
        return made;
    }

    void clampDamagedSamples(AVFrame& frame)
    {
        const auto format = static_cast<AVSampleFormat>(frame.format);
        const bool isFloat = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
        const bool isDouble = format == AV_SAMPLE_FMT_DBL || format == AV_SAMPLE_FMT_DBLP;
        if (!isFloat && !isDouble)
            return;  // integer samples can't leave their range
        const bool planar = av_sample_fmt_is_planar(format);
        const int planes = planar ? frame.ch_layout.nb_channels : 1;
        const int64_t perPlane = int64_t(frame.nb_samples) * (planar ? 1 : frame.ch_layout.nb_channels);
        auto damaged = [](double v) { return !(std::fabs(v) <= damagedSampleBound); };
        auto bounded = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -double(damagedSampleBound), double(damagedSampleBound)); };
        for (int p = 0; p < planes; ++p) {
            for (int64_t i = 0; i < perPlane; ++i) {
                const double v = isFloat ? reinterpret_cast<const float*>(frame.extended_data[p])[i]
                                         : reinterpret_cast<const double*>(frame.extended_data[p])[i];
                if (!damaged(v))
                    continue;
                // Decoders may share a frame's memory with the packet: write only to a copy of our own.
                if (av_frame_make_writable(&frame) < 0)
                    return;
                ++damagedSamples_;
                if (isFloat)
                    reinterpret_cast<float*>(frame.extended_data[p])[i] = float(bounded(v));
                else
                    reinterpret_cast<double*>(frame.extended_data[p])[i] = bounded(v);
            }
        }
    }

    // Appends what the resampler gives for `inputFrames` (0 and null to drain); returns the frames added.
    int convert(const uint8_t** input, int inputFrames, std::vector<float>& out)
    {
        const int capacity = swr_get_out_samples(resampler_.get(), inputFrames) + 256;
        const size_t used = out.size();
        out.resize(used + size_t(capacity) * 2);
        auto* target = reinterpret_cast<uint8_t*>(out.data() + used);
        const int produced = swr_convert(resampler_.get(), &target, capacity, input, inputFrames);
        if (produced < 0)
            throw SeparationError::decodeFailed();
        out.resize(used + size_t(produced) * 2);
        return produced;
    }

    int outputRateHz_;
    ResamplerPtr resampler_;
    int64_t damagedSamples_ = 0;
    int64_t skippedFrames_ = 0;
    AVChannelLayout inputLayout_{};
    int inputFormat_ = -1;
    int inputRateHz_ = 0;
};

// Hands every frame the decoder has ready to the converter.
void drainDecoder(AVCodecContext& decoder, AVFrame& frame, StereoConverter& converter, std::vector<float>& out,
                  const std::optional<MemoryAllowance>& allowance)
{
    // A damaged frame is skipped, as players do; a file with nothing decodable ends up empty.
    while (avcodec_receive_frame(&decoder, &frame) == 0) {
        if (frame.nb_samples > 0)
            converter.append(frame, out);
        av_frame_unref(&frame);
        const auto frames = int64_t(out.size() / 2);
        if (frames > maxSongFrames)
            throw SeparationError::decodeFailed();
        // The length the header told was checked; the samples themselves may go on for hours.
        if (allowance)
            if (auto refusal = allowance->refusal(frames))
                throw *refusal;
    }
}

// Frames the song would have at 44.1 kHz by its header's length; 0 when the header tells none.
int64_t expectedFrames(const AVFormatContext& container, const AVStream& stream)
{
    double seconds = 0;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        seconds = double(stream.duration) * av_q2d(stream.time_base);
    else if (container.duration != AV_NOPTS_VALUE && container.duration > 0)
        seconds = double(container.duration) / AV_TIME_BASE;
    return int64_t(std::min(seconds * AudioIO::sampleRateHz, 9e18));
}

// One line on standard output about what was repaired, as the program's other notices.
void reportRepairs(const std::filesystem::path& file, const StereoConverter& converter)
{
    if (converter.damagedSamples() > 0)
        std::printf("Rimshade: %s: %lld damaged samples clamped to ±%g\n", file.filename().c_str(),
                    static_cast<long long>(converter.damagedSamples()), double(damagedSampleBound));
    if (converter.skippedFrames() > 0)
        std::printf("Rimshade: %s: %lld undecodable frames skipped\n", file.filename().c_str(),
                    static_cast<long long>(converter.skippedFrames()));
    std::fflush(stdout);
}

// ---- WAV writing -------------------------------------------------------------------------------

constexpr int wavHeaderBytes = 44;
constexpr int bytesPerFrame = 4;  // two 16-bit samples

void putLE16(char* at, uint16_t v)
{
    at[0] = char(v & 0xff);
    at[1] = char(v >> 8);
}

void putLE32(char* at, uint32_t v)
{
    putLE16(at, uint16_t(v & 0xffff));
    putLE16(at + 2, uint16_t(v >> 16));
}

std::array<char, wavHeaderBytes> wavHeader(uint32_t dataBytes)
{
    std::array<char, wavHeaderBytes> h{};
    std::copy_n("RIFF", 4, h.data());
    putLE32(h.data() + 4, 36 + dataBytes);
    std::copy_n("WAVEfmt ", 8, h.data() + 8);
    putLE32(h.data() + 16, 16);  // size of the format chunk
    putLE16(h.data() + 20, 1);   // integer PCM
    putLE16(h.data() + 22, 2);   // channels
    putLE32(h.data() + 24, AudioIO::sampleRateHz);
    putLE32(h.data() + 28, AudioIO::sampleRateHz * bytesPerFrame);
    putLE16(h.data() + 32, bytesPerFrame);
    putLE16(h.data() + 34, 16);  // bits per sample
    std::copy_n("data", 4, h.data() + 36);
    putLE32(h.data() + 40, dataBytes);
    return h;
}

[[noreturn]] void throwWriteError(const std::filesystem::path& file, const QSaveFile& out)
{
    throw AudioFileError("Couldn't write \"" + file.string() + "\": " + out.errorString().toStdString());
}

}  // namespace

namespace AudioIO {

// Full scale is 32768 steps each way, as FFmpeg and the player read 16-bit samples back, so a
// stem decodes to within half a step of what was written; +1.0 is one step short of full scale.
int16_t toPcm16(float sample)
{
    if (std::isnan(sample))
        return 0;
    const long scaled = std::lround(std::clamp(sample, -1.0f, 1.0f) * 32768.0f);
    return int16_t(std::clamp(scaled, -32768L, 32767L));
}

InterleavedAudio decodeInterleaved(const std::filesystem::path& file, const std::optional<MemoryAllowance>& allowance)
{
    FormatPtr container = openAudioContainer(file);
    const int streamIndex = av_find_best_stream(container.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        throw SeparationError::decodeFailed();
    CodecPtr decoder = openDecoder(*container->streams[streamIndex]);
    if (expectedFrames(*container, *container->streams[streamIndex]) > maxSongFrames)
        throw SeparationError::decodeFailed();

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        throw SeparationError::decodeFailed();

    StereoConverter converter;
    InterleavedAudio audio;
    for (;;) {
        const int read = av_read_frame(container.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read == AVERROR(EIO))
            throwFileError(file, ffmpegErrorText(read));
        if (read < 0)
            break;  // a damaged container ends where it stops making sense
        if (packet->stream_index == streamIndex && avcodec_send_packet(decoder.get(), packet.get()) == 0)
            drainDecoder(*decoder, *frame, converter, audio.samples, allowance);
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drainDecoder(*decoder, *frame, converter, audio.samples, allowance);
    converter.flush(audio.samples);
    reportRepairs(file, converter);

    audio.frames = int64_t(audio.samples.size() / 2);
    if (audio.frames == 0 || audio.frames > maxSongFrames)
        throw SeparationError::decodeFailed();
    audio.samples.shrink_to_fit();
    return audio;
}

std::vector<float> decodeMono(const std::filesystem::path& file, const std::optional<MemoryAllowance>& allowance)
{
    const InterleavedAudio stereo = decodeInterleaved(file, allowance);
    std::vector<float> mono(size_t(stereo.frames));
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (stereo.samples[2 * i] + stereo.samples[2 * i + 1]) * 0.5f;
    return mono;
}

void writeWAV(const float* interleavedStereo, int64_t frames, const std::filesystem::path& file)
{
    // The RIFF size fields are 32-bit.
    constexpr int64_t maxFrames = (int64_t(UINT32_MAX) - 36) / bytesPerFrame;
    if (frames < 0 || frames > maxFrames || (frames > 0 && !interleavedStereo))
        throw SeparationError::decodeFailed();

    // QSaveFile writes beside the target and renames over it only once everything is written.
    QSaveFile out(QFile::decodeName(file.c_str()));
    if (!out.open(QIODevice::WriteOnly))
        throwWriteError(file, out);
    const auto header = wavHeader(uint32_t(frames * bytesPerFrame));
    if (out.write(header.data(), header.size()) != qint64(header.size()))
        throwWriteError(file, out);

    constexpr int64_t chunkFrames = 65536;
    std::vector<char> chunk(size_t(chunkFrames) * bytesPerFrame);
    for (int64_t first = 0; first < frames; first += chunkFrames) {
        const int64_t count = std::min(chunkFrames, frames - first);
        const float* source = interleavedStereo + 2 * first;
        for (int64_t i = 0; i < 2 * count; ++i)
            putLE16(chunk.data() + 2 * i, uint16_t(toPcm16(source[i])));
        if (out.write(chunk.data(), count * bytesPerFrame) != count * bytesPerFrame)
            throwWriteError(file, out);
    }
    if (!commitWhole(out))
        throwWriteError(file, out);
}

// ---- Streaming reads for the take mixdown ---------------------------------------------------------

namespace {

// The stream index of the `n`-th audio stream, or -1.
int nthAudioStream(const AVFormatContext& container, int n)
{
    for (unsigned i = 0; i < container.nb_streams; ++i)
        if (container.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && n-- == 0)
            return int(i);
    return -1;
}

double containerStartSeconds(const AVFormatContext& container)
{
    return container.start_time == AV_NOPTS_VALUE ? 0.0 : double(container.start_time) / AV_TIME_BASE;
}

}  // namespace

struct StreamDecoder::State {
    std::filesystem::path file;
    FormatPtr container;
    CodecPtr decoder;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    std::unique_ptr<StereoConverter> converter;
    int streamIndex = -1;
    std::vector<float> pending;  // decoded, not yet handed out
    size_t pendingOffset = 0;    // floats of `pending` already handed out
    bool ended = false;
    std::optional<double> startSeconds;

    int64_t pendingFrames() const { return int64_t((pending.size() - pendingOffset) / 2); }

    void noteStart()
    {
        if (startSeconds)
            return;
        const AVStream& stream = *container->streams[streamIndex];
        const int64_t pts = frame->best_effort_timestamp;
        const double at = pts == AV_NOPTS_VALUE ? 0.0 : double(pts) * av_q2d(stream.time_base);
        startSeconds = std::max(0.0, at - containerStartSeconds(*container));
    }

    void decodeReady()
    {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            if (frame->nb_samples > 0) {
                noteStart();
                converter->append(*frame, pending);
            }
            av_frame_unref(frame.get());
        }
    }
};

StreamDecoder::StreamDecoder(const std::filesystem::path& file, int rateHz, int audioTrack)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.file = file;
    s.container = openAudioContainer(file);
    s.streamIndex = nthAudioStream(*s.container, audioTrack);
    if (s.streamIndex < 0 || !s.packet || !s.frame)
        throw SeparationError::decodeFailed();
    s.decoder = openDecoder(*s.container->streams[s.streamIndex]);
    s.converter = std::make_unique<StereoConverter>(rateHz);
}

StreamDecoder::~StreamDecoder() = default;

bool StreamDecoder::fill(int64_t frames)
{
    State& s = *state_;
    if (s.pendingOffset > 0 && s.pendingOffset * 2 > s.pending.size()) {
        s.pending.erase(s.pending.begin(), s.pending.begin() + std::ptrdiff_t(s.pendingOffset));
        s.pendingOffset = 0;
    }
    while (s.pendingFrames() < frames && !s.ended) {
        const int read = av_read_frame(s.container.get(), s.packet.get());
        if (read == AVERROR(EIO))
            throwFileError(s.file, ffmpegErrorText(read));
        if (read < 0) {
            // The end, or the point where a file cut short stops making sense.
            avcodec_send_packet(s.decoder.get(), nullptr);
            s.decodeReady();
            s.converter->flush(s.pending);
            s.ended = true;
            break;
        }
        if (s.packet->stream_index == s.streamIndex && avcodec_send_packet(s.decoder.get(), s.packet.get()) == 0)
            s.decodeReady();
        av_packet_unref(s.packet.get());
    }
    return s.pendingFrames() > 0;
}

int64_t StreamDecoder::read(float* out, int64_t frames)
{
    State& s = *state_;
    if (frames <= 0 || !fill(frames))
        return 0;
    const int64_t count = std::min(frames, s.pendingFrames());
    std::copy_n(s.pending.data() + s.pendingOffset, size_t(count) * 2, out);
    s.pendingOffset += size_t(count) * 2;
    return count;
}

int64_t StreamDecoder::skip(int64_t frames)
{
    State& s = *state_;
    int64_t skipped = 0;
    constexpr int64_t block = 1 << 16;
    while (skipped < frames && fill(std::min(block, frames - skipped))) {
        const int64_t count = std::min(frames - skipped, s.pendingFrames());
        s.pendingOffset += size_t(count) * 2;
        skipped += count;
    }
    return skipped;
}

double StreamDecoder::startSeconds()
{
    if (!state_->startSeconds)
        fill(1);
    return state_->startSeconds.value_or(0.0);
}

int audioTrackCount(const std::filesystem::path& file)
{
    try {
        FormatPtr container = openAudioContainer(file);
        int count = 0;
        while (nthAudioStream(*container, count) >= 0)
            ++count;
        return count;
    } catch (const std::exception&) {
        return 0;
    }
}

double startTimeSeconds(const std::filesystem::path& file)
{
    return containerStartSeconds(*openAudioContainer(file));
}

double durationSeconds(const std::filesystem::path& file)
{
    FormatPtr container = openAudioContainer(file);
    if (container->duration != AV_NOPTS_VALUE && container->duration > 0)
        return double(container->duration) / AV_TIME_BASE;
    // No length in the header: the end of the last packet of any stream.
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw SeparationError::decodeFailed();
    double end = 0;
    while (av_read_frame(container.get(), packet.get()) >= 0) {
        const AVStream& stream = *container->streams[packet->stream_index];
        if (packet->pts != AV_NOPTS_VALUE)
            end = std::max(end, double(packet->pts + std::max<int64_t>(packet->duration, 0)) * av_q2d(stream.time_base));
        av_packet_unref(packet.get());
    }
    return std::max(0.0, end - containerStartSeconds(*container));
}

}  // namespace AudioIO
