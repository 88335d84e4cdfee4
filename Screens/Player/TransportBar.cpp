/*
 * Draws and runs the player's bottom bar. A control passes its click to the engine, the view or
 * the model and does not change its own look; signals then call refreshTime(), refreshState() or
 * refreshSet(), which read the state anew. The last two finish with arrangeRows(), because showing
 * or hiding a control changes the width needed. When one row is too narrow, the seek bar and the
 * drums switch move to a second row below, and they come back when there is room again.
 */
#include "Screens/Player/TransportBar.h"

#include "Design/Fonts.h"
#include "Design/Glow.h"
#include "Design/PlainButton.h"
#include "Design/Shapes.h"
#include "Design/TextStyle.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Player/TimeText.h"
#include "Screens/Player/PlayerLooks.h"
#include "Screens/PlayerView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

TextStyle timeStyle() { return {Fonts::monoFamily, 18.75, QFont::Bold}; }
TextStyle setLineStyle() { return {Fonts::monoFamily, 12.5, QFont::Bold}; }
TextStyle nextStyle() { return {Fonts::monoFamily, 11.25}; }
TextStyle captionStyle() { return {Fonts::monoFamily, 11.25}; }
constexpr qreal nextMaxWidth = 110;
// knobSize plus twice knobInset equals switchHeight (24 + 6 = 30), so the knob has the same gap
// above and below.
constexpr qreal switchWidth = 52, switchHeight = 30, knobSize = 24, knobInset = 3, toggleGap = 8;

QSize ceilSize(qreal w, qreal h) { return {int(std::ceil(w)), int(std::ceil(h))}; }

}  // namespace

// ---- TimeLabel

TimeLabel::TimeLabel(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

void TimeLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    // True for a narrower text as well. When old and new text are equally wide a repaint is
    // enough, and the row is not laid out again on each tick.
    const bool wider = timeStyle().width(text) != timeStyle().width(text_);
    text_ = text;
    if (wider)
        updateGeometry();
    update();
}

QSize TimeLabel::sizeHint() const { return ceilSize(timeStyle().width(text_), timeStyle().lineHeight()); }

void TimeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    timeStyle().draw(painter, rect(), Qt::AlignLeft | Qt::AlignVCenter, text_, Theme::ink());
}

// ---- SeekBar

SeekBar::SeekBar(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// A duration of 0 or less, or one that is no number, gives 0 and avoids the division. The result
// is not clamped: 66 s of 60 gives 1.1, and the drawing limits it.
double SeekBar::progress(double elapsed, double duration) { return duration > 0 ? elapsed / duration : 0; }

void SeekBar::setProgress(double progress)
{
    if (progress == progress_)
        return;
    const QRectF bar = barRect();
    // Both ends are clamped the way paintEvent() limits the fill, so a progress that moves on
    // beyond 1 does not widen the strip to repaint.
    const qreal before = bar.width() * std::clamp(progress_, 0.0, 1.0);
    const qreal after = bar.width() * std::clamp(progress, 0.0, 1.0);
    progress_ = progress;
    // Only the strip between the old and the new end of the fill, with its glow, changes.
    const qreal reach = Glow::reach(fillGlowRadius) + bar.height();
    // On a bar 400 wide, going from 0.25 to 0.26 moves the end from 100 to 104, so a strip of 4
    // plus the reach on either side is repainted.
    update(QRectF(std::min(before, after) - reach, 0, std::abs(after - before) + 2 * reach, height()).toAlignedRect());
}

QRectF SeekBar::barRect() const { return {0, (height() - barHeight) / 2, qreal(width()), barHeight}; }
QSize SeekBar::sizeHint() const { return {240, int(barHeight)}; }
QSize SeekBar::minimumSizeHint() const { return {120, int(barHeight)}; }

void SeekBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect();
    Shapes::fillCapsule(painter, bar, Theme::withOpacity(Theme::ink(), 0.15));
    const qreal fillWidth = std::max(0.0, bar.width() * std::min(progress_, 1.0));
    // At zero neither the fill nor its glow is painted, so the empty bar shows no lit spot at its
    // start.
    if (fillWidth <= 0)
        return;
    const QRectF fill(bar.left(), bar.top(), fillWidth, bar.height());
    // Half the shorter side as radius keeps the ends round even while the fill is narrower than
    // the bar is high.
    Glow::paintRoundedRect(painter, fill, std::min(fill.width(), fill.height()) / 2,
                           Theme::withOpacity(Theme::accent(), 0.6), fillGlowRadius);
    Shapes::fillCapsule(painter, fill, Theme::accent());
}

