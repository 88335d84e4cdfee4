#include "Recorder/CafWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// CAF stores every header field big-endian.
void putBE(std::vector<unsigned char>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putTag(std::vector<unsigned char>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

constexpr uint32_t floatFlag = 1;         // kCAFLinearPCMFormatFlagIsFloat
constexpr uint32_t littleEndianFlag = 2;  // kCAFLinearPCMFormatFlagIsLittleEndian

}  // namespace

CafWriter::~CafWriter() { close(); }

std::optional<QString> CafWriter::open(const std::filesystem::path& file, double sampleRateHz, int channels)
{
    close();
    writeError_.reset();
    framesWritten_ = 0;
    channels_ = channels;
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return QString::fromLocal8Bit(std::strerror(errno));

    std::vector<unsigned char> header;
    putTag(header, "caff");
    putBE(header, 1, 2);  // file version
    putBE(header, 0, 2);  // file flags
    putTag(header, "desc");
    putBE(header, 32, 8);
    putBE(header, bitsOf(sampleRateHz), 8);
    putTag(header, "lpcm");
    putBE(header, floatFlag | littleEndianFlag, 4);
    putBE(header, uint32_t(4 * channels), 4);  // bytes per packet
    putBE(header, 1, 4);                       // frames per packet
    putBE(header, uint32_t(channels), 4);
    putBE(header, 32, 4);  // bits per channel
    putTag(header, "data");
    dataSizeOffset_ = int64_t(header.size());
    putBE(header, ~uint64_t(0), 8);  // -1: the data runs to the end of the file
    putBE(header, 0, 4);             // edit count
    if (!writeBytes(header.data(), header.size()))
        return writeError_;
    return std::nullopt;
}

bool CafWriter::writeBytes(const void* data, size_t bytes)
{
    if (fd_ < 0 || writeError_)
        return false;
    const auto* at = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t written = ::write(fd_, at, bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A short write with no error code is the disk filling up.
            writeError_ = QString::fromLocal8Bit(std::strerror(written < 0 ? errno : ENOSPC));
            return false;
        }
        at += written;
        bytes -= size_t(written);
    }
    return true;
}

bool CafWriter::write(const float* interleaved, int64_t frames)
{
    if (frames <= 0)
        return !writeError_;
    // Little-endian floats as declared in the header; this program runs on little-endian x86-64.
    if (!writeBytes(interleaved, size_t(frames) * size_t(channels_) * sizeof(float)))
        return false;
    framesWritten_ += frames;
    return true;
}

bool CafWriter::writeSilence(int64_t frames)
{
    static const std::array<float, 2048> zeros{};
    const int64_t perBlock = int64_t(zeros.size()) / std::max(channels_, 1);
    while (frames > 0) {
        const int64_t count = std::min(frames, perBlock);
        if (!write(zeros.data(), count))
            return false;
        frames -= count;
    }
    return true;
}

void CafWriter::close()
{
    if (fd_ < 0)
        return;
    if (!writeError_) {
        std::vector<unsigned char> size;
        // The data chunk counts its edit-count field too.
    putBE(size, uint64_t(framesWritten_) * uint64_t(channels_) * sizeof(float) + 4, 8);
        // A failure here leaves -1, which readers take as "to the end": nothing is lost.
        (void)!::pwrite(fd_, size.data(), size.size(), dataSizeOffset_);
    }
    ::close(fd_);
    fd_ = -1;
}
