#include "Screens/PlayerView.h"

#include "Player/RecButton.h"
#include "Player/TakeController.h"
#include "Screens/DemoCamPanel.h"

#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Model/Settings.h"
#include "Model/UuidText.h"
#include "Screens/Player/ChartSheet.h"
#include "Screens/Player/EmptyState.h"
#include "Screens/Player/FixPalette.h"
#include "Screens/Player/PadStrip.h"
#include "Screens/Player/PlayerChart.h"
#include "Screens/Player/PlayerHeader.h"
#include "Screens/Player/TransportBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString camOnKey = QStringLiteral("demoCamOn");
const QString tabRowsKey = QStringLiteral("tabRows");

// The hairline under the header: 1 pt of ink at opacity 0.1.
class PlayerRule : public QWidget {
public:
    explicit PlayerRule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::withOpacity(Theme::ink(), 0.1)); }
};

bool askUndoInDialog(QWidget* parent)
{
    const std::unique_ptr<QMessageBox> box = PlayerView::makeUndoDialog(parent);
    box->exec();
    return box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
}

}  // namespace

std::unique_ptr<QMessageBox> PlayerView::makeUndoDialog(QWidget* parent)
{
    const QString title = QStringLiteral("Undo all your fixes to this chart?");
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, title, QMessageBox::Cancel, parent);
    box->setInformativeText(QStringLiteral("The chart goes back to what Rimshade heard. This can't be undone."));
    box->addButton(QStringLiteral("Undo All Fixes"), QMessageBox::DestructiveRole);
    box->setDefaultButton(QMessageBox::Cancel);
    return box;
}

PlayerView::PlayerView(AppModel& app, std::optional<QUuid> trackID, QWidget* parent)
    : PlayerView(app, trackID, std::make_unique<PlayerEngine>(), parent)
{
}

PlayerView::PlayerView(AppModel& app, std::optional<QUuid> trackID, std::unique_ptr<PlayerEngine> engine,
                       QWidget* parent)
    : QWidget(parent), app_(app), trackID_(trackID), engine_(std::move(engine)), confirmUndo_(askUndoInDialog)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    header_ = new PlayerHeader(*this, this);
    column_->addWidget(header_);
    column_->addWidget(new PlayerRule(this));

    chartArea_ = new QWidget(this);
    chartArea_->installEventFilter(this);
    chartRow_ = new QHBoxLayout(chartArea_);
    chartRow_->setContentsMargins(0, 0, 0, 0);
    chartRow_->setSpacing(0);
    chartRow_->setAlignment(Qt::AlignTop);
    sheet_ = new ChartSheet(*this, chartArea_);
    chartRow_->addWidget(sheet_, 1);
    camPanelSlot_ = new QWidget(chartArea_);
    // The panel keeps 22 pt above and below and 24 pt on its right inside its P points.
    auto* panelLayout = new QVBoxLayout(camPanelSlot_);
    panelLayout->setContentsMargins(0, 22, 24, 22);
    chartRow_->addWidget(camPanelSlot_);
    column_->addWidget(chartArea_, 1);

    palette_ = new FixPalette(*this, this);
    column_->addWidget(palette_);
    pads_ = new PadStrip(*this, this);
    column_->addWidget(pads_);
    transport_ = new TransportBar(*this, this);
    column_->addWidget(transport_);
    // The controls of takes hold the engine, not the screen: a recording that begins after the
    // screen went starts nothing.
    takes_ = std::make_unique<TakeController>(
        app_.recorder(),
        TakeController::Engine{[e = QPointer<PlayerEngine>(engine_.get())] { return e && e->playing(); },
                               [e = QPointer<PlayerEngine>(engine_.get())] { return e && e->drumsOn(); },
                               [e = QPointer<PlayerEngine>(engine_.get())] {
                                   if (e)
                                       e->pause();
                               },
                               [e = QPointer<PlayerEngine>(engine_.get())] {
                                   if (e)
                                       e->togglePlayback();
                               }});
    recSlot()->layout()->addWidget(new RecButton(app_.recorder(), [this] { toggleTake(); }, recSlot()));
    empty_ = new EmptyState(this);
    column_->addWidget(empty_, 1);

    connect(&app_, &AppModel::realTracksChanged, this, &PlayerView::trackRecordMaybeChanged);
    connect(&Settings::shared(), &Settings::changed, this, &PlayerView::settingChanged);
    // A longer status makes the panel taller: it may have to narrow to fit.
    connect(&app_.recorder(), &DemoRecorder::statusChanged, this, &PlayerView::placePanel);

    // Appearing: load, then the camera in a step of its own. A "Saved …" message left from an
    // earlier screen spoke of the take before: this screen starts without it.
    app_.recorder().dismissSavedMessage();
    loadEngine();
    rebuildGrid();
    arrange();
    if (camOn())
        QTimer::singleShot(0, this, &PlayerView::startCam);
}