// Accepting the press makes this widget receive the matching release, even when the pointer has
// left the bar by then. An ignored press would go on to the parent.
void SeekBar::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SeekBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Seeking happens on release alone, and the width test guards the division below. The fraction
    // is not clamped: a release 20 to the left of a bar 400 wide emits -0.05.
    if (event->button() != Qt::LeftButton || width() <= 0)
        return;
    emit released(event->position().x() / width());
}

// ---- SetIndicator

class SetIndicator::Texts : public QWidget {
public:
    explicit Texts(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    QString set;
    std::optional<QString> next;
    // The prefix counts towards nextMaxWidth, so a long title cannot push the controls apart.
    // sizeHint() and paintEvent() both use this cut text, which keeps the measured and the drawn
    // line the same.
    QString shownNext() const { return next ? nextStyle().elided(QStringLiteral("NEXT: ") + *next, nextMaxWidth) : QString(); }
    QSize sizeHint() const override
    {
        qreal w = setLineStyle().width(set), h = setLineStyle().lineHeight();
        if (next) {
            w = std::max(w, nextStyle().width(shownNext()));
            // The 1 is the gap between the two lines; paintEvent() places the second line with the
            // same 1.
            h += 1 + nextStyle().lineHeight();
        }
        return ceilSize(w, h);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        setLineStyle().draw(painter, QRectF(0, 0, width(), setLineStyle().lineHeight()), Qt::AlignHCenter | Qt::AlignTop, set,
                        Theme::accent());
        if (next)
            nextStyle().draw(painter, QRectF(0, setLineStyle().lineHeight() + 1, width(), nextStyle().lineHeight()),
                             Qt::AlignHCenter | Qt::AlignTop, shownNext(), Theme::withOpacity(Theme::ink(), 0.62));
    }
};

SetIndicator::SetIndicator(std::function<void(int)> step, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The callback gets only a direction, -1 here and +1 for the other button; what that leads to
    // is up to the owner. Each lambda holds its own copy of step.
    previous_ = new PlainButton(QStringLiteral("‹"), PlayerLooks::glyphCircle(30), [step] { step(-1); }, this);
    texts_ = new Texts(this);
    nextButton_ = new PlainButton(QStringLiteral("›"), PlayerLooks::glyphCircle(30), [step] { step(+1); }, this);
    row->addWidget(previous_);
    row->addWidget(texts_);
    row->addWidget(nextButton_);
}

void SetIndicator::showSet(int64_t position, int64_t total, const std::optional<QString>& nextTitle)
{
    position_ = position;
    total_ = total;
    next_ = nextTitle;
    // setText() builds the line from position_ and total_, so both must be stored before this
    // call.
    texts_->set = setText();
    texts_->next = nextTitle;
    // texts_ has a fixed size policy and takes its width from its hint, so new texts need a new
    // layout as well as a repaint.
    texts_->updateGeometry();
    texts_->update();
}

QString SetIndicator::setText() const { return QStringLiteral("SET %1/%2").arg(position_).arg(total_); }
QString SetIndicator::shownNext() const { return texts_->shownNext(); }

// ---- DrumsToggle

const QString DrumsToggle::caption = QStringLiteral("toggle the real kit in the mix");

DrumsToggle::DrumsToggle(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Without focus on click, the keyboard focus stays where it was. The button is not checkable
    // either: a click only emits clicked(), and on_ changes through showOn().
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    slide_.setDuration(150);
    slide_.setEasingCurve(QEasingCurve::InOutQuad);
    // knob_ is the knob's place on its way, 0 at the left for off and 1 at the right for on, and
    // each step of the animation repaints it.
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        knob_ = v.toDouble();
        update();
    });
}

QString DrumsToggle::title() const { return on_ ? QStringLiteral("ORIGINAL DRUMS: ON") : QStringLiteral("DRUMLESS MIX"); }

