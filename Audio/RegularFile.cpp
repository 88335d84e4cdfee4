#include "Audio/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

RegularFile::RegularFile(const std::filesystem::path& file)
{
    // The kind is checked before the open, because opening some devices acts (a tape rewinds), and
    // again on the open file, so a file swapped in between is refused too. O_NONBLOCK keeps open()
    // from waiting should a FIFO take the file's place all the same.
    struct stat named {};
    if (::stat(file.c_str(), &named) != 0) {
        failure_ = errorText(errno);
        return;
    }
    if (!S_ISREG(named.st_mode)) {
        failure_ = "not a regular file";
        return;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        failure_ = errorText(errno);
        return;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        failure_ = errorText(errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        failure_ = "not a regular file";
        ::close(fd);
        return;
    }
    fd_ = fd;
    sizeBytes_ = opened.st_size;
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t RegularFile::readAt(int64_t offset, void* into, int64_t bytes) const
{
    if (fd_ < 0 || offset < 0 || bytes < 0) {
        errno = EBADF;
        return -1;
    }
    auto* target = static_cast<char*>(into);
    int64_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd_, target + done, size_t(bytes - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;  // the end of the file
        done += got;
    }
    return done;
}
