#pragma once
// The practice player: one song's chart sheet under a playhead, the pad strip or the fix palette,
// the header with its switches and the transport, over one PlayerEngine that plays the song's
// drumless mix with its drums switched in or out. Opened without a song, or with one that has no
// chart, it shows the header above the empty state.
//
// One screen per `player` route (App/Screens.cpp): a route to another song keeps the screen, its
// view state and its engine and hands it the new id (showTrack), which reloads; a playing set list
// rolls on that way from the end-of-song handler. leave() (called by the router as the screen goes)
// stops the song, then the take, then the capture session.
//
// The chart is kept, not derived at every paint: it is built again when the track's record
// changes (a re-transcription included) or the edits change. Pieces of the screen listen to the
// engine's and the screen's change signals and repaint in place; nothing is rebuilt per tick.
//
// Main thread only.
#include "Model/LibraryJson.h"
#include "Model/Track.h"
#include "Notation/TabGrid.h"
#include "Player/PlayerEngine.h"
#include "Screens/Common/TrackScreen.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class ChartSheet;
class EmptyState;
class FixPalette;
class PadStrip;
class PlayerHeader;
class TransportBar;
class QHBoxLayout;
class QMessageBox;
class QVBoxLayout;

class DemoCamPanel;
class TakeController;

class PlayerView : public QWidget, public TrackScreen, public LeavingScreen {
    Q_OBJECT
public:
    // With the real engine (steady clock, a PulseAudio stream opened at the first load).
    PlayerView(AppModel& app, std::optional<QUuid> trackID, QWidget* parent = nullptr);
    // With the engine a test hands in (a manual clock and a fake output, or the real one).
    PlayerView(AppModel& app, std::optional<QUuid> trackID, std::unique_ptr<PlayerEngine> engine,
               QWidget* parent = nullptr);
    ~PlayerView() override;

    void showTrack(const std::optional<QUuid>& trackID) override;
    // Stops the song, ends a running take and the capture session. Also run by the destructor.
    void leave() override;

    // ---- state (the screen's own; lost when the screen goes)
    const std::optional<QUuid>& trackID() const { return trackID_; }
    std::optional<Track> track() const;
    // The chart shown; none without a track or notes.
    const std::optional<TabGrid>& grid() const { return grid_; }
    PlayerEngine& engine() { return *engine_; }
    AppModel& app() { return app_; }

    bool padsOn() const { return padsOn_; }
    void setPadsOn(bool on);
    bool editing() const { return editing_; }
    void setEditing(bool on);
    TabGrid::Mark editMark() const { return editMark_; }
    void setEditMark(TabGrid::Mark mark);
    const ChartEdits& edits() const { return edits_; }
    // Replaces the fixes, rebuilds the chart and stores them for the track (an empty set removes
    // the track's edits file); without a track nothing is stored.
    void commitEdits(const ChartEdits& edits);

    // ---- stored settings (shared with the demo-cam panel; Model/Settings)
    bool camOn() const;
    void setCamOn(bool on);
    int tabRows() const;
    void setTabRows(int rows);

    // ---- the demo take (the recorder's controller wires in here)
    // REC, and play/pause while a take records: starts or stops a take.
    void toggleTake();
    // Starts the capture session with the stored demo settings, in its own main-thread step.
    void startCam();
    // Where the REC button goes (after "»", shown while DEMO CAM is on) and where the demo-cam
    // panel goes (beside the sheet, panelWidth() wide while DEMO CAM is on). Both empty here.
    QWidget* recSlot() const;
    QWidget* camPanelSlot() const { return camPanelSlot_; }
    // The demo-cam panel while DEMO CAM is on (else null).
    DemoCamPanel* camPanel() const { return camPanel_; }

    // ---- pure functions of the layout and the texts
    static constexpr int leastPanelWidth = 200;  // the panel's own width, however short the window
    // The demo-cam panel's width beside a chart area `areaWidth` wide: 24 %, between 340 and 520
    // points, while the camera is on; 0 otherwise.
    static double panelWidth(double areaWidth, bool camOn);
    // The empty state's reason text for the screen's track.
    static QString emptyReason(const std::optional<Track>& track);

    // ---- parts, for tests and the benchmark (the chart parts are null without a chart)
    PlayerHeader* header() const { return header_; }
    ChartSheet* sheet() const { return sheet_; }
    PadStrip* pads() const { return pads_; }
    FixPalette* palette() const { return palette_; }
    TransportBar* transport() const { return transport_; }
    EmptyState* emptyState() const { return empty_; }
    QWidget* chartArea() const { return chartArea_; }

    // What startCam() runs: the recorder's start with the stored demo settings; tests count it.
    using StartCapture = std::function<void()>;
    void setStartCapture(StartCapture start) { startCapture_ = std::move(start); }

    // The undo confirmation: true to undo every fix. A QMessageBox; tests replace it.
    using ConfirmUndo = std::function<bool(QWidget* parent)>;
    // The dialog that asks: the title as its text, the message, "Undo All Fixes" (destructive)
    // and Cancel.
    static std::unique_ptr<QMessageBox> makeUndoDialog(QWidget* parent);
    void setConfirmUndo(ConfirmUndo confirm) { confirmUndo_ = std::move(confirm); }
    bool confirmUndoFixes() const { return confirmUndoFixes_; }
    // The palette's undo button: asks, then empties the fixes.
    void askUndoAllFixes();

signals:
    void trackChanged();  // a new id or a new record of the track
    void gridChanged();
    void padsOnChanged();
    void editingChanged();
    void editMarkChanged();
    void editsChanged();
    void camOnChanged();
    void tabRowsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadEngine();
    void songEnded();
    void rebuildGrid();
    void trackRecordMaybeChanged();
    void settingChanged(const QString& key);
    void arrange();
    void placePanel();

    AppModel& app_;
    std::optional<QUuid> trackID_;
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<TakeController> takes_;
    DemoCamPanel* camPanel_ = nullptr;
    std::optional<Track> shownTrack_;  // the record the chart was built from
    std::optional<TabGrid> grid_;
    bool padsOn_ = true;
    bool editing_ = false;
    TabGrid::Mark editMark_ = TabGrid::Mark::ride;
    ChartEdits edits_;
    bool confirmUndoFixes_ = false;
    bool left_ = false;
    ConfirmUndo confirmUndo_;
    StartCapture startCapture_;

    QVBoxLayout* column_ = nullptr;
    PlayerHeader* header_ = nullptr;
    QWidget* chartArea_ = nullptr;
    QHBoxLayout* chartRow_ = nullptr;
    ChartSheet* sheet_ = nullptr;
    QWidget* camPanelSlot_ = nullptr;
    PadStrip* pads_ = nullptr;
    FixPalette* palette_ = nullptr;
    TransportBar* transport_ = nullptr;
    EmptyState* empty_ = nullptr;
};