void DrumsToggle::showOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    setAccessibleName(title());
    updateGeometry();
    // The slide starts from where the knob is now, not from an end, so a flip halfway at 0.5 turns
    // back from there without a jump.
    slide_.stop();
    slide_.setStartValue(knob_);
    slide_.setEndValue(on ? 1.0 : 0.0);
    slide_.start();
    update();
}

QSize DrumsToggle::sizeHint() const
{
    // Wide enough for either title, so the bar does not shift when it flips.
    const qreal texts = std::max({PlayerLooks::switchText().width(QStringLiteral("ORIGINAL DRUMS: ON")),
                                  PlayerLooks::switchText().width(QStringLiteral("DRUMLESS MIX")), captionStyle().width(caption)});
    const qreal h = std::max(switchHeight, PlayerLooks::switchText().lineHeight() + 1 + captionStyle().lineHeight());
    return ceilSize(texts + toggleGap + switchWidth, h);
}

void DrumsToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both text lines end here, right-aligned, so the shorter title keeps its distance to the
    // switch and leaves its spare room at the left.
    const qreal textRight = width() - switchWidth - toggleGap;
    const qreal textHeight = PlayerLooks::switchText().lineHeight() + 1 + captionStyle().lineHeight();
    const qreal top = (height() - textHeight) / 2;
    PlayerLooks::switchText().draw(painter, QRectF(0, top, textRight, PlayerLooks::switchText().lineHeight()), Qt::AlignRight | Qt::AlignTop,
                       title(), Theme::ink());
    captionStyle().draw(painter, QRectF(0, top + PlayerLooks::switchText().lineHeight() + 1, textRight, captionStyle().lineHeight()),
                        Qt::AlignRight | Qt::AlignTop, caption, Theme::withOpacity(Theme::ink(), 0.62));
    const QRectF track(width() - switchWidth, (height() - switchHeight) / 2, switchWidth, switchHeight);
    Shapes::fillCapsule(painter, track, on_ ? Theme::accent() : Theme::withOpacity(Theme::ink(), 0.25));
    // With 52, 24 and 3 the travel is 22: the knob's left edge runs from 3 to 25, and at 25 its
    // right edge is at 49, again 3 from the end.
    const qreal travel = switchWidth - knobSize - 2 * knobInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::ink());
    painter.drawEllipse(QRectF(track.left() + knobInset + travel * knob_, track.top() + knobInset, knobSize, knobSize));
}

// ---- TransportBar

double TransportBar::barSeconds(double bpm) { return 60.0 / std::max(bpm, 1.0) * 0.25 * 16; }

