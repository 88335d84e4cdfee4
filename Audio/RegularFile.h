#pragma once
// A file opened for reading only when it is a regular file once links are followed. A FIFO named
// like a song, a stem or a notes file would block open() until some writer came, a device such as
// /dev/zero would never end: both are refused before anything waits on them. The size seen at
// opening is kept, so a reader can bound what it takes by it.
//
// Any thread; one object per reader.
#include <cstdint>
#include <filesystem>
#include <string>

class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& file);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why the file isn't open: "not a regular file" or the system's text. Empty when it is open.
    const std::string& failure() const { return failure_; }
    // The size when it was opened.
    int64_t sizeBytes() const { return sizeBytes_; }

    // Reads up to `bytes` from `offset` on and returns how many were read: fewer at the end of the
    // file (which may have moved since opening), -1 on a read error with errno saying which.
    int64_t readAt(int64_t offset, void* into, int64_t bytes) const;

private:
    int fd_ = -1;
    std::string failure_;
    int64_t sizeBytes_ = 0;
};
