/*
 * Shows the progress of one track, held by id and looked up again in the model on each refresh.
 * Static functions turn the track into a state, a bar fraction, a status and an error for stages 1
 * to 3, and refresh hands these to widgets built once in the constructor. Refresh runs at
 * construction, when the model reports changed tracks and when another id is set. For a ready
 * track it also counts the notes, keeping the count until the notes file changes.
 */
#include "Screens/ProcessingView.h"

#include "Design/Fonts.h"
#include "Design/Metrics.h"
#include "Design/ButtonLooks.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Model/LibraryPaths.h"
#include "Screens/Common/OverStage.h"
#include "Screens/Common/StackColumn.h"
#include "Screens/Common/TextLabel.h"
#include "Screens/Processing/ProcessingParts.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace {

using State = Track::State;
constexpr qreal columnMaxWidth = 820;
constexpr qreal cardSpacing = 12;

// The stage a run reached; a failed run's stage is kept to the three cards.
int64_t reached(const Track& t) { return ProcessingView::failed(t) ? std::clamp<int64_t>(t.stageIndex, 1, 3) : t.stageIndex; }

}  // namespace

const std::array<ProcessingView::Stage, 3> ProcessingView::stages = {{
    {"01", "Split the stems", "Demucs · htdemucs_ft · drums vs. everything else"},
    {"02", "Find every hit", "Onset detection · kick, snare, hats, toms, cymbals"},
    {"03", "Write the tab", "Notes → lanes → 16th-note grid"},
}};

const QString ProcessingView::footerText = QStringLiteral("RUNS 100% LOCALLY · YOUR AUDIO NEVER LEAVES THIS MACHINE");

ProcessingView::ProcessingView(AppModel& app, std::optional<QUuid> trackID, QWidget* parent)
    : QScrollArea(parent), app_(app), trackID_(std::move(trackID)),
      column_(new StackColumn(QMarginsF(30, 26, 30, 26), Metrics::defaultSpacing, columnMaxWidth))
{
    setFrameShape(QFrame::NoFrame);
    // A bar that is there at all times keeps its room reserved, so a column growing past the view
    // does not get narrower and rewrap its texts.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);

    back_ = new PlainButton(QStringLiteral("← LIBRARY"), ButtonLooks::back(), [this] { app_.setRoute(Route::library()); },
                            column_);
    title_ = new ProcessingTitle(column_);
    auto* cards = new StackColumn(QMarginsF(), cardSpacing, QWIDGETSIZE_MAX, column_);
    std::vector<StackColumn::Item> cardItems;
    for (size_t i = 0; i < stages.size(); ++i) {
        // The stage texts contain characters outside ASCII, such as · and →, so their bytes are
        // read as UTF-8.
        cards_[i] = new StageCard(QString::fromUtf8(stages[i].number), QString::fromUtf8(stages[i].name),
                                  QString::fromUtf8(stages[i].tool), cards);
        cardItems.push_back({cards_[i]});
    }
    cards->setItems(std::move(cardItems));
    done_ = new DoneCard([this] { openPlayer(); }, column_);
    footer_ = new TextLabel({Fonts::monoFamily, 12.5}, Theme::withOpacity(Theme::ink(), 0.62), Qt::AlignHCenter,
                            TextLabel::Lines::wrap, column_);
    footer_->setText(footerText);
    column_->setItems({{back_, 0, false}, {title_, 18}, {cards, 20}, {done_, 16}, {footer_, 22}});
    // The column was made without a parent; from here on the scroll area owns it and, through it,
    // the parts inside.
    setWidget(column_);
    showStageThrough(*this);

    // The signal covers later changes only, so the refresh below fills the widgets the first time.
    connect(&app_, &AppModel::realTracksChanged, this, &ProcessingView::refresh);
    refresh();
}

ProcessingView::~ProcessingView() = default;

void ProcessingView::showTrack(const std::optional<QUuid>& trackID)
{
    trackID_ = trackID;
    refresh();
}

// Both conditions are needed: an unprocessed track without a message has simply not been run.
bool ProcessingView::failed(const Track& track)
{
    return track.state == State::unprocessed && !track.statusMessage.isEmpty();
}

StageCard::State ProcessingView::stageState(const std::optional<Track>& track, int stage)
{
    using Card = StageCard::State;
    if (!track || track->state == State::queued)
        return Card::queued;
    if (track->state == State::ready)
        return Card::done;
    // Queued and ready tracks are settled above, whatever their stage index. For a running track
    // at index 2 the cards read done, active, queued; a failed run with index 0 is raised to 1, so
    // its first card shows the failure.
    const int64_t k = reached(*track);
    if (stage < k)
        return Card::done;
    if (stage > k)
        return Card::queued;
    return failed(*track) ? Card::failed : Card::active;
}

