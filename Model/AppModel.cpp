#include "Model/AppModel.h"

#include "Model/AppError.h"
#include "Model/LibraryPaths.h"
#include "Model/UuidText.h"
#include "Recorder/TakeMixdown.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Stores `value` and says whether it differed: equal assignments notify nobody.
template <typename T>
bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// Two hand-edited records may share an id. Everything keyed by the id (deleting, the player, set
// lists) would treat them as one song, and deleting it would leave the second's files behind. The
// later record gets an id of its own: its files are named in the record and stay where they are,
// and the beats and edits filed under the shared id are copied to the new one.
bool giveRepeatedIdsTheirOwn(std::vector<Track>& tracks)
{
    QSet<QUuid> seen;
    bool repaired = false;
    for (Track& t : tracks) {
        if (seen.contains(t.id)) {
            const QUuid shared = t.id;
            t.id = QUuid::createUuid();
            std::error_code ec;
            for (const auto file : {&LibraryPaths::beatsFile, &LibraryPaths::editsFile})
                fs::copy_file(file(shared), file(t.id), ec);
            printConsoleLine("Rimshade: library.json names the id " + uuidText(shared).toStdString()
                             + " twice — the later song, \"" + t.title.toStdString() + "\", now has the id "
                             + uuidText(t.id).toStdString());
            repaired = true;
        }
        seen.insert(t.id);
    }
    return repaired;
}

}  // namespace

AppModel::AppModel(QObject* parent)
    : QObject(parent),
      recorder_(std::make_unique<DemoRecorder>(DemoRecorder::Parts::standard(
          LibraryPaths::takesDir(), TakeMixdown::scratchFolder(LibraryPaths::takesDir())))),
      steps_(ProcessingSteps::standard()),
      pickers_(FilePickers::dialogs()),
      imports_([](const fs::path& folder, const std::atomic<bool>& stop) { return audioFiles(folder, stop); },
               [this](const ImportQueue::Copy& copy) { return addImported(copy); })
{
    progressTimer_.setSingleShot(true);
    connect(&progressTimer_, &QTimer::timeout, this, &AppModel::showHeldProgress);
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(std::chrono::seconds(2));
    connect(&saveTimer_, &QTimer::timeout, this, &AppModel::save);
    load();
    loadSetlists();
    if (!setlists_.empty())
        setEditSetId(setlists_.front().id);

    // Only the presence of a switch counts, never its value.
    const bool startPlayer = qEnvironmentVariableIsSet("RIMSHADE_START_PLAYER");
    const bool seedSetlists = qEnvironmentVariableIsSet("RIMSHADE_SEED_SETLIST");
    if (startPlayer && !realTracks_.empty())
        setRoute(Route::player(realTracks_.front().id));
    if (seedSetlists) {
        // Demo set lists live in memory only until some later set-list save.
        const auto& demos = Track::demos();
        SetList friday{QUuid::createUuid(), QStringLiteral("Friday Night Set"), {demos[0].id, demos[1].id, demos[2].id}};
        SetList warmups{QUuid::createUuid(), QStringLiteral("Warm-ups"), {demos[3].id}};
        setSetlists({friday, warmups});
        seededSetlists_ = true;
        setEditSetId(friday.id);
        setRoute(Route::setlists());
    }
}

AppModel::~AppModel()
{
    // Background steps post back to this object; none may outlive it. A separation would keep
    // every core busy to the end of its song only to be thrown away: it stops at its next segment,
    // and a transcription at its next step. Until they do, the program holds its library, and a
    // start right after the quit would find it taken.
    if (separationCancel_)
        *separationCancel_ = true;
    *closing_ = true;
    workers_.waitForDone();
    saveIfDue();  // the songs a folder import brought in so far stay in the library
}

// ---- observable properties

void AppModel::setRoute(const Route& route)
{
    if (assign(route_, route))
        emit routeChanged();
}

void AppModel::setSearch(const QString& search)
{
    if (assign(search_, search))
        emit searchChanged();
}

void AppModel::setRealTracks(const std::vector<Track>& tracks)
{
    if (assign(realTracks_, tracks))
        emit realTracksChanged();
}

void AppModel::setSetlists(const std::vector<SetList>& setlists)
{
    if (assign(setlists_, setlists))
        emit setlistsChanged();
}

void AppModel::setEditSetId(const std::optional<QUuid>& id)
{
    if (assign(editSetId_, id))
        emit editSetIdChanged();
}

void AppModel::setPlaySetId(const std::optional<QUuid>& id)
{
    if (assign(playSetId_, id))
        emit playSetIdChanged();
}

