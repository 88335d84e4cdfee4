#pragma once
// The one place that builds paths in the library folder. Every function reads the environment
// afresh, so changing RIMSHADE_SUPPORT_DIR between two calls moves the next file. Nothing here
// creates a folder. Any thread (reads only the environment).
#include "Audio/PathText.h"

#include <QString>
#include <QUuid>

#include <filesystem>
#include <optional>

namespace LibraryPaths {

using std::filesystem::path;

// RIMSHADE_SUPPORT_DIR when set (whatever it holds), else "Rimshade" in the user's data folder.
path supportDir();

path libraryFile();   // "library.json"
path setlistsFile();  // "setlists.json"
path audioDir();      // imported songs
path stemsDir();      // stems, notes, beats, edits
path modelsDir();     // separation weights
path weightsFile();   // "Models/htdemucs_ft_drums-4s-f16.bin"
path lockFile();      // ".rimshade.lock": held by the one running copy that opens this library

// Where demo takes are saved: "Rimshade Takes" in the user's Movies folder (the mixdown, the
// studio and the demo-cam settings all use this one location). Nothing creates it here.
path takesDir();

// The files processing writes for a track, named after its id.
path drumsStem(const QUuid& id);
path drumlessStem(const QUuid& id);
path notesFile(const QUuid& id);
path beatsFile(const QUuid& id);
path editsFile(const QUuid& id);

// A stored file name joined to its folder, only when it is a single path component (no "/",
// not "", "." or ".."): a hand-edited "../../x" never reaches outside the library folder.
std::optional<path> storedFile(const path& folder, const QString& fileName);
std::optional<path> storedFile(const path& folder, const std::optional<QString>& fileName);

// Text of a path for Qt and for messages.
using PathText::fromQString;
using PathText::toQString;

}  // namespace LibraryPaths