double ProcessingView::stageProgress(const std::optional<Track>& track, int stage)
{
    if (!track)
        return 0;
    if (track->state == State::ready)
        return 1;
    const int64_t k = reached(*track);
    if (stage < k)
        return 1;
    // A failed stage gets an empty bar, while the stages before it stay full.
    if (stage > k || failed(*track))
        return 0;
    // The track's fraction drives the first bar; stages 2 and 3 stand at half while they run,
    // matching the "…" that stageStatus gives them.
    return stage == 1 ? track->processingProgress : 0.5;
}

QString ProcessingView::stageStatus(const std::optional<Track>& track, int stage)
{
    if (!track || track->state == State::queued)
        return QStringLiteral("QUEUED");
    if (track->state == State::ready)
        return QStringLiteral("DONE");
    const int64_t k = reached(*track);
    if (stage < k)
        return QStringLiteral("DONE");
    if (stage > k)
        return QStringLiteral("QUEUED");
    if (failed(*track))
        return QStringLiteral("FAILED");
    return stage == 1 ? percentText(track->processingProgress) : QStringLiteral("…");
}

QString ProcessingView::stageError(const std::optional<Track>& track, int stage)
{
    // The track can be dereferenced here because stageState returns failed only when there is one.
    return stageState(track, stage) == StageCard::State::failed ? track->statusMessage : QString();
}

QString ProcessingView::percentText(double fraction)
{
    // Clamping would let NaN through, and lround has no defined result for it, so anything not
    // finite becomes 0%, infinity included. 0.426 gives 43%.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return QString::number(std::lround(clamped * 100)) + QLatin1Char('%');
}

QString ProcessingView::overallPercent(const std::optional<Track>& track)
{
    return percentText(track ? track->processingProgress : 0);
}

QString ProcessingView::statsLine(size_t hits, std::optional<int64_t> bpm)
{
    return QStringLiteral("%1 hits · %2 BPM · drumless mix ready").arg(qulonglong(hits)).arg(qlonglong(bpm.value_or(0)));
}

// Refresh comes here for a ready track on every model change, so the notes are read again only if
// the path, modification time or size of their file differs from the last count.
size_t ProcessingView::hitCount(const Track& track)
{
    NotesStamp stamp;
    if (auto file = LibraryPaths::storedFile(LibraryPaths::stemsDir(), track.notesFileName)) {
        // With an error code these calls report a missing or unreadable file without throwing; the
        // stamp then keeps its defaults for what could not be read.
        std::error_code error;
        stamp.file = *file;
        const auto modified = std::filesystem::last_write_time(*file, error);
        if (!error)
            stamp.modified = modified;
        const auto size = std::filesystem::file_size(*file, error);
        // On failure file_size returns the largest possible value, which must not enter the stamp
        // as a size.
        stamp.size = error ? 0 : size;
    }
    // counted_ starts empty and so differs from any stamp, which makes the first call read. The
    // stamp is taken before the notes, so a file rewritten during the read gives a different stamp
    // next time and is counted again.
    if (stamp != counted_) {
        hits_ = app_.notes(track).size();
        ++notesReads_;
        counted_ = stamp;
    }
    return hits_;
}

void ProcessingView::refresh()
{
    // One copy of the track serves the whole refresh, so the title, the cards and the ready card
    // agree with each other.
    const std::optional<Track> track = app_.track(trackID_);
    title_->setTexts(track ? track->title : QStringLiteral("—"), overallPercent(track));
    for (int stage = 1; stage <= 3; ++stage)
        card(stage)->setValues(stageState(track, stage), stageProgress(track, stage), stageStatus(track, stage),
                               stageError(track, stage));
    const bool ready = track && track->state == State::ready;
    // Stats are set before the card is shown, so the relayout below measures it with its final
    // text.
    if (ready)
        done_->setStats(statsLine(hitCount(*track), track->bpm));
    // True when the card's visibility is not the wanted one: hidden though ready, or not hidden
    // though not ready. isHidden reads the card's own flag; isVisible would also be false while
    // the screen itself is not yet shown.
    if (done_->isHidden() == ready) {
        done_->setVisible(ready);
        column_->relayout();
    }
}

void ProcessingView::openPlayer()
{
    // Looked up at the click: a track deleted meanwhile opens nothing.
    if (const std::optional<Track> track = app_.track(trackID_))
        app_.open(*track);
}
