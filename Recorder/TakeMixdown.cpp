/*
 * Lays a take's sources on one timeline, mixes them in blocks and saves the result under a free
 * name. mixdown() runs the steps: plan() works out where each source lies, encode() pulls the
 * blocks through the mix, and the finished file is synced, then linked to its name. In encode(),
 * PlacedSource objects add their samples to a shared block, and TakeWriter encodes that block and
 * copies the picture up to the same moment. Blocks must go through in rising order without gaps,
 * because decoders, encoder and picture queue only move forward. Failures in FFmpeg calls, source
 * reads and disk syncs surface as Error with a text for the user.
 */
#include "Recorder/TakeMixdown.h"

#include "Audio/AudioIO.h"
#include "Audio/FFmpegPointers.h"
#include "Audio/PathText.h"
#include "Audio/SeparationError.h"
#include "Recorder/PicturePackets.h"
#include "Recorder/TakeFileName.h"

#include <QUuid>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace TakeMixdown {

namespace {

using namespace FFmpeg;
using std::filesystem::path;

// Bits per second for both channels together.
constexpr int encodeBitRate = 256000;

QString ffmpegText(int error)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(error, text.data(), text.size());
    return QString::fromLocal8Bit(text.data());
}

// Being [[noreturn]], it lets reading() end in a catch block without a value to return.
[[noreturn]] void fail(const QString& description) { throw Error(description); }

// Waits until `file` (a file, or a folder's entries) is on the disk.
void syncToDisk(const path& file)
{
    // Read-only is enough for fsync(), and it is the one way a folder can be opened at all.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    // Saved before close(), which may overwrite errno.
    const int reason = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        fail(QStringLiteral("couldn't write \"%1\" to the disk: %2")
                 .arg(PathText::toQString(file.filename()), QString::fromLocal8Bit(std::strerror(reason))));
}

void check(int result, const QString& what)
{
    // FFmpeg reports errors as negative numbers; zero and positive results, such as those
    // avformat_write_header() gives on success, pass.
    if (result < 0)
        fail(what + QStringLiteral(" (") + ffmpegText(result) + QStringLiteral(")"));
}

// Reading a source: AudioIO's errors become the mixdown's, with the file named.
template <typename Work>
auto reading(const path& file, Work work)
{
    try {
        return work();
    } catch (const Error&) {
        // An Error already carries its full text; wrapping it again would put a second "couldn't
        // read" in front.
        throw;
    } catch (const std::exception& error) {
        fail(QStringLiteral("couldn't read \"%1\": %2").arg(PathText::toQString(file.filename()),
                                                              QString::fromStdString(error.what())));
    }
}

// Rounds to the nearest mix sample, so 0.5 s is frame 24000. Positions and lengths both go through
// here, which keeps the comparisons between them in whole samples.
int64_t toFrames(double seconds) { return std::llround(seconds * mixRateHz); }

// ---- The audio mix, block by block ------------------------------------------------------------

// One placed source with its decoder, opened when the mix first reaches it.
class PlacedSource {
public:
    // atFrame_ is computed from placement_, and endFrame_ from both, so the three members must
    // stay declared in this order.
    explicit PlacedSource(Placement placement)
        : placement_(std::move(placement)), atFrame_(toFrames(placement_.atSeconds)),
          endFrame_(atFrame_ + toFrames(placement_.lengthSeconds))
    {
    }

