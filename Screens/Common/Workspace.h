#pragma once
// The desktop's file actions that the studio and the demo-cam settings ask for: open a file or a
// folder with its default application, show a file selected in the file manager, move a file to
// the trash. None reports a failure to the user.
//
// Main thread only. Tests replace `shared()` handlers to count the calls instead of opening
// windows; the program keeps the defaults.
#include <QString>

#include <filesystem>
#include <functional>

struct Workspace {
    std::function<void(const std::filesystem::path&)> open;    // QDesktopServices
    // The file manager's ShowItems over D-Bus; without one, its folder is opened instead.
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<bool(const std::filesystem::path&)> moveToTrash;  // QFile::moveToTrash

    static Workspace& shared();
    static Workspace desktop();  // the defaults
};

// Creates the takes folder (and its missing parents; a failure is ignored) and opens it.
void openTakesFolder();
