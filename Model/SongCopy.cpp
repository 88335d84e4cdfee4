#include "Model/SongCopy.h"

#include "Audio/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace SongCopy {
namespace {

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Closes now, for the close's own error (a write-back that failed shows only there).
    int release()
    {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }
};

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string writeAll(int fd, const char* data, size_t bytes)
{
    while (bytes > 0) {
        const ssize_t written = ::write(fd, data, bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return errorText(written < 0 ? errno : ENOSPC);  // a short write with no error: the disk is full
        data += written;
        bytes -= size_t(written);
    }
    return {};
}

std::string copyBytes(const RegularFile& in, int out, const std::atomic<bool>& stop)
{
    const int64_t size = in.sizeBytes();
    std::vector<char> block(1 << 20);
    int64_t copied = 0;
    for (;;) {
        if (stop)
            return "the import was stopped";
        // Asking for one byte more than the size allows is how a file that grew shows.
        const int64_t wanted = std::min<int64_t>(int64_t(block.size()), size - copied + 1);
        const int64_t got = in.readAt(copied, block.data(), wanted);
        if (got < 0)
            return errorText(errno);
        if (got == 0)
            return {};
        if (copied + got > size)
            return "the file grew while it was copied";
        if (std::string failure = writeAll(out, block.data(), size_t(got)); !failure.empty())
            return failure;
        copied += got;
    }
}

// The rename that put the copy in place lasts through a power cut only once its folder is synced.
void syncFolder(const fs::path& folder)
{
    Descriptor dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

}  // namespace

std::string copyWhole(const fs::path& source, const fs::path& destination, const std::atomic<bool>& stop)
{
    const RegularFile in(source);
    if (!in.isOpen())
        return in.failure();

    std::string hiddenName = (destination.parent_path() / ("." + destination.filename().native() + ".XXXXXX")).native();
    Descriptor out;
    out.fd = ::mkostemp(hiddenName.data(), O_CLOEXEC);
    if (out.fd < 0)
        return errorText(errno);
    const fs::path hidden(hiddenName);

    std::string failure = copyBytes(in, out.fd, stop);
    if (failure.empty() && ::fchmod(out.fd, 0644) != 0)  // mkostemp makes it private to its owner
        failure = errorText(errno);
    if (failure.empty() && ::fsync(out.fd) != 0)
        failure = errorText(errno);
    if (failure.empty() && out.release() != 0)
        failure = errorText(errno);
    if (failure.empty() && ::rename(hidden.c_str(), destination.c_str()) != 0)
        failure = errorText(errno);
    if (!failure.empty()) {
        ::unlink(hidden.c_str());
        return failure;
    }
    syncFolder(destination.parent_path());
    return {};
}

}  // namespace SongCopy