    // Adds this source's part of [blockStart, blockStart + frames) into `mix`.
    void addInto(std::vector<float>& mix, int64_t blockStart, int64_t frames)
    {
        // The block is clipped to the source's range. A source at 0.5 s starts at frame 24000; in
        // the block 23552 to 24576 it adds 576 frames, beginning 448 frames into the mix.
        const int64_t from = std::max(blockStart, atFrame_);
        const int64_t to = std::min(blockStart + frames, endFrame_);
        if (from >= to)
            return;
        // Opened at the first overlap, which is the source's own start as long as blocks come in
        // order from zero. Later calls read on from where the decoder stands, so a skipped or
        // repeated block would shift the sound.
        if (!decoder_)
            open();
        scratch_.resize(size_t(to - from) * 2);
        // May give fewer frames than asked when the source runs out; the rest of the block then
        // keeps what the other sources put there.
        const int64_t got = reading(placement_.file, [&] { return decoder_->read(scratch_.data(), to - from); });
        float* target = mix.data() + 2 * (from - blockStart);
        for (int64_t i = 0; i < 2 * got; ++i)
            target[i] += scratch_[size_t(i)];
    }

private:
    void open()
    {
        reading(placement_.file, [&] {
            decoder_ = std::make_unique<AudioIO::StreamDecoder>(placement_.file, mixRateHz, placement_.audioTrack);
            // Done once per source: the part before fromSeconds is passed over, and reads continue
            // from there.
            decoder_->skip(toFrames(placement_.fromSeconds));
            return 0;
        });
    }

    Placement placement_;
    int64_t atFrame_;
    int64_t endFrame_;
    std::unique_ptr<AudioIO::StreamDecoder> decoder_;
    std::vector<float> scratch_;
};

// ---- The output file ----------------------------------------------------------------------------

struct VideoCopy {
    FormatPtr input;
    int inputIndex = -1;
    // Belongs to the output context; null while there is no picture to copy.
    AVStream* output = nullptr;
    // Built on the context that `input` owns, so it is declared after it and destroyed before it.
    std::unique_ptr<PicturePackets> packets;
    // Once true, copyVideoUntil() does nothing more.
    bool ended = false;
};

// Writes the output file. The constructor adds the streams and writes the header, writeAudio()
// takes consecutive blocks, and finish() must come last, once: without it the encoder's last
// packets and the trailer are missing.
class TakeWriter {
public:
    TakeWriter(const path& file, bool movie, const std::optional<path>& cameraFile, const Plan& plan)
        : clockSeconds_(plan.clockSeconds), clockStartSeconds_(plan.clockStartSeconds)
    {
        AVFormatContext* raw = nullptr;
        // "ipod" is FFmpeg's name for its .m4a muxer.
        check(avformat_alloc_output_context2(&raw, nullptr, movie ? "mov" : "ipod", file.c_str()),
              QStringLiteral("couldn't prepare the file"));
        output_.reset(raw);
        if (movie && cameraFile)
            addVideo(*cameraFile);
        // Both streams have to exist before the header is written, since it describes them.
        addAudio();
        check(avio_open(&output_->pb, file.c_str(), AVIO_FLAG_WRITE), QStringLiteral("couldn't create the file"));
        check(avformat_write_header(output_.get(), nullptr), QStringLiteral("couldn't write the file"));
    }

    // Zero means the encoder takes blocks of any length. The frame buffer and the blocks in
    // encode() are both sized from this, so `frames` in writeAudio() must not exceed it.
    int frameSize() const { return encoder_->frame_size > 0 ? encoder_->frame_size : 1024; }

    // Encodes interleaved stereo frames starting at `startFrame`; copies the picture up to there.
    void writeAudio(const std::vector<float>& interleaved, int64_t frames, int64_t startFrame)
    {
        // The encoder may still hold a reference to the last buffer; this gives the frame a new
        // one in that case, sized by the current nb_samples. Only the final block may therefore be
        // short: a full one after it could overrun the buffer.
        check(av_frame_make_writable(frame_.get()), QStringLiteral("couldn't encode the sound"));
        frame_->nb_samples = int(frames);
        // The encoder takes planar floats, one plane per channel, so the interleaved mix is split
        // here.
        auto* left = reinterpret_cast<float*>(frame_->data[0]);
        auto* right = reinterpret_cast<float*>(frame_->data[1]);
        for (int64_t i = 0; i < frames; ++i) {
            left[i] = interleaved[size_t(2 * i)];
            right[i] = interleaved[size_t(2 * i + 1)];
        }
        // The encoder's time base is 1/48000 s, so the frame number serves as the timestamp
        // unchanged.
        frame_->pts = startFrame;
        check(avcodec_send_frame(encoder_.get(), frame_.get()), QStringLiteral("couldn't encode the sound"));
        drainEncoder();
        // Sound and picture advance together, so the muxer, which holds packets back to interleave
        // them, need not queue a whole stream. The first block of 1024 frames lets the picture
        // through up to about 0.021 s.
        copyVideoUntil(double(startFrame + frames) / mixRateHz);
    }

