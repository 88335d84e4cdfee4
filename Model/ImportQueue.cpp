#include "Model/ImportQueue.h"

#include "Model/LibraryPaths.h"
#include "Model/SongCopy.h"
#include "Model/UuidText.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

// What a pool-thread body and the queue share. The body posts to the queue only while holding
// the mutex and finding the owner there; the destructor clears the owner under the same mutex,
// so no result is ever posted to a queue that is gone (and Qt drops one posted just before).
struct ImportQueue::Line {
    std::mutex mutex;
    ImportQueue* owner = nullptr;           // null once the queue is gone
    std::optional<fs::path> posted;         // a copy whose result is on its way to the owner
    std::atomic<bool> closed = false;       // set with the owner's end: stop copying
};

namespace {

fs::path normalPath(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// Pool thread: the copy into "Audio" and the tags read from it.
void copyAndRead(ImportQueue::Copy& copy, const fs::path& file, const ImportQueue::TagReader& readTags,
                 const std::atomic<bool>& stop)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    copy.failure = ec ? ec.message() : SongCopy::copyWhole(copy.source, file, stop);
    if (!copy.failure.empty() || stop)
        return;
    try {
        copy.metadata = readTags(file);
    } catch (...) {
        // Tags that cannot be read leave the file name as the title, as for a file FFmpeg rejects.
    }
}

}  // namespace

QThreadPool& ImportQueue::threads()
{
    // Never deleted: deleting a pool waits for its threads, and one may be stuck in a read for good.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        // A body stuck for good keeps its thread; later imports (of another library) still run.
        made->setMaxThreadCount(std::max(made->maxThreadCount(), 16));
        return made;
    }();
    return *pool;
}

template <typename Call>
bool ImportQueue::post(Line& line, Call call, const fs::path* onItsWay)
{
    std::lock_guard lock(line.mutex);
    if (!line.owner)
        return false;
    if (onItsWay)
        line.posted = *onItsWay;
    // Qt drops the call if the queue goes before the event loop delivers it.
    QMetaObject::invokeMethod(line.owner, [owner = line.owner, call] { call(*owner); }, Qt::QueuedConnection);
    return true;
}

ImportQueue::ImportQueue(Walk walk, Arrived arrived)
    : walk_(std::move(walk)), arrived_(std::move(arrived)), readTags_(readAudioMetadata),
      line_(std::make_shared<Line>())
{
    line_->owner = this;
}

ImportQueue::~ImportQueue()
{
    std::lock_guard lock(line_->mutex);
    line_->owner = nullptr;
    line_->closed = true;
    if (line_->posted) {
        std::error_code ec;
        fs::remove(*line_->posted, ec);
    }
}

std::deque<ImportQueue::Pending>::iterator ImportQueue::waiting(Pending::Kind kind, const fs::path& path)
{
    return std::find_if(pending_.begin(), pending_.end(),
                        [&](const Pending& p) { return p.kind == kind && p.path == path; });
}

void ImportQueue::addFile(const fs::path& source, bool autoProcess, FileDone done)
{
    const fs::path path = normalPath(source);
    if (auto same = waiting(Pending::Kind::file, path); same != pending_.end()) {
        same->autoProcess = same->autoProcess || autoProcess;
        same->fileDone.push_back(std::move(done));
        return;
    }
    pending_.push_back({Pending::Kind::file, path, {}, autoProcess, {std::move(done)}, {}});
    startNext();
}

void ImportQueue::addFolder(const fs::path& folder, bool autoProcess, std::function<void()> finished)
{
    const fs::path path = normalPath(folder);
    auto same = waiting(Pending::Kind::folder, path);
    if (same == pending_.end())
        same = waiting(Pending::Kind::folderEnd, path);
    if (same == pending_.end()) {
        pending_.push_back({Pending::Kind::folder, path, {}, autoProcess, {}, {std::move(finished)}});
        startNext();
        return;
    }
    same->folderDone.push_back(std::move(finished));
    if (!autoProcess)
        return;
    same->autoProcess = true;
    for (Pending& p : pending_)  // the songs of a walked folder that are still to come
        if (p.kind == Pending::Kind::file && p.folder == path)
            p.autoProcess = true;
}

void ImportQueue::startNext()
{
    while (!running_ && !pending_.empty()) {
        Pending& next = pending_.front();
        if (next.kind == Pending::Kind::folderEnd) {
            const std::vector<std::function<void()>> finished = std::move(next.folderDone);
            pending_.pop_front();
            QPointer<ImportQueue> self(this);
            for (const auto& call : finished) {
                if (call)
                    call();
                if (!self)
                    return;  // the caller closed the library from its callback
            }
            continue;
        }
        running_ = true;
        if (next.kind == Pending::Kind::folder) {
            threads().start([line = line_, walk = walk_, folder = next.path] {
                const std::vector<fs::path> files = line->closed ? std::vector<fs::path>{} : walk(folder, line->closed);
                post(*line, [files](ImportQueue& queue) { queue.walked(files); });
            });
            return;
        }
        Copy copy;
        copy.id = QUuid::createUuid();
        copy.source = next.path;
        copy.fromFolder = !next.folder.empty();
        const QString extension = LibraryPaths::toQString(next.path.extension()).mid(1);
        copy.fileName = uuidText(copy.id) + "." + (extension.isEmpty() ? QStringLiteral("mp3") : extension);
        const fs::path file = LibraryPaths::audioDir() / LibraryPaths::fromQString(copy.fileName);
        threads().start([line = line_, copy, file, readTags = readTags_]() mutable {
            copyAndRead(copy, file, readTags, line->closed);
            const bool inPlace = copy.failure.empty();
            if (!post(*line, [copy](ImportQueue& queue) { queue.copied(copy); }, inPlace ? &file : nullptr) &&
                inPlace) {
                std::error_code ec;
                fs::remove(file, ec);  // no track will ever name it
            }
        });
        return;
    }
}

void ImportQueue::walked(const std::vector<fs::path>& files)
{
    Pending folder = std::move(pending_.front());
    pending_.pop_front();
    running_ = false;
    std::vector<Pending> listed;
    for (const fs::path& file : files) {
        Pending song{Pending::Kind::file, normalPath(file), folder.path, folder.autoProcess, {}, {}};
        // A song also asked for on its own, later, is imported once, here where the folder lists it.
        if (auto later = waiting(Pending::Kind::file, song.path); later != pending_.end()) {
            song.autoProcess = song.autoProcess || later->autoProcess;
            song.fileDone = std::move(later->fileDone);
            pending_.erase(later);
        }
        listed.push_back(std::move(song));
    }
    listed.push_back({Pending::Kind::folderEnd, folder.path, {}, folder.autoProcess, {}, std::move(folder.folderDone)});
    pending_.insert(pending_.begin(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    startNext();
}

void ImportQueue::copied(Copy copy)
{
    {
        std::lock_guard lock(line_->mutex);
        line_->posted.reset();
    }
    Pending song = std::move(pending_.front());
    pending_.pop_front();
    running_ = false;
    copy.autoProcess = song.autoProcess;  // a request joined while it ran may have changed it
    QPointer<ImportQueue> self(this);
    const std::optional<QUuid> id = arrived_(copy);
    for (const FileDone& done : song.fileDone) {
        if (!self)
            return;
        if (done)
            done(id);
    }
    if (self)
        startNext();
}
