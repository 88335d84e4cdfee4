// Bringing songs into the library: drops, the two pickers, one file, a folder tree.
#include "Audio/AudioMetadata.h"
#include "Design/Theme.h"
#include "Model/AppError.h"
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Model/NameOrder.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

const std::set<QString>& AppModel::audioExtensions()
{
    static const std::set<QString> extensions{"mp3", "wav", "m4a", "aac", "aiff", "aif", "flac"};
    return extensions;
}

static bool hasAudioExtension(const fs::path& file)
{
    const QString extension = LibraryPaths::toQString(file.extension()).mid(1).toLower();
    return AppModel::audioExtensions().count(extension) > 0;
}

bool AppModel::handleDrop(const QList<QUrl>& urls)
{
    bool taken = false;
    for (const QUrl& url : urls) {
        // Only files on this computer are imported; other addresses are passed over.
        if (!url.isLocalFile())
            continue;
        const fs::path item = LibraryPaths::fromQString(url.toLocalFile());
        std::error_code ec;
        // The one file-system call left on the main thread: the drop must answer at once
        // whether it was taken, and a folder is taken whatever its name.
        if (fs::is_directory(item, ec)) {
            importFolder(item, true);
            taken = true;
        } else if (hasAudioExtension(item)) {
            importAudio(item);
            taken = true;
        }
    }
    return taken;
}

void AppModel::importAudio(const fs::path& source, std::function<void(std::optional<QUuid>)> done)
{
    imports_.addFile(source, false, std::move(done));
}

std::optional<QUuid> AppModel::addImported(const ImportQueue::Copy& copy)
{
    if (!copy.failure.empty()) {
        printFailureLine("import copy", "fileError(copy " + copy.source.string() + ": " + copy.failure + ")");
        return std::nullopt;
    }
    const AudioMetadata& metadata = copy.metadata;
    Track track;
    track.id = copy.id;
    track.title = metadata.title.empty() ? LibraryPaths::toQString(copy.source.stem()) : QString::fromStdString(metadata.title);
    track.artist = metadata.artist.empty() ? QStringLiteral("Unknown artist") : QString::fromStdString(metadata.artist);
    track.audioFileName = copy.fileName;
    track.durationSeconds = metadata.durationSeconds;
    track.colorIndex = static_cast<int64_t>(realTracks_.size()) % Theme::stickerColorCount;
    realTracks_.push_back(track);
    emit realTracksChanged();
    save();
    // A folder's song is queued as soon as it is in the library, so the worker can start on it
    // while the folder's later songs are still being copied.
    if (copy.autoProcess)
        if (auto imported = this->track(copy.id))
            enqueueProcessing(*imported);
    return copy.id;
}

std::vector<fs::path> AppModel::audioFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // Each folder's entries in name order, so the walk (and the order of equal names) is stable.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path dir = pending.front();
        pending.erase(pending.begin());
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind('.', 0) != 0)  // hidden entries are skipped
                entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());
        std::vector<fs::path> subfolders;
        for (const fs::path& entry : entries) {
            std::error_code typeError;
            const auto status = fs::symlink_status(entry, typeError);
            if (fs::is_directory(status))
                subfolders.push_back(entry);  // walked, even when its name looks like a song
            else if (fs::is_regular_file(status) && hasAudioExtension(entry))
                files.push_back(entry);
        }
        pending.insert(pending.begin(), subfolders.begin(), subfolders.end());
    }
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return NameOrder::compare(LibraryPaths::toQString(a.filename()), LibraryPaths::toQString(b.filename())) < 0;
    });
    return files;
}

void AppModel::importFolder(const fs::path& folder, bool autoProcess, std::function<void()> finished)
{
    imports_.addFolder(folder, autoProcess, std::move(finished));
}

void AppModel::pickAudio()
{
    if (!pickers_.pickAudioFiles)
        return;
    for (const QUrl& url : pickers_.pickAudioFiles()) {
        if (!url.isLocalFile())
            continue;
        importAudio(LibraryPaths::fromQString(url.toLocalFile()));
    }
}

void AppModel::pickFolder()
{
    if (!pickers_.pickFolder)
        return;
    const std::optional<QUrl> url = pickers_.pickFolder();
    if (!url || !url->isLocalFile())
        return;
    importFolder(LibraryPaths::fromQString(url->toLocalFile()), true);
}
