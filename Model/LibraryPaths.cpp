/*
 * Builds the paths of the library by joining fixed names to supportDir(), so a change there moves
 * every library file together; takesDir() stands apart under the Movies folder. Per-track files go
 * through stemsFile(), and file names read from stored data go through storedFile(), which can
 * refuse them.
 */
#include "Model/LibraryPaths.h"

#include "Model/UuidText.h"

#include <QDir>
#include <QStandardPaths>

namespace LibraryPaths {

path supportDir()
{
    if (qEnvironmentVariableIsSet("RIMSHADE_SUPPORT_DIR"))
        return fromQString(qEnvironmentVariable("RIMSHADE_SUPPORT_DIR"));
    // GenericDataLocation is shared by all applications, so the folder name is added here; on
    // Linux this is usually ~/.local/share/Rimshade.
    return fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "Rimshade";
}

path libraryFile() { return supportDir() / "library.json"; }
path setlistsFile() { return supportDir() / "setlists.json"; }
path audioDir() { return supportDir() / "Audio"; }
path stemsDir() { return supportDir() / "Stems"; }
path modelsDir() { return supportDir() / "Models"; }
path weightsFile() { return modelsDir() / "htdemucs_ft_drums-4s-f16.bin"; }
path lockFile() { return supportDir() / ".rimshade.lock"; }

path takesDir()
{
    return fromQString(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)) / "Rimshade Takes";
}

// Joins the id's text and the suffix into one file name, so a track's files sit side by side in
// Stems.
static path stemsFile(const QUuid& id, const char* suffix) { return stemsDir() / fromQString(uuidText(id) + suffix); }

path drumsStem(const QUuid& id) { return stemsFile(id, "-drums.wav"); }
path drumlessStem(const QUuid& id) { return stemsFile(id, "-drumless.wav"); }
path notesFile(const QUuid& id) { return stemsFile(id, "-notes.json"); }
path beatsFile(const QUuid& id) { return stemsFile(id, "-beats.json"); }
path editsFile(const QUuid& id) { return stemsFile(id, "-edits.json"); }

std::optional<path> storedFile(const path& folder, const QString& fileName)
{
    // A null character is refused because system calls end a name there and would open a different
    // file.
    if (fileName.isEmpty() || fileName == "." || fileName == ".." || fileName.contains('/')
        || fileName.contains(QChar(0)))
        return std::nullopt;
    return folder / fromQString(fileName);
}

// Takes a track's optional name directly; an unset name and a refused one both give no path.
std::optional<path> storedFile(const path& folder, const std::optional<QString>& fileName)
{
    return fileName ? storedFile(folder, *fileName) : std::nullopt;
}

}  // namespace LibraryPaths
