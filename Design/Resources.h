#pragma once
// Where the application's read-only resources (fonts, drum models) live on disk.
#include <filesystem>
#include <optional>
#include <string>

namespace Resources {

// The "resources" folder beside the executable when there is one, else the build tree's.
std::filesystem::path directory();

// The drum model `name` ("DrumHits", "Beats") if its file exists: models/<name>.rsnn.
std::optional<std::filesystem::path> modelFile(const std::string& name);

// Tests point the lookup at another folder (an empty path restores the default).
void overrideDirectoryForTesting(const std::filesystem::path& dir);

}  // namespace Resources