void AppModel::setPlaySetPos(int64_t position)
{
    if (assign(playSetPos_, position))
        emit playSetPosChanged();
}

// ---- navigation and lookups

std::vector<Track> AppModel::filteredTracks() const
{
    // Spaces and tabs are trimmed; line breaks are part of the search.
    auto blank = [](QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; };
    qsizetype first = 0, last = search_.size();
    while (first < last && blank(search_[first]))
        ++first;
    while (last > first && blank(search_[last - 1]))
        --last;
    const QString needle = search_.mid(first, last - first);
    if (needle.isEmpty())
        return realTracks_;
    std::vector<Track> found;
    for (const Track& t : realTracks_)
        if (t.title.contains(needle, Qt::CaseInsensitive) || t.artist.contains(needle, Qt::CaseInsensitive))
            found.push_back(t);
    return found;
}

std::optional<Track> AppModel::track(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    auto it = std::find_if(realTracks_.begin(), realTracks_.end(), [&](const Track& t) { return t.id == *id; });
    return it == realTracks_.end() ? std::nullopt : std::optional<Track>(*it);
}

std::optional<SetList> AppModel::setlist(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    auto it = std::find_if(setlists_.begin(), setlists_.end(), [&](const SetList& s) { return s.id == *id; });
    return it == setlists_.end() ? std::nullopt : std::optional<SetList>(*it);
}

void AppModel::select(Screen screen)
{
    switch (screen) {
    case Screen::library: return setRoute(Route::library());
    case Screen::setlists: return setRoute(Route::setlists());
    case Screen::player: return setRoute(Route::player());
    case Screen::studio: return setRoute(Route::studio());
    }
}

void AppModel::open(const Track& track)
{
    setRoute(track.state == Track::State::ready ? Route::player(track.id) : Route::processing(track.id));
}

void AppModel::mutate(QUuid id, const std::function<void(Track&)>& change)
{
    auto it = std::find_if(realTracks_.begin(), realTracks_.end(), [&](const Track& t) { return t.id == id; });
    if (it == realTracks_.end())
        return;
    change(*it);
    emit realTracksChanged();
}

// ---- library folder

fs::path AppModel::supportDir() { return LibraryPaths::supportDir(); }

void AppModel::load()
{
    const fs::path file = LibraryPaths::libraryFile();
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    auto bytes = LibraryJson::readFile(file);
    auto tracks = bytes ? LibraryJson::decodeTracks(*bytes) : std::nullopt;
    if (!tracks) {
        libraryUnreadable_ = true;  // set aside before the first save writes over it
        return;
    }
    for (Track& t : *tracks)
        if (t.state == Track::State::queued || t.state == Track::State::processing) {
            t.state = Track::State::unprocessed;
            t.processingProgress = 0;
            t.statusMessage.clear();
        }
    const bool repaired = giveRepeatedIdsTheirOwn(*tracks);
    setRealTracks(*tracks);
    if (repaired)
        save();  // the new ids must stay the same at the next start
}

void AppModel::loadSetlists()
{
    const fs::path file = LibraryPaths::setlistsFile();
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    auto bytes = LibraryJson::readFile(file);
    auto lists = bytes ? LibraryJson::decodeSetLists(*bytes) : std::nullopt;
    if (!lists) {
        setlistsUnreadable_ = true;
        return;
    }
    setSetlists(*lists);
}

void AppModel::setAsideUnreadable(bool& flag, const fs::path& file)
{
    // The library in memory started empty because this file could not be read; keep the file
    // for the user instead of replacing it with that empty library.
    if (!flag)
        return;
    flag = false;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    fs::path aside = file;
    aside.replace_filename(file.stem().string() + "-unreadable-" + stamp.toStdString() + file.extension().string());
    fs::rename(file, aside, ec);
    if (ec)
        printConsoleLine("Rimshade: " + file.filename().string() + " could not be read and could not be set aside — "
                         + ec.message());
    else
        printConsoleLine("Rimshade: " + file.filename().string() + " could not be read — kept as "
                         + aside.filename().string());
}

void AppModel::saveSoon()
{
    if (!saveTimer_.isActive())
        saveTimer_.start();
}

void AppModel::saveIfDue()
{
    if (saveTimer_.isActive())
        save();
}

void AppModel::save()
{
    saveTimer_.stop();  // this save writes whatever was waiting
    try {
        std::error_code ec;
        fs::create_directories(LibraryPaths::supportDir(), ec);
        if (ec)
            throw AppError("fileError(create " + LibraryPaths::supportDir().string() + ": " + ec.message() + ")");
        const QByteArray bytes = LibraryJson::encodeTracks(realTracks_);
        setAsideUnreadable(libraryUnreadable_, LibraryPaths::libraryFile());
        LibraryJson::writeAtomically(LibraryPaths::libraryFile(), bytes);
    } catch (const std::exception& e) {
        printFailureLine("save", e.what());
    }
}