    void finish()
    {
        // A null frame tells the encoder that no more sound comes, and makes it release the
        // packets it was holding back.
        check(avcodec_send_frame(encoder_.get(), nullptr), QStringLiteral("couldn't encode the sound"));
        drainEncoder();
        copyVideoUntil(clockSeconds_);
        check(av_write_trailer(output_.get()), QStringLiteral("couldn't finish the file"));
        // Closed explicitly so that an error while flushing the last bytes is reported instead of
        // lost.
        check(avio_closep(&output_->pb), QStringLiteral("couldn't finish the file"));
    }

private:
    void addAudio()
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec)
            fail(QStringLiteral("no AAC encoder is available"));
        encoder_.reset(avcodec_alloc_context3(codec));
        audio_ = avformat_new_stream(output_.get(), nullptr);
        if (!encoder_ || !audio_)
            fail(QStringLiteral("out of memory"));
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder_->sample_rate = mixRateHz;
        encoder_->bit_rate = encodeBitRate;
        encoder_->time_base = {1, mixRateHz};
        av_channel_layout_default(&encoder_->ch_layout, 2);
        // These containers keep the codec's setup data in the file header. The flag has to be set
        // before the encoder opens, and the parameters are copied after it, when that data exists.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(encoder_.get(), codec, nullptr), QStringLiteral("couldn't start the AAC encoder"));
        check(avcodec_parameters_from_context(audio_->codecpar, encoder_.get()),
              QStringLiteral("couldn't start the AAC encoder"));
        audio_->time_base = encoder_->time_base;

        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_)
            fail(QStringLiteral("out of memory"));
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = mixRateHz;
        // Format, sample count and channel layout must be set before av_frame_get_buffer(), which
        // sizes the buffer from them.
        frame_->nb_samples = frameSize();
        check(av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout), QStringLiteral("out of memory"));
        check(av_frame_get_buffer(frame_.get(), 0), QStringLiteral("out of memory"));
    }

    void addVideo(const path& cameraFile)
    {
        AVFormatContext* raw = nullptr;
        // The "file:" prefix and absolute path stop FFmpeg from taking a colon in the file name
        // for a protocol.
        const std::string url = "file:" + std::filesystem::absolute(cameraFile).string();
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
        // FFmpeg leaves the options it did not use in the dictionary. It is freed before check(),
        // which may throw.
        av_dict_free(&options);
        check(opened, QStringLiteral("couldn't read the camera recording"));
        video_.input.reset(raw);
        check(avformat_find_stream_info(raw, nullptr), QStringLiteral("couldn't read the camera recording"));
        video_.inputIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_.inputIndex < 0) {
            video_.ended = true;  // a recording without picture: the movie gets none either
            return;
        }
        const AVStream* in = raw->streams[video_.inputIndex];
        video_.output = avformat_new_stream(output_.get(), nullptr);
        video_.packets = std::make_unique<PicturePackets>(raw, video_.inputIndex);
        if (!video_.output)
            fail(QStringLiteral("out of memory"));
        check(avcodec_parameters_copy(video_.output->codecpar, in->codecpar),
              QStringLiteral("couldn't copy the picture"));
        // The tag belongs to the source container; zero lets the output muxer choose its own.
        video_.output->codecpar->codec_tag = 0;
        video_.output->time_base = in->time_base;
        // The camera's rotation travels as a display matrix: keep it, or a phone held upright
        // plays sideways.
        size_t size = 0;
        if (const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
            uint8_t* copy = av_stream_new_side_data(video_.output, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (copy)
                std::memcpy(copy, matrix, size);
        }
        // The picture's first timestamp goes where the recording begins on the timeline.
        const int64_t start = raw->start_time;
        // In microseconds, FFmpeg's AV_TIME_BASE. With a file start of 0.5 s and a clock start of
        // 0.2 s this is 300000, so a packet stamped 0.5 s lands at 0.2 s. The start is the whole
        // file's, so a picture that begins later than the sound keeps its delay.
        videoStart_ = (start == AV_NOPTS_VALUE ? 0 : start) - std::llround(clockStartSeconds_ * AV_TIME_BASE);
    }

    void drainEncoder()
    {
        for (;;) {
            const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
            // EAGAIN means the encoder wants more sound first; EOF comes after the flush in
            // finish(). Both end the drain normally.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            check(received, QStringLiteral("couldn't encode the sound"));
            // The muxer may change a stream's time base when it writes the header, so the current
            // one is read here.
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, audio_->time_base);
            packet_->stream_index = audio_->index;
            // Takes over the packet's data and leaves packet_ blank, ready for the next round.
            check(av_interleaved_write_frame(output_.get(), packet_.get()), QStringLiteral("couldn't write the file"));
        }
    }

    // Copies picture packets that start before `untilSeconds` and before the take's end.
    void copyVideoUntil(double untilSeconds)
    {
        if (video_.ended || !video_.output)
            return;
        const AVStream* in = video_.input->streams[video_.inputIndex];
        // The same shift in the camera stream's ticks: 300000 microseconds are 180 ticks at 1/600
        // s.
        const int64_t offset = av_rescale_q(videoStart_, AV_TIME_BASE_Q, in->time_base);
        while (!video_.ended) {
            AVPacket* next = video_.packets->front();
            if (!next) {
                video_.ended = true;  // the end, or where a cut recording stops
                return;
            }
            AVPacket& packet = *next;
            // Measured by decoding time, the order packets are stored in; display times can jump
            // back and forth between neighbours.
            const double seconds = double(packet.dts - offset) * av_q2d(in->time_base);
            if (seconds >= clockSeconds_) {
                video_.ended = true;  // the take ends at D
                return;
            }
            // The packet stays at the front with its timestamps untouched, and the next call takes
            // it up again.
            if (seconds > untilSeconds)
                return;
            packet.pts -= offset;
            packet.dts -= offset;
            av_packet_rescale_ts(&packet, in->time_base, video_.output->time_base);
            packet.stream_index = video_.output->index;
            // The byte position in the camera file means nothing in the new one.
            packet.pos = -1;
            const int written = av_interleaved_write_frame(output_.get(), &packet);
            // The write has consumed the packet whatever its result, so it leaves the queue before
            // the check can throw.
            video_.packets->pop();
            check(written, QStringLiteral("couldn't write the file"));
        }
    }

    double clockSeconds_;
    double clockStartSeconds_;
    OutputPtr output_;
    CodecPtr encoder_;
    AVStream* audio_ = nullptr;
    FramePtr frame_;
    PacketPtr packet_;
    VideoCopy video_;
    int64_t videoStart_ = 0;
};

