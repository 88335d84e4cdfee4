#include "Player/StemAudio.h"

#include "Audio/AudioIO.h"
#include "Audio/RegularFile.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

// Where the samples of a WAV holding 16-bit PCM stereo at 44.1 kHz lie; none for any other file
// (then it goes through the decoder, which reads every other layout).
struct PcmData {
    int64_t offset = 0;
    int64_t bytes = 0;
};

std::optional<PcmData> plainStereoPcm(const RegularFile& source)
{
    std::array<uchar, 12> riff{};
    if (source.readAt(0, riff.data(), 12) != 12 || std::memcmp(riff.data(), "RIFF", 4) != 0
        || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    const int64_t size = source.sizeBytes();
    bool formatFits = false;
    int64_t at = 12;
    while (at + 8 <= size) {
        std::array<uchar, 24> chunk{};  // the chunk's name and length, then the start of its body
        const int64_t got = source.readAt(at, chunk.data(), int64_t(chunk.size()));
        if (got < 8)
            return std::nullopt;
        const int64_t length = qFromLittleEndian<quint32>(chunk.data() + 4);
        const int64_t body = at + 8;
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && length >= 16 && got >= 24) {
            const quint16 tag = qFromLittleEndian<quint16>(chunk.data() + 8);
            const quint16 channels = qFromLittleEndian<quint16>(chunk.data() + 10);
            const quint32 rate = qFromLittleEndian<quint32>(chunk.data() + 12);
            const quint16 bits = qFromLittleEndian<quint16>(chunk.data() + 22);
            // 0xFFFE is the extensible form; with 16 bits and 2 channels it is plain PCM too.
            formatFits = (tag == 1 || tag == 0xFFFE) && channels == 2 && rate == AudioIO::sampleRateHz && bits == 16;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!formatFits)
                return std::nullopt;
            // A writer that never patched the length leaves it too long: take what the file has.
            return PcmData{body, std::min(length, size - body) / 4 * 4};
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

// The samples are read into memory rather than mapped: a mapped file that another program
// shortens (a sync client, a restore) takes the pages away under the audio thread, which then
// dies of SIGBUS; and a mapping's first touch of a page waits on the disk inside the feed.
// A file that shrinks while it is read keeps the frames that were there.
std::shared_ptr<const Stem> readPlainStereo(const RegularFile& source)
{
    const auto pcm = plainStereoPcm(source);
    if (!pcm)
        return nullptr;
    std::vector<int16_t> samples(size_t(pcm->bytes / 2));
    const int64_t got = source.readAt(pcm->offset, samples.data(), pcm->bytes);
    if (got < 0)
        return nullptr;
    samples.resize(size_t(got / 4 * 2));
    for (int16_t& sample : samples)
        sample = qFromLittleEndian(sample);
    return Stem::fromSamples(std::move(samples));
}

}  // namespace

std::shared_ptr<const Stem> Stem::fromSamples(std::vector<int16_t> interleaved)
{
    auto owned = std::make_shared<std::vector<int16_t>>(std::move(interleaved));
    auto stem = std::make_shared<Stem>();
    stem->samples = owned->data();
    stem->frames = static_cast<int64_t>(owned->size() / 2);
    stem->storage = owned;
    return stem;
}

std::shared_ptr<const Stem> Stem::open(const std::filesystem::path& file)
{
    const RegularFile source(file);
    if (!source.isOpen())
        return nullptr;
    if (auto stem = readPlainStereo(source))
        return stem;
    try {
        const AudioIO::InterleavedAudio audio = AudioIO::decodeInterleaved(file);
        std::vector<int16_t> samples(audio.samples.size());
        std::transform(audio.samples.begin(), audio.samples.end(), samples.begin(), AudioIO::toPcm16);
        return fromSamples(std::move(samples));
    } catch (...) {
        // The player's failures are silent: a stem that won't open is simply absent.
        return nullptr;
    }
}
