#pragma once
// A full small filesystem for the tests of what the program does when the disk runs out: a tmpfs
// of a given size mounted over a folder for the life of the object, unmounted after. Mounting
// needs the right to mount (root has it, in CI and on the development machines); without it
// mount() gives nothing and the test skips. Header-only, so the audio tests use it too.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class SmallFilesystem {
public:
    static std::unique_ptr<SmallFilesystem> mount(const std::filesystem::path& folder, uint64_t bytes)
    {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return nullptr;
        return std::unique_ptr<SmallFilesystem>(new SmallFilesystem(folder));
    }
    ~SmallFilesystem() { ::umount2(folder_.c_str(), MNT_DETACH); }

    uint64_t freeBytes() const
    {
        struct statvfs s {};
        ::statvfs(folder_.c_str(), &s);
        return uint64_t(s.f_bavail) * s.f_frsize;
    }
    // Fills the filesystem with a file of its own until `bytes` (rounded down to whole pages) stay free.
    void leaveFree(uint64_t bytes)
    {
        std::filesystem::remove(folder_ / ".filler");
        const uint64_t take = freeBytes() > bytes ? freeBytes() - bytes : 0;
        std::ofstream(folder_ / ".filler", std::ios::binary) << std::string(take, 'f');
    }
    // Every regular file under the mount point but the filler (a partial file left behind shows here).
    std::vector<std::filesystem::path> files() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
            if (entry.is_regular_file() && entry.path().filename() != ".filler")
                found.push_back(entry.path());
        return found;
    }

private:
    explicit SmallFilesystem(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};