void encode(const Plan& plan, bool movie, const std::optional<path>& cameraFile, const path& file)
{
    TakeWriter writer(file, movie, cameraFile, plan);
    std::vector<PlacedSource> sources;
    sources.reserve(plan.sources.size());
    for (const Placement& placement : plan.sources)
        sources.emplace_back(placement);

    const int64_t totalFrames = toFrames(plan.clockSeconds);
    const int64_t block = writer.frameSize();
    std::vector<float> mix(size_t(block) * 2);
    // Two seconds are 96000 frames: with blocks of 1024 that makes 93 full ones and a last one of
    // 768.
    for (int64_t start = 0; start < totalFrames; start += block) {
        const int64_t frames = std::min(block, totalFrames - start);
        // Sources add to what is there, so the previous block has to be cleared first.
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (PlacedSource& source : sources)
            source.addInto(mix, start, frames);
        writer.writeAudio(mix, frames, start);
    }
    writer.finish();
}

std::optional<Placement> place(const path& file, int track, double atOrOffset, double fromSeconds,
                               double clockSeconds, double sourceSeconds)
{
    // A negative offset is clamped to zero here; the caller must already have added the part that
    // falls before zero to fromSeconds.
    const double at = std::max(atOrOffset, 0.0);
    // Ends with the timeline or the source, whichever comes first. A source that starts after the
    // end gets a negative length and is dropped by the test below, which asks for more than 2400
    // frames.
    const double length = std::min(clockSeconds - at, sourceSeconds - fromSeconds);
    // Compared in whole mix samples: 10 - 9.95 is 0.0500000000000007 in binary, yet exactly 0.05 s.
    if (!(toFrames(length) > toFrames(shortestSourceSeconds)))
        return std::nullopt;
    return Placement{file, track, at, fromSeconds, length};
}

}  // namespace

