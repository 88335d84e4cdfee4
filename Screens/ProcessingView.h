#pragma once
// The processing screen: follows one library track through its three stages (split the stems,
// find every hit, write the tab) with three stage cards and a large percentage, and once the track
// is ready offers "OPEN PLAYER ▶". It only reads the track and changes the route: it never starts,
// stops or alters processing, and leaving it leaves the work going.
//
// What each card shows is a pure function of the track (stageState, stageProgress, stageStatus),
// looked up afresh by id on every change of the model's tracks and on showTrack; the widgets are
// made once and take new values in place, so a progress report repaints a bar and a number.
//
// A failed run (an unprocessed track with an error text) shows as failed: the stage it reached
// takes the failed look with the error under its tool line, instead of looking stalled.
//
// Made by makeScreen (App/Screens.cpp) for the processing route; the router hands it the id of a
// later processing route (TrackScreen). Main thread only.
#include "Model/Track.h"
#include "Screens/Common/TrackScreen.h"
#include "Screens/Processing/StageCard.h"

#include <QScrollArea>

#include <array>
#include <filesystem>
#include <optional>

class AppModel;
class DoneCard;
class PlainButton;
class ProcessingTitle;
class StackColumn;
class TextLabel;

class ProcessingView : public QScrollArea, public TrackScreen {
    Q_OBJECT
public:
    ProcessingView(AppModel& app, std::optional<QUuid> trackID, QWidget* parent = nullptr);
    ~ProcessingView() override;

    void showTrack(const std::optional<QUuid>& trackID) override;
    const std::optional<QUuid>& trackID() const { return trackID_; }

    struct Stage {
        const char* number;
        const char* name;
        const char* tool;
    };
    static const std::array<Stage, 3> stages;
    static const QString footerText;

    // The rules of the cards, for stage 1, 2 or 3 of `track` (none: a track not in the library).
    static StageCard::State stageState(const std::optional<Track>& track, int stage);
    static double stageProgress(const std::optional<Track>& track, int stage);
    static QString stageStatus(const std::optional<Track>& track, int stage);
    // The failed card's error text: the track's message on the stage a failed run reached, else empty.
    static QString stageError(const std::optional<Track>& track, int stage);
    // An unprocessed track that carries an error text: the library's "FAILED · RETRY".
    static bool failed(const Track& track);
    // The fraction as a whole percentage, "43%": rounded half away from zero, clamped to 0…100.
    static QString percentText(double fraction);
    // The overall percentage: the track's progress, 0% without a track.
    static QString overallPercent(const std::optional<Track>& track);
    // "312 hits · 118 BPM · drumless mix ready"; a missing tempo counts 0.
    static QString statsLine(size_t hits, std::optional<int64_t> bpm);

    // Parts, for tests and the benchmark.
    PlainButton* backButton() const { return back_; }
    ProcessingTitle* title() const { return title_; }
    StageCard* card(int stage) const { return cards_[size_t(stage - 1)]; }
    DoneCard* doneCard() const { return done_; }
    TextLabel* footer() const { return footer_; }
    int notesReads() const { return notesReads_; }

    void refresh();

private:
    // Which notes file was counted, so a progress report of another track reads nothing.
    struct NotesStamp {
        std::filesystem::path file;
        std::optional<std::filesystem::file_time_type> modified;
        std::uintmax_t size = 0;
        bool operator==(const NotesStamp&) const = default;
    };
    size_t hitCount(const Track& track);
    void openPlayer();

    AppModel& app_;
    std::optional<QUuid> trackID_;
    StackColumn* column_;
    PlainButton* back_;
    ProcessingTitle* title_;
    std::array<StageCard*, 3> cards_{};
    DoneCard* done_;
    TextLabel* footer_;
    std::optional<NotesStamp> counted_;
    size_t hits_ = 0;
    int notesReads_ = 0;
};
