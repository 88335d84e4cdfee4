/*
 * Builds the whole header in memory, then writes it and the samples in one forward pass. Both size
 * fields follow from the frame count, so nothing is patched afterwards, and a length they can't
 * hold is refused before the file is opened.
 */
#include "bench/engine/float_wav.h"

#include <cstdio>
#include <memory>
#include <string>

namespace rimshade::bench {
namespace {

void put32(std::string& bytes, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(char((v >> shift) & 0xFF));
}

void put16(std::string& bytes, std::uint16_t v)
{
    bytes.push_back(char(v & 0xFF));
    bytes.push_back(char(v >> 8));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

bool writeFloatWav(const std::filesystem::path& file, const float* interleaved, std::int64_t frames, int channels,
                   int sampleRate)
{
    const std::uint64_t dataBytes = std::uint64_t(frames) * std::uint64_t(channels) * 4u;
    if (frames < 0 || dataBytes > 0xFFFFFFFFull - 36)
        return false;  // a RIFF file holds at most 4 GiB
    std::string header = "RIFF";
    // The size leaves out its own field and the "RIFF" tag: 44 header bytes less 8 are 36.
    put32(header, std::uint32_t(36 + dataBytes));
    header += "WAVEfmt ";
    put32(header, 16);
    put16(header, 3);  // IEEE float
    put16(header, std::uint16_t(channels));
    put32(header, std::uint32_t(sampleRate));
    // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 4 = 352800.
    put32(header, std::uint32_t(sampleRate * channels * 4));
    put16(header, std::uint16_t(channels * 4));
    put16(header, 32);
    header += "data";
    put32(header, std::uint32_t(dataBytes));

    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
    if (!out)
        return false;
    // The samples are little-endian floats in memory already: written as they are.
    const bool written = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size() &&
                         std::fwrite(interleaved, 4, std::size_t(frames) * std::size_t(channels), out.get()) ==
                             std::size_t(frames) * std::size_t(channels);
    // Buffered data may fail to reach the disk only at closing, so that result counts too. fclose
    // stands first so that it also runs after a failed write.
    return std::fclose(out.release()) == 0 && written;
}

} // namespace rimshade::bench