TransportBar::TransportBar(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row_ = new QHBoxLayout;
    QHBoxLayout* row = row_;
    row->setSpacing(itemSpacing);
    PlayerEngine& engine = view_.engine();
    back_ = new PlainButton(QStringLiteral("«"), PlayerLooks::glyphCircle(48), [this] {
        // barSeconds() counts sixteen quarter-beat steps: at 120 BPM that is 0.5 × 0.25 × 16 = 2
        // s. A tempo below 1 counts as 1, which makes the jump 240 s at most and avoids a division
        // by zero.
        view_.engine().seek(view_.engine().elapsed() - barSeconds(view_.engine().bpm()));
    }, this);
    play_ = new PlainButton(QString(), PlayerLooks::playDisc(false), [this] { playPressed(); }, this);
    forward_ = new PlainButton(QStringLiteral("»"), PlayerLooks::glyphCircle(48), [this] {
        view_.engine().seek(view_.engine().elapsed() + barSeconds(view_.engine().bpm()));
    }, this);
    // A slot for the camera's controls. The bar gives it a layout without margins and shows it
    // only while the camera is on.
    recSlot_ = new QWidget(this);
    auto* recLayout = new QHBoxLayout(recSlot_);
    recLayout->setContentsMargins(0, 0, 0, 0);
    time_ = new TimeLabel(this);
    countIn_ = new PlainButton(QString(), PlayerLooks::countIn(false),
                               [this] { view_.engine().setCountInOn(!view_.engine().countInOn()); }, this);
    set_ = new SetIndicator([this](int step) { stepSet(step); }, this);
    seek_ = new SeekBar(this);
    connect(seek_, &SeekBar::released, this,
            [this](double fraction) { view_.engine().seek(fraction * view_.engine().duration()); });
    drums_ = new DrumsToggle(this);
    // Asks the engine for the opposite state. The switch itself flips when drumsOnChanged leads to
    // refreshState().
    connect(drums_, &QAbstractButton::clicked, this, [this] { view_.engine().setDrumsOn(!view_.engine().drumsOn()); });

    for (QWidget* item : std::initializer_list<QWidget*>{back_, play_, forward_, recSlot_, time_, countIn_, set_})
        row->addWidget(item);
    // The play disc's widget takes the bar's 16-pt padding above and below for its glow.
    row->setContentsMargins(barPadding, 0, barPadding, 0);
    // Starts empty and hidden. The seek bar and the drums switch begin as children of the bar
    // itself, which placeSeekAndDrums() reads as the one-row state.
    lowerRow_ = new QWidget(this);
    auto* lower = new QHBoxLayout(lowerRow_);
    lower->setContentsMargins(barPadding, 0, barPadding, lowerPadding);
    lower->setSpacing(itemSpacing);
    lowerRow_->hide();
    column->addLayout(row);
    column->addWidget(lowerRow_);
    row->addWidget(seek_, 1);
    row->addWidget(drums_);
    setFixedHeight(play_->sizeHint().height());

    connect(&engine, &PlayerEngine::elapsedChanged, this, &TransportBar::refreshTime);
    connect(&engine, &PlayerEngine::durationChanged, this, &TransportBar::refreshTime);
    for (auto signal : {&PlayerEngine::playingChanged, &PlayerEngine::countingChanged, &PlayerEngine::countInOnChanged,
                        &PlayerEngine::drumsOnChanged})
        connect(&engine, signal, this, &TransportBar::refreshState);
    connect(&view_, &PlayerView::camOnChanged, this, &TransportBar::refreshState);
    AppModel& app = view_.app();
    for (auto signal : {&AppModel::playSetIdChanged, &AppModel::playSetPosChanged, &AppModel::setlistsChanged,
                        &AppModel::realTracksChanged})
        connect(&app, signal, this, &TransportBar::refreshSet);
    // These come last: they write to the controls made above, and two of them go on to
    // arrangeRows(), which needs both rows in place.
    refreshTime();
    refreshState();
    refreshSet();
}

void TransportBar::playPressed()
{
    // While a take is recorded the click toggles the take through the view; otherwise it toggles
    // the engine's playback directly.
    if (view_.app().recorder().recording())
        view_.toggleTake();
    else
        view_.engine().togglePlayback();
}

void TransportBar::stepSet(int step)
{
    AppModel& app = view_.app();
    // Without an id the route stays as it is, so a step that leads nowhere changes nothing on
    // screen.
    if (const std::optional<QUuid> id = app.setGo(step))
        app.setRoute(Route::player(id));
}

namespace {

// The least width a control of the bar takes with its text whole or cut cleanly.
int leastWidth(const QWidget* widget)
{
    // A fixed-width widget cannot go below its hint, and an invalid minimum means the widget names
    // none; both count with their full hint. So the drums switch counts whole, while the seek bar
    // counts its least 120.
    if (widget->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed || !widget->minimumSizeHint().isValid())
        return widget->sizeHint().width();
    return widget->minimumSizeHint().width();
}

int rowWidth(std::initializer_list<const QWidget*> items)
{
    int width = 2 * TransportBar::barPadding, shown = 0;
    for (const QWidget* item : items)
        if (!item->isHidden()) {
            // Only items not hidden take part, and the gaps are one fewer than the items: three
            // shown add two. isHidden() looks at the item's own flag, so the sum also holds before
            // the bar is on screen.
            width += leastWidth(item);
            ++shown;
        }
    return width + std::max(0, shown - 1) * TransportBar::itemSpacing;
}

}  // namespace

int TransportBar::upperRowWidth() const { return rowWidth({back_, play_, forward_, recSlot_, time_, countIn_, set_}); }

int TransportBar::oneRowWidth() const
{
    // The two extra gaps join the seek bar and the drums switch to the upper row. The sum does not
    // depend on which row holds them now, so changing the arrangement does not change the answer
    // and the bar cannot flip to and fro.
    return upperRowWidth() + 2 * itemSpacing + leastWidth(seek_) + leastWidth(drums_);
}

