#pragma once
// The imports waiting to run, taken one at a time in the order they were asked for. The file work
// of each one (a folder's walk; a song's copy into "Audio" and the read of its tags) runs on a
// pool thread, so a slow network mount, a huge file or a file that makes the demuxer crawl never
// holds up the window; its result comes back to the main thread, where the model turns it into
// a track.
//
// Main thread only, except the bodies it hands to the pool: they work on their own copies of
// what they need and meet the queue only through its Line. Asking for a file or folder that is
// still waiting or running joins that import instead of copying the songs twice; once it is in
// the library, asking again imports it again.
//
// The queue does not wait for a running body when it is destroyed (a read stuck on a dead mount
// would hold up closing the window): the body stops walking or copying, removes the copy it made
// and reports to nobody; a result already posted but not yet taken is removed by the destructor.
// Nor does anything wait for it when the process ends: the bodies run on a pool of their own,
// not on Qt's global pool, which the application object waits for when it goes.
#include "Audio/AudioMetadata.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ImportQueue : public QObject {
public:
    // One song's import as the pool thread hands it back.
    struct Copy {
        QUuid id;                     // the new track's, which also names the copy
        std::filesystem::path source;
        QString fileName;             // the copy's name in "Audio"
        std::string failure;          // why the copy failed; empty when it is in place
        AudioMetadata metadata;       // read from the copy
        bool autoProcess = false;     // some request for it came from a folder that queues its songs
        bool fromFolder = false;      // a folder's walk listed it
    };
    // Gives up, with what it found so far, once `stop` is set: the queue is gone.
    using Walk = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& folder,
                                                                  const std::atomic<bool>& stop)>;
    using TagReader = std::function<AudioMetadata(const std::filesystem::path& song)>;
    // Main thread: makes the track of one finished copy; its id, none when the copy failed.
    using Arrived = std::function<std::optional<QUuid>(const Copy& copy)>;
    using FileDone = std::function<void(std::optional<QUuid> id)>;

    // `walk` and the tag reader run on the pool thread.
    ImportQueue(Walk walk, Arrived arrived);
    ~ImportQueue() override;

    // `done` runs on the main thread once the song is in the library (or its copy failed).
    void addFile(const std::filesystem::path& source, bool autoProcess, FileDone done);
    // The folder's songs join the queue where the folder stood; `finished` runs after the last.
    void addFolder(const std::filesystem::path& folder, bool autoProcess, std::function<void()> finished);
    // Tests hold tag reads with a reader of their own; takes effect from the next import.
    void setTagReader(TagReader reader) { readTags_ = std::move(reader); }
    bool idle() const { return pending_.empty(); }
    // The threads the bodies run on; tests wait on it for a body that nothing reports.
    static QThreadPool& threads();

private:
    struct Line;
    struct Pending {
        enum class Kind { file, folder, folderEnd } kind;
        std::filesystem::path path;    // absolute and normal: the key that joins repeated requests
        std::filesystem::path folder;  // a file's: the folder whose walk listed it
        bool autoProcess = false;
        std::vector<FileDone> fileDone;
        std::vector<std::function<void()>> folderDone;
    };

    std::deque<Pending>::iterator waiting(Pending::Kind kind, const std::filesystem::path& path);
    void startNext();
    void walked(const std::vector<std::filesystem::path>& files);
    void copied(Copy copy);
    // Pool thread: hands `call` to the queue unless it is gone (false then); `onItsWay` names a
    // copy that the destructor removes if the call is never delivered.
    template <typename Call>
    static bool post(Line& line, Call call, const std::filesystem::path* onItsWay = nullptr);

    Walk walk_;
    Arrived arrived_;
    TagReader readTags_;
    std::deque<Pending> pending_;  // the front one is running while running_ is set
    bool running_ = false;
    std::shared_ptr<Line> line_;
};
