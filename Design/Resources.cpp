/*
 * Finds resource files by choosing a folder anew on each call: the override if one is set, then
 * the folder beside the executable, then the path compiled in. The override is the only state
 * kept.
 */
#include "Design/Resources.h"

#include <system_error>

namespace Resources {
namespace {

std::filesystem::path& overridden()
{
    static std::filesystem::path dir;
    return dir;
}

std::filesystem::path executableDirectory()
{
    std::error_code error;
    // On Linux this link names the running program's file, whatever the working directory.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : exe.parent_path();
}

}  // namespace

std::filesystem::path directory()
{
    if (!overridden().empty())
        return overridden();
    std::error_code error;
    auto beside = executableDirectory() / "resources";
    if (std::filesystem::is_directory(beside, error))
        return beside;
    return RIMSHADE_RESOURCE_DIR;
}

std::optional<std::filesystem::path> modelFile(const std::string& name)
{
    auto file = directory() / "models" / (name + ".rsnn");
    std::error_code error;
    // With an error code given, a missing file or folder yields nullopt instead of an exception.
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

void overrideDirectoryForTesting(const std::filesystem::path& dir) { overridden() = dir; }

}  // namespace Resources