void AppModel::saveSetlists()
{
    // The demo set lists name tracks that no library holds; saving them would replace the user's
    // own set lists on disk.
    if (seededSetlists_)
        return;
    try {
        std::error_code ec;
        fs::create_directories(LibraryPaths::supportDir(), ec);
        if (ec)
            throw AppError("fileError(create " + LibraryPaths::supportDir().string() + ": " + ec.message() + ")");
        const QByteArray bytes = LibraryJson::encodeSetLists(setlists_);
        setAsideUnreadable(setlistsUnreadable_, LibraryPaths::setlistsFile());
        LibraryJson::writeAtomically(LibraryPaths::setlistsFile(), bytes);
    } catch (const std::exception& e) {
        printFailureLine("setlists save", e.what());
    }
}

std::vector<NoteEvent> AppModel::notes(const Track& track) const
{
    auto file = LibraryPaths::storedFile(LibraryPaths::stemsDir(), track.notesFileName);
    if (!file)
        return {};
    auto bytes = LibraryJson::readFile(*file);
    auto notes = bytes ? LibraryJson::decodeNotes(*bytes) : std::nullopt;
    return notes ? *notes : std::vector<NoteEvent>{};
}

std::optional<fs::path> AppModel::drumlessURL(const Track& track) const
{
    return LibraryPaths::storedFile(LibraryPaths::stemsDir(), track.drumlessFileName);
}

fs::path AppModel::beatsURL(const QUuid& id) { return LibraryPaths::beatsFile(id); }
fs::path AppModel::editsURL(const QUuid& id) { return LibraryPaths::editsFile(id); }

void AppModel::writeBeats(const std::vector<double>& beatTimesSeconds, const QUuid& id)
{
    const QByteArray bytes = LibraryJson::encodeBeats(beatTimesSeconds);
    LibraryJson::writeAtomically(LibraryPaths::beatsFile(id), bytes);
}

void AppModel::saveEdits(const ChartEdits& edits, const Track& track)
{
    const fs::path file = LibraryPaths::editsFile(track.id);
    std::error_code ec;
    if (edits.empty()) {
        fs::remove(file, ec);  // no edits file is the normal state
        return;
    }
    try {
        LibraryJson::writeAtomically(file, LibraryJson::encodeEdits(edits));
    } catch (const std::exception& e) {
        // The user's hand fixes would otherwise vanish without a trace.
        printFailureLine("edits save", e.what());
    }
}

void AppModel::deleteTrack(QUuid id)
{
    auto gone = track(id);
    if (!gone)
        return;
    std::error_code ec;
    if (auto audio = LibraryPaths::storedFile(LibraryPaths::audioDir(), gone->audioFileName))
        fs::remove(*audio, ec);
    for (const auto& name : {gone->drumsFileName, gone->drumlessFileName, gone->notesFileName})
        if (auto stem = LibraryPaths::storedFile(LibraryPaths::stemsDir(), name))
            fs::remove(*stem, ec);
    fs::remove(LibraryPaths::beatsFile(id), ec);
    fs::remove(LibraryPaths::editsFile(id), ec);

    cancelSeparationOf(id);
    if (std::find(processingQueue_.begin(), processingQueue_.end(), id) != processingQueue_.end()) {
        std::erase(processingQueue_, id);
        emit processingQueueChanged();
    }
    std::erase_if(realTracks_, [&](const Track& t) { return t.id == id; });
    emit realTracksChanged();
    save();

    // The playing song stays the playing song: count the removed entries before it.
    const std::optional<SetList> playingBefore = currentSet();
    int64_t removedBeforePosition = 0;
    if (playingBefore)
        for (int64_t i = 0; i < std::min<int64_t>(playSetPos_, playingBefore->songs.size()); ++i)
            removedBeforePosition += playingBefore->songs[i] == id;

    bool anyShorter = false;
    for (SetList& s : setlists_)
        anyShorter |= std::erase(s.songs, id) > 0;
    if (anyShorter) {
        emit setlistsChanged();
        saveSetlists();
    }
    if (auto playing = currentSet()) {
        if (playing->songs.empty())
            setPlaySetId(std::nullopt);
        else
            setPlaySetPos(std::clamp<int64_t>(playSetPos_ - removedBeforePosition, 0, playing->songs.size() - 1));
    }

    if (route_ == Route::player(id))
        setRoute(Route::library());
    if (route_ == Route::processing(id))
        setRoute(Route::library());
}
