// Bringing songs into the library: drops, the two pickers, one file, a folder tree.
#include "Audio/AudioMetadata.h"
#include "Audio/SaveFile.h"
#include "Design/Theme.h"
#include "Model/AppError.h"
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Model/UuidText.h"


#include <QFile>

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

// The order a file manager lists names in: letter case ignored, runs of digits compared by their
// numeric value ("Take 2" before "Take 10"). Independent of the locale, so a folder always
// imports in the same order.
static int fileNameOrder(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].isDigit())
                ++endA;
            while (endB < b.size() && b[endB].isDigit())
                ++endB;
            // Compare the runs without their leading zeros: longer is larger, else digit by digit.
            QStringView runA = QStringView(a).mid(i, endA - i), runB = QStringView(b).mid(j, endB - j);
            while (runA.size() > 1 && runA.front() == '0')
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == '0')
                runB = runB.mid(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
            if (int c = runA.compare(runB); c != 0)
                return c;
            i = endA;
            j = endB;
            continue;
        }
        if (int c = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive); c != 0)
            return c;
        ++i;
        ++j;
    }
    return (a.size() - i > 0) - (b.size() - j > 0);
}

// The copy is whole or absent: it is written beside its final name and renamed into place only
// once every byte is on disk, so a full disk leaves no partial song in "Audio" that nothing names.
// Gives the reason of a failure, empty on success.
static std::string copyWhole(const fs::path& source, const fs::path& destination)
{
    QFile in(LibraryPaths::toQString(source));
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString().toStdString();
    QSaveFile out(LibraryPaths::toQString(destination));
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString().toStdString();
    constexpr qint64 blockBytes = 1 << 20;
    for (;;) {
        const QByteArray block = in.read(blockBytes);
        if (in.error() != QFileDevice::NoError)
            return in.errorString().toStdString();
        if (block.isEmpty())
            break;
        if (out.write(block) != block.size())
            return out.errorString().toStdString();
    }
    return commitWhole(out) ? std::string() : out.errorString().toStdString();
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
        if (fs::is_directory(item, ec)) {
            QMetaObject::invokeMethod(this, [this, item] { importFolder(item, true); }, Qt::QueuedConnection);
            taken = true;
        } else if (hasAudioExtension(item)) {
            QMetaObject::invokeMethod(this, [this, item] { importAudio(item); }, Qt::QueuedConnection);
            taken = true;
        }
    }
    return taken;
}

std::optional<QUuid> AppModel::importAudio(const fs::path& source)
{
    const QUuid id = QUuid::createUuid();
    QString extension = LibraryPaths::toQString(source.extension()).mid(1);
    if (extension.isEmpty())
        extension = QStringLiteral("mp3");
    const QString fileName = uuidText(id) + "." + extension;
    const fs::path copy = LibraryPaths::audioDir() / LibraryPaths::fromQString(fileName);

    std::error_code ec;
    fs::create_directories(LibraryPaths::audioDir(), ec);
    const std::string failure = ec ? ec.message() : copyWhole(source, copy);
    if (!failure.empty()) {
        printFailureLine("import copy", "fileError(copy " + source.string() + ": " + failure + ")");
        return std::nullopt;
    }

    const AudioMetadata metadata = readAudioMetadata(copy);
    Track track;
    track.id = id;
    track.title = metadata.title.empty() ? LibraryPaths::toQString(source.stem()) : QString::fromStdString(metadata.title);
    track.artist = metadata.artist.empty() ? QStringLiteral("Unknown artist") : QString::fromStdString(metadata.artist);
    track.audioFileName = fileName;
    track.durationSeconds = metadata.durationSeconds;
    track.colorIndex = static_cast<int64_t>(realTracks_.size()) % Theme::stickerColorCount;
    realTracks_.push_back(track);
    emit realTracksChanged();
    save();
    return id;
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
        return fileNameOrder(LibraryPaths::toQString(a.filename()), LibraryPaths::toQString(b.filename())) < 0;
    });
    return files;
}

void AppModel::importFolder(const fs::path& folder, bool autoProcess, std::function<void()> finished)
{
    auto files = std::make_shared<std::vector<fs::path>>(audioFiles(folder));
    importNext(files, 0, autoProcess, std::move(finished));
}

void AppModel::importNext(std::shared_ptr<std::vector<fs::path>> files, size_t next, bool autoProcess,
                          std::function<void()> finished)
{
    if (next >= files->size()) {
        if (finished)
            finished();
        return;
    }
    // One file per event-loop turn: the worker can start on the first song while the rest copy.
    if (auto id = importAudio((*files)[next]); id && autoProcess)
        if (auto imported = track(*id))
            enqueueProcessing(*imported);
    QMetaObject::invokeMethod(
        this, [this, files, next, autoProcess, finished] { importNext(files, next + 1, autoProcess, finished); },
        Qt::QueuedConnection);
}

void AppModel::pickAudio()
{
    if (!pickers_.pickAudioFiles)
        return;
    for (const QUrl& url : pickers_.pickAudioFiles()) {
        if (!url.isLocalFile())
            continue;
        const fs::path file = LibraryPaths::fromQString(url.toLocalFile());
        QMetaObject::invokeMethod(this, [this, file] { importAudio(file); }, Qt::QueuedConnection);
    }
}

void AppModel::pickFolder()
{
    if (!pickers_.pickFolder)
        return;
    const std::optional<QUrl> url = pickers_.pickFolder();
    if (!url || !url->isLocalFile())
        return;
    const fs::path folder = LibraryPaths::fromQString(url->toLocalFile());
    QMetaObject::invokeMethod(this, [this, folder] { importFolder(folder, true); }, Qt::QueuedConnection);
}