Plan plan(const Inputs& in)
{
    Plan plan;
    const std::optional<path> macFile = in.computerAudio ? std::optional(in.computerAudio->file) : std::nullopt;
    // The camera recording sets the timeline's length when there is one, even if the computer's
    // audio runs longer.
    plan.clockFile = in.cameraFile ? in.cameraFile : macFile;
    if (!plan.clockFile)
        fail(QStringLiteral("nothing was recorded (no such file)"));
    const double fileSeconds = reading(*plan.clockFile, [&] { return AudioIO::durationSeconds(*plan.clockFile); });

    // Where the camera recording begins after the recording's start: a first sample the capture
    // dropped or got late leaves a gap there. One that begins a little before (a sample captured
    // as the output started) moves the timeline's zero back to it, and everything else with it,
    // so nothing recorded is cut.
    double lead = 0;
    // With timestamp zero at -1.5 s and a first timestamp of 1.8 s, the recording begins 0.3 s
    // late.
    if (in.cameraFile && in.cameraTimestampZeroSeconds)
        lead = *in.cameraTimestampZeroSeconds
               + reading(*in.cameraFile, [&] { return AudioIO::startTimeSeconds(*in.cameraFile); });
    if (std::abs(lead) > furthestCameraLeadSeconds)
        lead = 0;  // a clock that restarted under the recording: its first timestamp counts as its start
    // A lead of 0.3 gives no shift and a clock start of 0.3, so a 60 s file makes D 60.3. A lead
    // of -0.2 gives a shift of -0.2 and a clock start of 0, and an offset of 1.0 becomes 1.2 once
    // the shift is subtracted.
    const double zeroShift = std::min(lead, 0.0);  // added to the offsets the recorder worked out
    plan.clockStartSeconds = lead - zeroShift;
    plan.clockSeconds = plan.clockStartSeconds + fileSeconds;
    const double D = plan.clockSeconds;

    // The camera's sound, every track, each where its own first timestamp puts it.
    if (in.cameraFile) {
        const int tracks = AudioIO::audioTrackCount(*in.cameraFile);
        for (int track = 0; track < tracks; ++track) {
            const double start = plan.clockStartSeconds + reading(*in.cameraFile, [&] {
                return AudioIO::StreamDecoder(*in.cameraFile, mixRateHz, track).startSeconds();
            });
            // The length is an upper bound reaching to the timeline's end; a track that stops
            // earlier leaves silence. These placements bypass place(), so its minimum length does
            // not apply.
            if (start < D)
                plan.sources.push_back(Placement{*in.cameraFile, track, start, 0, D - start});
        }
    }

    // The computer's audio; as the clock itself it starts at zero whatever its offset says.
    if (macFile && AudioIO::audioTrackCount(*macFile) > 0) {
        const double M = reading(*macFile, [&] { return AudioIO::durationSeconds(*macFile); });
        const double offset = in.cameraFile ? in.computerAudio->offsetSeconds - zeroShift : 0.0;
        // An offset of -0.4 s skips the first 0.4 s of the file, and place() puts the rest at
        // zero.
        const double skip = offset <= 0 ? -offset : 0.0;
        if (auto placed = place(*macFile, 0, offset, skip, D, M))
            plan.sources.push_back(*placed);
    }

    // The song's stems: only for a microphone take whose song really started.
    const TakeContext& ctx = in.context;
    if (!ctx.systemAudio && in.backingOffsetSeconds) {
        std::vector<path> stems;
        if (ctx.includeBacking)
            stems.push_back(ctx.drumlessURL);
        if (ctx.includeOriginalDrums && ctx.drumsURL)
            stems.push_back(*ctx.drumsURL);
        const double offset = *in.backingOffsetSeconds - zeroShift;
        // From song position 30, an offset of 1.5 plays from 30 at 1.5 s; an offset of -0.25 plays
        // from 30.25 at zero.
        const double from = in.songPositionSeconds + (offset <= 0 ? -offset : 0.0);
        for (const path& stem : stems) {
            // A stem without an audio track is left out instead of failing the whole mix.
            if (AudioIO::audioTrackCount(stem) == 0)
                continue;
            const double S = reading(stem, [&] { return AudioIO::durationSeconds(stem); });
            if (auto placed = place(stem, 0, offset, from, D, S))
                plan.sources.push_back(*placed);
        }
    }
    return plan;
}