PlayerView::~PlayerView()
{
    leave();
    // The engine goes before the pieces that listen to it; its callbacks are cleared first.
    engine_->setOnAudioStart(nullptr);
    engine_->setOnEnded(nullptr);
}

// ---- lifecycle

void PlayerView::showTrack(const std::optional<QUuid>& trackID)
{
    if (trackID == trackID_)
        return;
    // Another song during a take: the take ends first, on the song it was recorded with.
    if (app_.recorder().recording()) {
        engine_->pause();
        app_.recorder().stopTake();
    }
    trackID_ = trackID;
    app_.recorder().dismissSavedMessage();  // it spoke of the last song's take
    loadEngine();
    rebuildGrid();
    emit trackChanged();
}

void PlayerView::leave()
{
    if (left_)
        return;
    left_ = true;
    engine_->stop();
    takes_->detach();
    app_.recorder().stopTake();
    app_.recorder().stop();
}

std::optional<Track> PlayerView::track() const { return app_.track(trackID_); }

void PlayerView::loadEngine()
{
    const std::optional<Track> song = track();
    ChartEdits edits = song ? PlayerChart::readEdits(*song) : ChartEdits{};
    if (edits != edits_) {
        edits_ = std::move(edits);
        emit editsChanged();
    }
    setEditing(false);
    const std::optional<std::filesystem::path> drumless = song ? app_.drumlessURL(*song) : std::nullopt;
    if (!drumless) {
        // Nothing to play: the song that was playing must not go on under the empty state.
        engine_->unload();
        return;
    }
    const auto drums = LibraryPaths::storedFile(LibraryPaths::stemsDir(), song->drumsFileName);
    engine_->load(uuidText(song->id), *drumless, drums, PlayerChart::chartBpm(*song));
    engine_->setOnAudioStart([this](double host, double position) { app_.recorder().noteSongStart(host, position); });
    engine_->setOnEnded([this] { songEnded(); });
    const bool autoplay = qEnvironmentVariableIsSet("RIMSHADE_AUTOPLAY") || app_.playSetId().has_value();
    if (autoplay && !engine_->playing())
        engine_->togglePlayback();
}

void PlayerView::songEnded()
{
    if (app_.recorder().recording()) {
        app_.recorder().stopTake();
        engine_->stop();
        return;
    }
    if (const std::optional<QUuid> next = app_.advanceSet()) {
        // The new route hands this screen the next song, which loads (stopping this one) and starts.
        app_.setRoute(Route::player(next));
        return;
    }
    engine_->stop();
}

void PlayerView::rebuildGrid()
{
    shownTrack_ = track();
    std::optional<TabGrid> grid = shownTrack_ ? PlayerChart::build(app_, *shownTrack_, edits_) : std::nullopt;
    const bool hadChart = grid_.has_value();
    grid_ = std::move(grid);
    emit gridChanged();
    if (hadChart != grid_.has_value())
        arrange();
}

void PlayerView::trackRecordMaybeChanged()
{
    const std::optional<Track> now = track();
    if (now == shownTrack_)
        return;
    rebuildGrid();
    emit trackChanged();
}

void PlayerView::settingChanged(const QString& key)
{
    if (key == camOnKey) {
        if (camOn())
            QTimer::singleShot(0, this, &PlayerView::startCam);
        else
            app_.recorder().stop();
        arrange();
        emit camOnChanged();
    } else if (key == tabRowsKey) {
        emit tabRowsChanged();
    }
}

// ---- state

void PlayerView::setPadsOn(bool on)
{
    if (on == padsOn_)
        return;
    padsOn_ = on;
    arrange();
    emit padsOnChanged();
}

void PlayerView::setEditing(bool on)
{
    if (on == editing_)
        return;
    editing_ = on;
    arrange();
    emit editingChanged();
}

