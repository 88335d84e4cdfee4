// The four self-tests of the application model: set lists, deletion, the queue and folder import.
// Each makes its own AppModel on the real library folder and reports what it observes.
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Model/UuidText.h"
#include "SelfTest/SelfTests.h"

#include <algorithm>

namespace SelfTest {
namespace {

std::string truth(bool value) { return value ? "true" : "false"; }

bool anySetHolds(const AppModel& app, const QUuid& trackId)
{
    return std::any_of(app.setlists().begin(), app.setlists().end(), [&](const SetList& set) {
        return std::find(set.songs.begin(), set.songs.end(), trackId) != set.songs.end();
    });
}

size_t countInState(const AppModel& app, Track::State state)
{
    return size_t(std::count_if(app.realTracks().begin(), app.realTracks().end(),
                                [state](const Track& track) { return track.state == state; }));
}

}  // namespace

Outcome setlistTest()
{
    auto model = std::make_shared<AppModel>();
    AppModel& app = *model;
    app.newSetlist();
    const std::optional<QUuid> setId = app.editSetId();
    if (!setId || !app.setlist(setId))
        return {{"SELFTEST_FAIL no set"}, 1, model};
    const std::vector<Track>& demos = Track::demos();
    for (size_t i = 0; i < std::min<size_t>(3, demos.size()); ++i)
        app.addSong(demos[i].id, *setId);

    auto songs = [&] { return app.setlist(setId) ? app.setlist(setId)->songs : std::vector<QUuid>{}; };
    const std::vector<QUuid> before = songs();
    app.moveSong(2, -1, *setId);
    const bool moveOK =
        before.size() >= 3 && songs() == std::vector<QUuid>{before[0], before[2], before[1]};
    app.removeSong(0, *setId);
    const size_t afterRemove = songs().size();

    if (const auto set = app.setlist(setId))
        app.playSetlist(*set);
    std::string positions = "[" + std::to_string(app.playSetPos());
    while (app.advanceSet())
        positions += ", " + std::to_string(app.playSetPos());
    positions += "]";
    const bool endedClean = !app.playSetId().has_value();

    return {{"SELFTEST_OK added=" + std::to_string(before.size()) + " moveOK=" + truth(moveOK) +
             " afterRemove=" + std::to_string(afterRemove) + " advance=" + positions +
             " endedClean=" + truth(endedClean)},
            0, model};
}

Outcome deleteTest(const QString& trackId)
{
    const QUuid id = parseUuid(trackId).value_or(QUuid());
    auto model = std::make_shared<AppModel>();
    AppModel& app = *model;
    const size_t before = app.realTracks().size();
    const bool inSetBefore = anySetHolds(app, id);
    app.deleteTrack(id);
    const size_t after = app.realTracks().size();
    const bool inSetAfter = anySetHolds(app, id);
    return {{"SELFTEST_OK before=" + std::to_string(before) + " after=" + std::to_string(after) +
             " inSetBefore=" + truth(inSetBefore) + " inSetAfter=" + truth(inSetAfter)},
            0, model};
}

Outcome queueTest()
{
    auto model = std::make_shared<AppModel>();
    AppModel& app = *model;
    std::vector<Track> unprocessed;
    for (const Track& track : app.realTracks())
        if (track.state == Track::State::unprocessed)
            unprocessed.push_back(track);
    for (const Track& track : unprocessed)
        app.enqueueProcessing(track);
    // The worker this starts waits for the event loop, which never turns again before the exit.
    return {{"SELFTEST_OK unprocessed=" + std::to_string(unprocessed.size()) +
             " queued=" + std::to_string(countInState(app, Track::State::queued)) +
             " queueCount=" + std::to_string(app.processingQueue().size())},
            0, model};
}

void folderTest(const QString& folder, std::function<void(Outcome)> finished)
{
    // The imports run one after the other off the main thread and the report waits for the
    // last. The model lives in its own report: the process ends from inside `finished`.
    auto model = std::make_shared<AppModel>();
    model->importFolder(LibraryPaths::fromQString(folder), false, [model, finished] {
        const AppModel& app = *model;
        const size_t imported = app.realTracks().size();
        // A song the walk listed but could not bring in fails the test (its console line says why).
        if (app.importFailures() > 0) {
            finished({{"SELFTEST_FAIL imported=" + std::to_string(imported) +
                       " failed=" + std::to_string(app.importFailures())},
                      1, model});
            return;
        }
        const bool allUnprocessed = countInState(app, Track::State::unprocessed) == imported;
        const std::vector<Track> tracks = app.realTracks();
        for (const Track& track : tracks)
            model->enqueueProcessing(track);
        finished({{"SELFTEST_OK imported=" + std::to_string(imported) + " allUnprocessed=" + truth(allUnprocessed) +
                   " queued=" + std::to_string(countInState(app, Track::State::queued))},
                  0, model});
    });
}

}  // namespace SelfTest