path mixdown(const Inputs& inputs, const path& takesFolder, const QDateTime& now)
{
    // Planned before anything is created, so a take with no recording fails without touching the
    // takes folder.
    const Plan takePlan = plan(inputs);
    const bool movie = inputs.context.video;

    std::error_code error;
    const path scratch = scratchFolder(takesFolder);
    // Creates the takes folder as well, being its parent.
    std::filesystem::create_directories(scratch, error);
    if (error)
        fail(QStringLiteral("couldn't create the folder \"%1\": %2")
                 .arg(PathText::toQString(scratch), QString::fromLocal8Bit(error.message().c_str())));

    // Written under a name of its own and linked into place only when complete and on the disk.
    const path unfinished = scratch / PathText::fromQString(
        QStringLiteral("rimshade-export-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + (movie ? QStringLiteral(".mov") : QStringLiteral(".m4a")));
    try {
        encode(takePlan, movie, inputs.cameraFile, unfinished);
        // The contents must reach the disk before the file gets its final name, or a crash could
        // leave a named take with missing data.
        syncToDisk(unfinished);
    } catch (...) {
        // The error_code overload does not throw, so the exception being handled reaches the
        // caller unchanged.
        std::filesystem::remove(unfinished, error);
        throw;
    }

    // link() never replaces an existing file, so a take saved meanwhile under the same name is safe.
    for (;;) {
        // Searched again on each pass: if another file takes the name between this check and
        // link(), the next pass finds a higher copy number.
        const path target = TakeFileName::firstFree(takesFolder, inputs.context.title, now, movie);
        if (::link(unfinished.c_str(), target.c_str()) == 0) {
            // Both names now refer to the same file, so removing the scratch one leaves the take
            // in place.
            std::filesystem::remove(unfinished, error);
            // The take's name on the disk too, before the caller deletes the recordings.
            try {
                syncToDisk(takesFolder);
            } catch (...) {
                // The scratch name is already gone, so removing this one leaves nothing of the
                // failed export behind.
                std::filesystem::remove(target, error);
                throw;
            }
            return target;
        }
        if (errno != EEXIST) {
            // The text is taken before remove(), which may change errno.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            std::filesystem::remove(unfinished, error);
            fail(QStringLiteral("couldn't name the take: ") + reason);
        }
    }
}

}  // namespace TakeMixdown
