#pragma once
// The player screen's test fixture: ready tracks with real (short) WAV stems, notes and optional
// beats and edits files written into the fixture's library before the model reads it, and player
// screens on a manual clock with a fake output (tests/player/PlayerFakes.h), so nothing sounds.
#include "../player/PlayerFakes.h"
#include "Model/LibraryPaths.h"
#include "Model/UuidText.h"
#include "Screens/PlayerView.h"
#include "ScreenTestSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct PlayerTrackSpec {
    QString title = QStringLiteral("Song");
    std::optional<int64_t> bpm = 120;
    std::optional<double> durationSeconds = 3.0;
    double stemSeconds = 3.0;       // 0: no drumless stem
    bool drums = true;
    std::vector<NoteEvent> notes{{0.0, 36, 0.8}, {0.5, 38, 0.7}, {1.0, 42, 0.6}};
    std::optional<std::vector<double>> beats;  // none: no beats file
    std::optional<ChartEdits> edits;          // none: no edits file
    std::optional<int64_t> difficulty = 2;
    QString artist = QStringLiteral("Band");
};

class PlayerFixture : public ScreenFixture {
protected:
    // Before model(): writes the stems and files and appends the track to the library file.
    QUuid addTrack(const PlayerTrackSpec& spec = {})
    {
        Track t;
        t.id = QUuid::createUuid();
        t.title = spec.title;
        t.artist = spec.artist;
        t.bpm = spec.bpm;
        t.durationSeconds = spec.durationSeconds;
        t.difficulty = spec.difficulty;
        t.state = Track::State::ready;
        t.processingProgress = 1;
        fs::create_directories(LibraryPaths::stemsDir());
        if (spec.stemSeconds > 0) {
            writeWav(LibraryPaths::drumlessStem(t.id), spec.stemSeconds);
            t.drumlessFileName = LibraryPaths::toQString(LibraryPaths::drumlessStem(t.id).filename());
            if (spec.drums) {
                writeWav(LibraryPaths::drumsStem(t.id), spec.stemSeconds);
                t.drumsFileName = LibraryPaths::toQString(LibraryPaths::drumsStem(t.id).filename());
            }
        }
        if (!spec.notes.empty()) {
            LibraryJson::writeAtomically(LibraryPaths::notesFile(t.id), LibraryJson::encodeNotes(spec.notes));
            t.notesFileName = LibraryPaths::toQString(LibraryPaths::notesFile(t.id).filename());
        }
        if (spec.beats)
            LibraryJson::writeAtomically(LibraryPaths::beatsFile(t.id), LibraryJson::encodeBeats(*spec.beats));
        if (spec.edits)
            LibraryJson::writeAtomically(LibraryPaths::editsFile(t.id), LibraryJson::encodeEdits(*spec.edits));
        tracks_.push_back(t);
        LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(tracks_));
        return t.id;
    }

    // A player screen on the manual clock; `log` records the fake output's commands.
    std::unique_ptr<PlayerView> makeView(std::optional<QUuid> trackID)
    {
        auto engine = std::make_unique<PlayerEngine>(clock, [this] {
            auto made = std::make_unique<FakeOutput>(clock, log);
            output = made.get();
            return made;
        });
        auto view = std::make_unique<PlayerView>(model(), trackID, std::move(engine));
        view->setStartCapture([this] { ++captureStarts; });
        view->setConfirmUndo([this](QWidget*) {
            ++undoAsked;
            return undoAnswer;
        });
        return view;
    }

    // Lets virtual time pass (timers fire) and the event loop run.
    void advance(double seconds)
    {
        clock.advance(seconds);
        settle();
    }

    ManualClock clock;
    std::vector<std::string> log;
    FakeOutput* output = nullptr;
    int captureStarts = 0;
    int undoAsked = 0;
    bool undoAnswer = true;

private:
    std::vector<Track> tracks_;
};
