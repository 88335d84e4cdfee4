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

// The file a local address names, in the file system's own bytes. A name that is not UTF-8
// reaches us percent-encoded, byte for byte; QUrl::toLocalFile would decode it into text and
// replace those bytes, naming a file that does not exist.
static fs::path localPath(const QUrl& url)
{
    if (!url.host().isEmpty())
        return LibraryPaths::fromQString(url.toLocalFile());
    return fs::path(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
}

bool AppModel::handleDrop(const QList<QUrl>& urls)
{
    std::vector<std::pair<fs::path, bool>> items;  // each taken item, and whether it is a folder
    for (const QUrl& url : urls) {
        // Only files on this computer are imported; other addresses are passed over.
        if (!url.isLocalFile())
            continue;
        const fs::path item = localPath(url);
        std::error_code ec;
        // The one file-system call left on the main thread: the drop must answer at once
        // whether it was taken, and a folder is taken whatever its name.
        if (fs::is_directory(item, ec))
            items.emplace_back(item, true);
        else if (hasAudioExtension(item))
            items.emplace_back(item, false);
    }
    if (!items.empty())
        clearImportNotice();
    for (const auto& [item, folder] : items) {
        if (folder)
            importFolder(item, true);
        else
            importAudio(item);
    }
    return !items.empty();
}

void AppModel::importAudio(const fs::path& source, std::function<void(std::optional<QUuid>)> done)
{
    imports_.addFile(source, false, std::move(done));
}

std::optional<QUuid> AppModel::addImported(const ImportQueue::Copy& copy)
{
    if (!copy.failure.empty()) {
        noteImportFailure(copy);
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
    if (copy.fromFolder)
        saveSoon();
    else
        save();
    // A folder's song is queued as soon as it is in the library, so the worker can start on it
    // while the folder's later songs are still being copied.
    if (copy.autoProcess)
        if (auto imported = this->track(copy.id))
            enqueueProcessing(*imported);
    return copy.id;
}

void AppModel::noteImportFailure(const ImportQueue::Copy& copy)
{
    printFailureLine("import copy", "fileError(copy " + copy.source.string() + ": " + copy.failure + ")");
    ++importFailures_;
    const QString name = LibraryPaths::toQString(copy.source.filename());
    const QString reason = QString::fromLocal8Bit(copy.failure.c_str());
    importNotice_ = importFailures_ == 1
        ? QStringLiteral("Couldn't import \u201c%1\u201d: %2").arg(name, reason)
        : QStringLiteral("Couldn't import %1 songs; the last, \u201c%2\u201d: %3").arg(importFailures_).arg(name, reason);
    emit importNoticeChanged();
}

void AppModel::clearImportNotice()
{
    importFailures_ = 0;
    if (importNotice_.isEmpty())
        return;
    importNotice_.clear();
    emit importNoticeChanged();
}

std::vector<fs::path> AppModel::audioFiles(const fs::path& folder)
{
    const std::atomic<bool> never = false;
    return audioFiles(folder, never);
}

std::vector<fs::path> AppModel::audioFiles(const fs::path& folder, const std::atomic<bool>& stop)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // Each folder's entries in name order, so the walk (and the order of equal names) is stable.
    std::vector<fs::path> pending{folder};
    while (!pending.empty() && !stop) {
        const fs::path dir = pending.front();
        pending.erase(pending.begin());
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end && !stop; it.increment(ec))
            if (it->path().filename().string().rfind('.', 0) != 0)  // hidden entries are skipped
                entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());
        std::vector<fs::path> subfolders;
        for (const fs::path& entry : entries) {
            if (stop)
                break;
            std::error_code typeError;
            auto status = fs::symlink_status(entry, typeError);
            if (fs::is_directory(status)) {
                subfolders.push_back(entry);  // walked, even when its name looks like a song
                continue;
            }
            // A link counts as what it names when that is a song. A link to a folder is not
            // walked: it may lead back up (a loop) or out of the folder the user chose.
            if (fs::is_symlink(status))
                status = fs::status(entry, typeError);
            if (fs::is_regular_file(status) && hasAudioExtension(entry))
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
    imports_.addFolder(folder, autoProcess, [this, finished = std::move(finished)] {
        saveIfDue();
        if (finished)
            finished();
    });
}

void AppModel::pickAudio()
{
    if (!pickers_.pickAudioFiles)
        return;
    const QList<QUrl> chosen = pickers_.pickAudioFiles();
    if (!chosen.isEmpty())
        clearImportNotice();
    for (const QUrl& url : chosen) {
        if (!url.isLocalFile())
            continue;
        importAudio(localPath(url));
    }
}

void AppModel::pickFolder()
{
    if (!pickers_.pickFolder)
        return;
    const std::optional<QUrl> url = pickers_.pickFolder();
    if (!url || !url->isLocalFile())
        return;
    clearImportNotice();
    importFolder(localPath(*url), true);
}