QSize TransportBar::minimumSizeHint() const
{
    // The bar can fall back to two rows, so its least width is that of the wider row and not of
    // everything side by side.
    const int lower = rowWidth({seek_, drums_});
    return {std::max(upperRowWidth(), lower), height()};
}

void TransportBar::arrangeRows()
{
    // At exactly oneRowWidth() the single row is kept.
    placeSeekAndDrums(width() < oneRowWidth());
}

void TransportBar::placeSeekAndDrums(bool twoRows)
{
    // The seek bar's parent tells which arrangement is in force, so no separate flag has to be
    // kept in step. This return also ends a nested call: setFixedHeight() below may resize the bar
    // and lead back here, but by then the parent has already changed.
    if (twoRows == (seek_->parentWidget() == lowerRow_))
        return;
    auto* lower = static_cast<QBoxLayout*>(lowerRow_->layout());
    QBoxLayout* from = twoRows ? row_ : lower;
    QBoxLayout* to = twoRows ? lower : row_;
    // The stretch is the last item of the upper row only in the two-row state, and it has to go
    // before the widgets are appended behind it. takeAt() hands over the item, hence the delete.
    if (!twoRows)
        delete row_->takeAt(row_->count() - 1);  // the stretch that kept the upper row together
    // Each widget leaves its old layout, gets its new parent and then joins the new layout. The
    // seek bar goes first, so it stays to the left of the drums switch, and it alone gets the
    // stretch.
    for (QWidget* item : {static_cast<QWidget*>(seek_), static_cast<QWidget*>(drums_)}) {
        from->removeWidget(item);
        item->setParent(twoRows ? lowerRow_ : this);
        to->addWidget(item, item == seek_ ? 1 : 0);
        item->show();  // a new parent hides it
    }
    // Two rows: the upper row's controls keep together at the leading edge.
    if (twoRows)
        row_->addStretch(1);
    lowerRow_->setVisible(twoRows);
    const int upper = play_->sizeHint().height();
    // Read after the move, because the lower row's hint depends on the widgets now in it. That
    // hint includes its bottom padding.
    setFixedHeight(twoRows ? upper + lowerRow_->sizeHint().height() : upper);
    updateGeometry();
}

void TransportBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeRows();
}

void TransportBar::refreshTime()
{
    const PlayerEngine& engine = view_.engine();
    // Runs on each change of the elapsed time; setText() and setProgress() return early on equal
    // values, so a clock text that stays the same costs no repaint.
    time_->setText(TimeText::mmss(engine.elapsed()) + QStringLiteral(" / ") + TimeText::mmss(engine.duration()));
    seek_->setProgress(SeekBar::progress(engine.elapsed(), engine.duration()));
}

void TransportBar::refreshState()
{
    const PlayerEngine& engine = view_.engine();
    // The count-in counts as running, so the button shows pause from then on and not only once
    // playing() is true.
    const bool pause = engine.playing() || engine.counting();
    play_->setLook(PlayerLooks::playDisc(pause));
    play_->setAccessibleName(pause ? QStringLiteral("pause") : QStringLiteral("play"));
    const bool count = engine.countInOn();
    countIn_->setText(QStringLiteral("4-COUNT: ") + (count ? QStringLiteral("ON") : QStringLiteral("OFF")));
    countIn_->setLook(PlayerLooks::countIn(count));
    drums_->showOn(engine.drumsOn());
    recSlot_->setVisible(view_.camOn());
    // Comes after the texts and the visibility are set, because the count-in's width and the
    // recording slot enter the row's width.
    arrangeRows();
}

void TransportBar::refreshSet()
{
    const std::optional<AppModel::SetNowPlaying> now = view_.app().setNowPlaying();
    // Without a set the indicator keeps its last texts, but while hidden it takes no part in the
    // row's width.
    set_->setVisible(now.has_value());
    if (now)
        set_->showSet(now->position, now->total, now->nextTitle);
    arrangeRows();
}

void TransportBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Painted before the child widgets, so the controls lie on top of the panel and of the thin
    // line along its upper edge.
    painter.fillRect(rect(), Theme::withOpacity(Theme::panel(), 0.92));
    painter.fillRect(QRectF(0, 0, width(), 1), Theme::withOpacity(Theme::ink(), 0.12));
}