void PlayerView::setEditMark(TabGrid::Mark mark)
{
    if (mark == editMark_)
        return;
    editMark_ = mark;
    emit editMarkChanged();
}

void PlayerView::commitEdits(const ChartEdits& edits)
{
    const bool changed = edits != edits_;
    edits_ = edits;
    if (const std::optional<Track> song = track())
        app_.saveEdits(edits_, *song);
    if (!changed)
        return;
    emit editsChanged();
    rebuildGrid();
}

void PlayerView::askUndoAllFixes()
{
    confirmUndoFixes_ = true;
    const bool undo = confirmUndo_ && confirmUndo_(this);
    confirmUndoFixes_ = false;
    if (undo)
        commitEdits({});
}

bool PlayerView::camOn() const { return Settings::shared().boolValue(camOnKey); }
void PlayerView::setCamOn(bool on) { Settings::shared().setValue(camOnKey, on); }
int PlayerView::tabRows() const { return Settings::shared().intValue(tabRowsKey); }
void PlayerView::setTabRows(int rows) { Settings::shared().setValue(tabRowsKey, rows); }

// ---- the demo take

void PlayerView::toggleTake()
{
    const std::optional<Track> song = track();
    takes_->toggle(song, song ? app_.drumlessURL(*song) : std::nullopt);
}

void PlayerView::startCam()
{
    // The step was queued; the screen may have gone, or the switch gone off, since.
    if (left_ || !camOn())
        return;
    if (startCapture_) {
        startCapture_();
        return;
    }
    Settings& settings = Settings::shared();
    app_.recorder().start(settings.stringValue(QStringLiteral("demoCamera")),
                          settings.stringValue(QStringLiteral("demoSound")),
                          settings.boolValue(QStringLiteral("demoVideo")));
}

QWidget* PlayerView::recSlot() const { return transport_->recSlot(); }

// ---- layout

double PlayerView::panelWidth(double areaWidth, bool camOn)
{
    return camOn ? std::min(std::max(0.24 * areaWidth, 340.0), 520.0) : 0.0;
}

void PlayerView::arrange()
{
    const bool chart = grid_.has_value();
    chartArea_->setVisible(chart);
    transport_->setVisible(chart);
    palette_->setVisible(chart && editing_);
    pads_->setVisible(chart && !editing_ && padsOn_);
    empty_->setVisible(!chart);
    empty_->setReason(emptyReason(track()));
    // The panel lives while DEMO CAM is on: switched on again, it makes a new picture, since the
    // recorder's stop() left the old one black.
    if (camOn() && !camPanel_) {
        camPanel_ = new DemoCamPanel(app_, [this] { startCam(); }, camPanelSlot_);
        camPanelSlot_->layout()->addWidget(camPanel_);
        camPanelSlot_->layout()->setAlignment(camPanel_, Qt::AlignTop);  // the panel hangs from the top
    } else if (!camOn() && camPanel_) {
        delete camPanel_;
        camPanel_ = nullptr;
    }
    camPanelSlot_->setVisible(chart && camOn());
    placePanel();
}

void PlayerView::placePanel()
{
    int panel = int(std::lround(panelWidth(chartArea_->width(), camOn())));
    // In a short window the panel narrows until its picture and status fit the chart area's
    // height: a panel cut off at the foot would cut its status line.
    if (camPanel_) {
        const QMargins margins = camPanelSlot_->layout()->contentsMargins();
        const int room = chartArea_->height() - margins.top() - margins.bottom();
        const int sides = margins.left() + margins.right();
        while (panel - sides > leastPanelWidth && camPanel_->heightForWidth(panel - sides) > room)
            --panel;
    }
    camPanelSlot_->setFixedWidth(panel);
}

bool PlayerView::eventFilter(QObject* watched, QEvent* event)
{
    // The panel's width follows the chart area's, which the column's layout sets.
    if (watched == chartArea_ && event->type() == QEvent::Resize)
        placePanel();
    return QWidget::eventFilter(watched, event);
}

// ---- texts

QString PlayerView::emptyReason(const std::optional<Track>& track)
{
    if (track && track->isDemo)
        return QStringLiteral("This is a demo card. Drop a real MP3 in the Library to generate a tab.");
    return QStringLiteral("Process this track from the Library to write its tab.");
}
