#include "Audio/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

RegularFile::RegularFile(const std::filesystem::path& file)
{
    // stat() first keeps open() away from devices, whose opening alone can do something; the
    // check on the opened descriptor catches a file swapped in between, and O_NONBLOCK keeps
    // that swapped-in FIFO from blocking the open itself.
    struct stat seen {};
    if (::stat(file.c_str(), &seen) != 0) {
        error_ = errno;
        return;
    }
    if (!S_ISREG(seen.st_mode)) {
        error_ = EINVAL;
        return;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        error_ = EINVAL;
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
    if (fd_ < 0 || offset < 0 || bytes < 0)
        return -1;
    bytes = std::clamp<int64_t>(sizeBytes_ - offset, 0, bytes);
    auto* target = static_cast<char*>(into);
    int64_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd_, target + done, size_t(bytes - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;  // the file is shorter than it was
        done += got;
    }
    return done;
}
