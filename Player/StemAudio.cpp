#include "Player/StemAudio.h"

#include "Audio/AudioIO.h"
#include "Model/LibraryPaths.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// The data chunk of a WAV image when it holds 16-bit PCM stereo at 44.1 kHz; none otherwise
// (then the file goes through the decoder, which reads every other layout).
struct PcmData {
    qint64 offset = 0;
    qint64 bytes = 0;
};

std::optional<PcmData> plainStereoPcm(const uchar* data, qint64 size)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool formatFits = false;
    qint64 at = 12;
    while (at + 8 <= size) {
        const uchar* chunk = data + at;
        const qint64 length = qFromLittleEndian<quint32>(chunk + 4);
        const qint64 body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16 && body + 16 <= size) {
            const quint16 tag = qFromLittleEndian<quint16>(chunk + 8);
            const quint16 channels = qFromLittleEndian<quint16>(chunk + 10);
            const quint32 rate = qFromLittleEndian<quint32>(chunk + 12);
            const quint16 bits = qFromLittleEndian<quint16>(chunk + 22);
            // 0xFFFE is the extensible form; with 16 bits and 2 channels it is plain PCM too.
            formatFits = (tag == 1 || tag == 0xFFFE) && channels == 2 && rate == AudioIO::sampleRateHz && bits == 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!formatFits)
                return std::nullopt;
            // A writer that never patched the length leaves it too long: take what the file has.
            return PcmData{body, std::min(length, size - body) / 4 * 4};
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

std::shared_ptr<const Stem> mapped(const std::filesystem::path& file)
{
    auto source = std::make_shared<QFile>(LibraryPaths::toQString(file));
    if (!source->open(QIODevice::ReadOnly) || source->size() < 12)
        return nullptr;
    const uchar* data = source->map(0, source->size());
    if (!data)
        return nullptr;
    const auto pcm = plainStereoPcm(data, source->size());
    if (!pcm)
        return nullptr;
    // WAV data starts at an even offset; int16 reads need 2-byte alignment, which the page-aligned
    // mapping plus an even offset gives.
    if (pcm->offset % 2 != 0)
        return nullptr;
    auto stem = std::make_shared<Stem>();
    stem->samples = reinterpret_cast<const int16_t*>(data + pcm->offset);
    stem->frames = pcm->bytes / 4;
    stem->storage = source;
    return stem;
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
    if (auto stem = mapped(file))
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
