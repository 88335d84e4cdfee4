#pragma once
// A file opened for reading only when it is a regular file once links are followed. A FIFO named
// like a stem or a notes file would block open() until some writer came, a device such as
// /dev/zero would never end: both are refused before anything waits on them. The size is the one
// seen at opening, and reads never go past it, so a file that grows meanwhile can't make a
// reader take more than it planned for.
//
// Any thread; one object per reader.
#include <cstdint>
#include <filesystem>

class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& file);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why the file isn't open: an errno value (ENOENT, EACCES …; EINVAL for a file that is not
    // a regular one). 0 when it is open.
    int error() const { return error_; }
    // The size when it was opened.
    int64_t sizeBytes() const { return sizeBytes_; }

    // Reads up to `bytes` from `offset` on, never past the size seen at opening. Returns how many
    // were read: fewer when the file has shrunk since, -1 on a read error.
    int64_t readAt(int64_t offset, void* into, int64_t bytes) const;

private:
    int fd_ = -1;
    int error_ = 0;
    int64_t sizeBytes_ = 0;
};
