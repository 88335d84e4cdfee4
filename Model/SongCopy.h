#pragma once
// The copy of one chosen song into the library's "Audio" folder, whole or absent. Only a regular
// file is copied (after following links): a FIFO named like a song would hold the import in
// open() forever, a link to /dev/zero would fill the disk. The copy is bounded by the size the
// file had when it was opened, so a file that keeps growing (or that holds more than its size
// says, as /proc files do) fails instead of filling the disk.
//
// Paths stay the file system's own bytes from end to end: a name that is not valid UTF-8 is
// never turned into text on the way. Any thread; the import queue calls it on its own.
#include <atomic>
#include <filesystem>
#include <string>

namespace SongCopy {

// Writes `destination` under a hidden name beside it, syncs it and renames it into place only
// when every byte is on disk; a failure or `stop` removes the partial copy. Gives the reason of
// a failure (the system's text), empty on success.
std::string copyWhole(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const std::atomic<bool>& stop);

}  // namespace SongCopy
