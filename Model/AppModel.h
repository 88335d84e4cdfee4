#pragma once
// The application's state, shared by every screen of one window: the route, the search text, the
// library, the set lists with the set being edited and played, the processing queue, and the demo
// recorder. Its operations read and write the library folder (LibraryPaths).
//
// Main thread only. Each observable property has one change signal: assigning an equal value is
// silent, assigning a different one notifies, and every in-place change of a collection (one
// track edited, tracks appended or removed) notifies even when nothing really changed. Separation
// and transcription run on the model's own thread pool and post their results and every progress
// report back to the main thread in order; the destructor waits for them.
#include "Model/ImportQueue.h"
#include "Model/LibraryJson.h"
#include "Model/ModelDownloader.h"
#include "Model/ProcessingSteps.h"
#include "Model/ProgressThrottle.h"
#include "Model/Route.h"
#include "Model/SetList.h"
#include "Model/Track.h"
#include "Recorder/DemoRecorder.h"

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The open panels of "+ ADD SONGS" and "ADD A FOLDER"; tests replace them so no dialog opens.
struct FilePickers {
    std::function<QList<QUrl>()> pickAudioFiles;        // empty when cancelled
    std::function<std::optional<QUrl>()> pickFolder;    // none when cancelled
    static FilePickers dialogs();                        // QFileDialog
};

class AppModel : public QObject {
    Q_OBJECT
public:
    struct SetNowPlaying {
        int64_t position = 0;  // 1-based
        int64_t total = 0;
        std::optional<QString> nextTitle;
        bool operator==(const SetNowPlaying&) const = default;
    };

    explicit AppModel(QObject* parent = nullptr);
    ~AppModel() override;

    // Operations that change the model take ids (and the records they need) by value: a caller
    // may pass a reference into the model's own state, such as realTracks()[0].id or
    // *editSetId(), which the change itself would move or overwrite.

    // ---- state and navigation
    const Route& route() const { return route_; }
    void setRoute(const Route& route);
    const QString& search() const { return search_; }
    void setSearch(const QString& search);
    const std::vector<Track>& realTracks() const { return realTracks_; }
    const std::vector<SetList>& setlists() const { return setlists_; }
    void setSetlists(const std::vector<SetList>& setlists);
    const std::optional<QUuid>& editSetId() const { return editSetId_; }
    void setEditSetId(const std::optional<QUuid>& id);
    const std::optional<QUuid>& playSetId() const { return playSetId_; }
    int64_t playSetPos() const { return playSetPos_; }
    void setPlaySetPos(int64_t position);
    const std::deque<QUuid>& processingQueue() const { return processingQueue_; }
    DemoRecorder& recorder() { return *recorder_; }
    // Tests hand in a recorder on fake capture parts, before any screen has read the recorder.
    void setRecorder(std::unique_ptr<DemoRecorder> recorder) { recorder_ = std::move(recorder); }

    // The tracks whose title, else artist, contains the trimmed search text; follows
    // searchChanged and realTracksChanged.
    std::vector<Track> filteredTracks() const;
    std::optional<Track> track(const std::optional<QUuid>& id) const;
    std::optional<SetList> setlist(const std::optional<QUuid>& id) const;
    void select(Screen screen);
    void open(const Track& track);

    // ---- library folder
    static std::filesystem::path supportDir();
    void save();
    void saveSetlists();
    std::vector<NoteEvent> notes(const Track& track) const;
    std::optional<std::filesystem::path> drumlessURL(const Track& track) const;
    static std::filesystem::path beatsURL(const QUuid& id);
    static std::filesystem::path editsURL(const QUuid& id);
    static void writeBeats(const std::vector<double>& beatTimesSeconds, const QUuid& id);  // throws AppError
    void saveEdits(const ChartEdits& edits, const Track& track);
    void deleteTrack(QUuid id);

    // ---- import
    static const std::set<QString>& audioExtensions();
    bool handleDrop(const QList<QUrl>& urls);
    // Imports run on a background thread, one at a time in the order they were asked for
    // (ImportQueue); each calls back on the main thread. Asking again for a song or folder whose
    // import has not finished joins it: the song is copied once.
    //
    // Copies the file into "Audio", reads its tags, appends an unprocessed track and then calls
    // `done` with its id; none when the copy failed.
    void importAudio(const std::filesystem::path& source, std::function<void(std::optional<QUuid>)> done = {});
    // Imports the folder's audio files one after the other; `finished` runs after the last. The
    // library file is written in batches meanwhile (a folder of thousands of songs would rewrite
    // it thousands of times) and once more before `finished`.
    void importFolder(const std::filesystem::path& folder, bool autoProcess, std::function<void()> finished = {});
    // The folder's songs, in the order a folder import takes them. A link to a song counts as the
    // song; links to folders are not walked (a loop would never end). Any thread; the second form
    // gives up with what it has once `stop` is set.
    static std::vector<std::filesystem::path> audioFiles(const std::filesystem::path& folder);
    static std::vector<std::filesystem::path> audioFiles(const std::filesystem::path& folder,
                                                         const std::atomic<bool>& stop);
    bool importing() const { return !imports_.idle(); }
    // What the library screen says about imports that failed since the user last added songs
    // ("Couldn't import …"); empty when none did. Follows importNoticeChanged.
    const QString& importNotice() const { return importNotice_; }
    int64_t importFailures() const { return importFailures_; }
    void pickAudio();
    void pickFolder();
    void setFilePickers(FilePickers pickers) { pickers_ = std::move(pickers); }
    // Tests hold or slow the tag reads of later imports with a reader of their own.
    void setTagReader(ImportQueue::TagReader reader) { imports_.setTagReader(std::move(reader)); }

