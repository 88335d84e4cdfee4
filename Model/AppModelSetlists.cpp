// Set-list editing and set playback. Main thread only.
#include "Model/AppModel.h"

#include <cmath>

// Finds the set by id and lets the change edit it in place. An unknown id does nothing and emits
// nothing; a found set emits the signal even when the change left it as it was. Saving is left to
// the callers.
void AppModel::mutateSet(QUuid setId, const std::function<void(SetList&)>& change)
{
    auto it = std::find_if(setlists_.begin(), setlists_.end(), [&](const SetList& s) { return s.id == setId; });
    if (it == setlists_.end())
        return;
    change(*it);
    emit setlistsChanged();
}

void AppModel::newSetlist()
{
    const SetList created{QUuid::createUuid(), QStringLiteral("New set list"), {}};
    setlists_.push_back(created);
    emit setlistsChanged();
    // The new set is already in the list here, so whoever reacts to the edit id can find it.
    setEditSetId(created.id);
    saveSetlists();
}

void AppModel::renameSetlist(QUuid setId, QString name)
{
    mutateSet(setId, [&](SetList& s) { s.name = name; });
    saveSetlists();
}

void AppModel::addSong(QUuid trackId, QUuid setId)
{
    mutateSet(setId, [&](SetList& s) {
        // A song is added at most once; adding it again leaves the order alone.
        if (std::find(s.songs.begin(), s.songs.end(), trackId) == s.songs.end())
            s.songs.push_back(trackId);
    });
    saveSetlists();
}

void AppModel::removeSong(int64_t index, QUuid setId)
{
    const bool playing = playSetId_ == setId;
    mutateSet(setId, [&](SetList& s) {
        if (index < 0 || index >= static_cast<int64_t>(s.songs.size()))
            return;
        s.songs.erase(s.songs.begin() + index);
        if (!playing)
            return;
        // The playing song stays the playing song; when it was the one removed, the next one
        // (or the new last one) takes its place.
        if (s.songs.empty()) {
            // With no songs left there is no valid position, so playback of the set ends.
            setPlaySetId(std::nullopt);
            return;
        }
        // With position 3 of 4 songs, removing index 1 gives 2. Removing index 3 keeps 3, which
        // the next line caps at 2, the new last song.
        const int64_t position = index < playSetPos_ ? playSetPos_ - 1 : playSetPos_;
        setPlaySetPos(std::min<int64_t>(position, s.songs.size() - 1));
    });
    saveSetlists();
}

void AppModel::moveSong(int64_t index, int64_t step, QUuid setId)
{
    const bool playing = playSetId_ == setId;
    mutateSet(setId, [&](SetList& s) {
        const int64_t count = s.songs.size();
        const int64_t target = index + step;
        // Both places must exist, so moving the first song up or the last one down changes
        // nothing.
        if (index < 0 || index >= count || target < 0 || target >= count)
            return;
        std::swap(s.songs[index], s.songs[target]);
        // The position follows the playing song whichever side of the swap it is on: playing at 1,
        // moving index 2 by -1 puts it at 2.
        if (playing && playSetPos_ == index)
            setPlaySetPos(target);
        else if (playing && playSetPos_ == target)
            setPlaySetPos(index);
    });
    saveSetlists();
}

void AppModel::deleteSetlist(QUuid setId)
{
    if (std::erase_if(setlists_, [&](const SetList& s) { return s.id == setId; }) > 0)
        emit setlistsChanged();
    // Runs after the erase, so the front is a set that remains.
    if (editSetId_ == setId)
        setEditSetId(setlists_.empty() ? std::nullopt : std::optional<QUuid>(setlists_.front().id));
    if (playSetId_ == setId)
        setPlaySetId(std::nullopt);
    saveSetlists();
}

QString AppModel::setMeta(const SetList& setlist) const
{
    const int64_t count = setlist.songs.size();
    double totalSeconds = 0;
    // A song missing from the library or without a finite duration adds no time, yet still counts
    // as a song.
    for (const QUuid& id : setlist.songs)
        if (auto t = track(id); t && t->durationSeconds && std::isfinite(*t->durationSeconds))
            totalSeconds += *t->durationSeconds;
    // The cap keeps the rounded value within 64 bits. Minutes don't roll into hours: 3725 seconds
    // shows as 62:05.
    const int64_t seconds = std::llround(std::min(totalSeconds, 1e15));
    return QStringLiteral("%1 SONG%2 · %3:%4")
        .arg(count)
        .arg(count == 1 ? "" : "S")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QChar('0'));
}

void AppModel::playSetlist(const SetList& setlist)
{
    if (setlist.songs.empty())
        return;
    // Observers of the set's id and position run before the route is set and may change the set lists.
    const QUuid setId = setlist.id, firstSong = setlist.songs.front();
    setPlaySetId(setId);
    setPlaySetPos(0);
    setRoute(Route::player(firstSong));
}

// Going past the last song ends the set, unlike setGo, which then leaves set and position alone.
std::optional<QUuid> AppModel::advanceSet()
{
    auto playing = currentSet();
    if (!playing)
        return std::nullopt;
    const int64_t next = playSetPos_ + 1;
    if (next < static_cast<int64_t>(playing->songs.size())) {
        setPlaySetPos(next);
        return playing->songs[next];
    }
    setPlaySetId(std::nullopt);  // the set is over
    return std::nullopt;
}

std::optional<QUuid> AppModel::setGo(int64_t step)
{
    auto playing = currentSet();
    if (!playing)
        return std::nullopt;
    const int64_t target = playSetPos_ + step;
    if (target < 0 || target >= static_cast<int64_t>(playing->songs.size()))
        return std::nullopt;
    setPlaySetPos(target);
    return playing->songs[target];
}

std::optional<AppModel::SetNowPlaying> AppModel::setNowPlaying() const
{
    auto playing = currentSet();
    if (!playing)
        return std::nullopt;
    // The shown position counts from 1: index 0 of 3 songs gives 1 of 3. On the last song the next
    // title stays empty.
    SetNowPlaying now{playSetPos_ + 1, static_cast<int64_t>(playing->songs.size()), std::nullopt};
    const int64_t next = playSetPos_ + 1;
    if (next >= 0 && next < now.total)
        if (auto t = track(playing->songs[next]))
            now.nextTitle = t->title;
    return now;
}
