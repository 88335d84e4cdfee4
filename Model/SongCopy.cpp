#include "Model/SongCopy.h"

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

const std::string notRegular = "not a regular file";

// The kind is checked before the open, because opening some devices acts (a tape rewinds), and
// again on the open file, so a file swapped in between is refused too. O_NONBLOCK keeps open()
// from waiting should a FIFO take the file's place all the same.
std::string openRegular(const fs::path& source, Descriptor& in, off_t& size)
{
    struct stat named {};
    if (::stat(source.c_str(), &named) != 0)
        return errorText(errno);
    if (!S_ISREG(named.st_mode))
        return notRegular;
    in.fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in.fd < 0)
        return errorText(errno);
    struct stat opened {};
    if (::fstat(in.fd, &opened) != 0)
        return errorText(errno);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return notRegular;
    size = opened.st_size;
    return {};
}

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

std::string copyBytes(int in, int out, off_t size, const std::atomic<bool>& stop)
{
    std::vector<char> block(1 << 20);
    off_t copied = 0;
    for (;;) {
        if (stop)
            return "the import was stopped";
        // Asking for one byte more than the size allows is how a file that grew shows.
        const size_t wanted = size_t(std::min<off_t>(off_t(block.size()), size - copied + 1));
        const ssize_t got = ::read(in, block.data(), wanted);
        if (got < 0 && errno == EINTR)
            continue;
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
    Descriptor in;
    off_t size = 0;
    if (std::string failure = openRegular(source, in, size); !failure.empty())
        return failure;

    std::string hiddenName = (destination.parent_path() / ("." + destination.filename().native() + ".XXXXXX")).native();
    Descriptor out;
    out.fd = ::mkostemp(hiddenName.data(), O_CLOEXEC);
    if (out.fd < 0)
        return errorText(errno);
    const fs::path hidden(hiddenName);

    std::string failure = copyBytes(in.fd, out.fd, size, stop);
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