    // ---- processing
    void enqueueProcessing(const Track& track);
    void cancelQueued(QUuid id);
    void reprocessTranscription(const Track& track);
    void setProcessingSteps(ProcessingSteps steps) { steps_ = std::move(steps); }
    ModelDownloader& downloader() { return downloader_; }
    bool workerRunning() const { return workerRunning_; }
    static int64_t difficulty(size_t noteCount, std::optional<double> durationSeconds);

    // ---- set lists
    std::optional<SetList> currentSet() const { return setlist(playSetId_); }
    std::optional<SetList> editSet() const { return setlist(editSetId_); }
    void newSetlist();
    void renameSetlist(QUuid setId, QString name);
    void addSong(QUuid trackId, QUuid setId);
    void removeSong(int64_t index, QUuid setId);
    void moveSong(int64_t index, int64_t step, QUuid setId);
    void deleteSetlist(QUuid setId);
    QString setMeta(const SetList& setlist) const;
    void playSetlist(const SetList& setlist);
    std::optional<QUuid> advanceSet();
    std::optional<QUuid> setGo(int64_t step);
    std::optional<SetNowPlaying> setNowPlaying() const;

signals:
    void routeChanged();
    void searchChanged();
    void realTracksChanged();
    void setlistsChanged();
    void editSetIdChanged();
    void playSetIdChanged();
    void playSetPosChanged();
    void processingQueueChanged();
    void importNoticeChanged();

private:
    struct Run;

    void load();
    void loadSetlists();
    void setRealTracks(const std::vector<Track>& tracks);
    void setPlaySetId(const std::optional<QUuid>& id);
    void mutate(QUuid id, const std::function<void(Track&)>& change);
    void mutateSet(QUuid setId, const std::function<void(SetList&)>& change);
    // Keeps the playing set's position on the same song after its song list changed.
    void followPlayingSong(const SetList& before);
    void setAsideUnreadable(bool& flag, const std::filesystem::path& file);

    // The track of one finished import copy (ImportQueue::Arrived).
    std::optional<QUuid> addImported(const ImportQueue::Copy& copy);
    void noteImportFailure(const ImportQueue::Copy& copy);
    // The user adds songs again: the notice about earlier failures goes.
    void clearImportNotice();
    // A folder's songs are saved together: within a short while, at the folder's end, and when
    // the model closes, whichever comes first.
    void saveSoon();
    void saveIfDue();

    void startWorker();
    void workerStep();
    void releaseMemoryWhenIdle();
    void runPipeline(const QUuid& id, std::function<void()> done);
    void runSeparation(std::shared_ptr<Run> run);
    // Stops the separation of track `id` before its next segment, if it is the one running.
    void cancelSeparationOf(const QUuid& id);
    void runTranscription(std::shared_ptr<Run> run);
    void finishRun(std::shared_ptr<Run> run, const TranscriptionResult& result);
    void failRun(std::shared_ptr<Run> run, const std::string& diagnostic, const QString& description);
    void setProgress(QUuid id, double fraction);
    // One engine report of the running separation, shown at most about 30 times a second.
    void paceProgress(QUuid id, double fraction);
    void showHeldProgress();
    // Writes the notes file and the beats file as one change: both new, or both as they were.
    void writeNotesAndBeats(const QUuid& id, const std::vector<NoteEvent>& notes,
                            const std::vector<double>& beatTimesSeconds);

    // Runs `work` on the pool, then `done` on the main thread with its result or its failure.
    template <typename Result>
    void inBackground(std::function<Result()> work, std::function<void(Result)> done,
                      std::function<void(std::string diagnostic, QString description)> failed);

    Route route_;
    std::unique_ptr<DemoRecorder> recorder_;
    QString search_;
    std::vector<Track> realTracks_;
    std::vector<SetList> setlists_;
    std::optional<QUuid> editSetId_;
    std::optional<QUuid> playSetId_;
    int64_t playSetPos_ = 0;
    std::deque<QUuid> processingQueue_;
    bool workerRunning_ = false;
    // The separation under way and its stop flag: deleting its track or closing the model stops
    // it before its next segment instead of letting it run to the end of the song.
    std::optional<QUuid> separatingId_;
    std::shared_ptr<std::atomic<bool>> separationCancel_;
    // Set when the model goes: every transcription under way stops at its next step.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    ProgressThrottle progressThrottle_;
    QTimer progressTimer_;  // single shot: shows the held report when the throttle lets it pass
    QTimer saveTimer_;      // single shot: runs while imported songs wait for their save
    QString importNotice_;
    int64_t importFailures_ = 0;

    bool libraryUnreadable_ = false;   // "library.json" exists but could not be read at start
    bool setlistsUnreadable_ = false;  // the same for "setlists.json"
    bool seededSetlists_ = false;      // RIMSHADE_SEED_SETLIST: the set lists are demo lists, never saved
    ProcessingSteps steps_;
    FilePickers pickers_;
    ModelDownloader downloader_;
    QThreadPool workers_;
    // Last, so it goes first: no import reports to a model that is being torn down.
    ImportQueue imports_;
};
