#pragma once
// Moving a file to the user's trash the way the desktop's file managers do: into the home trash
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) with an info record beside it, so the file
// manager lists it and can put it back. The trash and the folders above it are made when missing;
// a home without ~/.local/share must never get stray "files" and "info" folders instead.
//
// Any thread; reads HOME and XDG_DATA_HOME afresh on every call.
#include <filesystem>

namespace DesktopTrash {

// The home trash folder (it may not exist yet).
std::filesystem::path homeTrash();

// Moves `file` (a file, a folder or a link) into the trash under a name not yet used there. False,
// with the file left where it was, when it could not be trashed.
bool moveToTrash(const std::filesystem::path& file);

}  // namespace DesktopTrash
