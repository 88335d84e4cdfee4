#pragma once
// The desktop's file actions that the studio and the demo-cam settings ask for: open a file or a
// folder with its default application, show a file selected in the file manager, move a file to
// the trash. Each says whether it did anything; the screens say so in their status when not, since
// a button that silently does nothing looks broken (a desktop without a file manager or a default
// player is common on minimal installs).
//
// Main thread only. Tests replace `shared()` handlers to count the calls instead of opening
// windows; the program keeps the defaults.
#include <QString>

#include <filesystem>
#include <functional>

struct Workspace {
    std::function<bool(const std::filesystem::path&)> open;  // QDesktopServices
    // The file manager's ShowItems over D-Bus; without one, its folder is opened instead.
    std::function<bool(const std::filesystem::path&)> reveal;
    std::function<bool(const std::filesystem::path&)> moveToTrash;  // DesktopTrash

    static Workspace& shared();
    static Workspace desktop();  // the defaults

    // What a screen says when an action above did nothing.
    static QString notOpenedText(const std::filesystem::path& file);
    static QString notShownText(const std::filesystem::path& file);
    static QString notTrashedText(const std::filesystem::path& file);
    static QString takesFolderNotOpenedText();
};

// Creates the takes folder (and its missing parents; a failure is ignored) and opens it. False
// when nothing could open it.
bool openTakesFolder();
