/*
 * Draws the player's top row and keeps it in step with the view, the model and the recorder. A
 * click changes the view, engine or model and leaves the buttons alone; change signals then lead
 * to refresh(), which rewrites title, chips and switches from the current state. PlayerTitle
 * paints its own lines and reports their size, and its least width feeds the sum that decides
 * whether the chips have room. Without a grid the right group is hidden and refresh() stops early.
 */
#include "Screens/Player/PlayerHeader.h"

#include "Design/ButtonLooks.h"
#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Model/AppModel.h"
#include "Screens/Player/PlayerLooks.h"
#include "Screens/PlayerView.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace {

TextStyle nowPlayingStyle() { return {Fonts::monoFamily, 12.5, QFont::Normal, 2.5}; }
TextStyle titleStyle() { return {Fonts::antonFamily, 42.5}; }
TextStyle artistStyle() { return {Fonts::archivoFamily, 17.5}; }
constexpr qreal lineGap = 2;
constexpr qreal leastTitleWidth = 240;

}  // namespace

// ---- PlayerTitle

PlayerTitle::PlayerTitle(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PlayerTitle::showTitle(const std::optional<QString>& nowPlaying, const QString& title, const std::optional<QString>& artist)
{
    // refresh() calls this on every signal it gets, so equal values return here and cost neither a
    // relayout nor a repaint.
    if (nowPlaying == nowPlaying_ && title == title_ && artist == artist_)
        return;
    nowPlaying_ = nowPlaying;
    title_ = title;
    artist_ = artist;
    updateGeometry();
    update();
}

QSize PlayerTitle::sizeHint() const
{
    // The height is the title's line plus, for either optional line present, its own height and
    // one lineGap, the same steps paintEvent() takes. Both sides are rounded up so that no
    // fraction of a line is lost.
    qreal height = titleStyle().lineHeight();
    qreal width = titleStyle().width(title_);
    if (nowPlaying_) {
        height += nowPlayingStyle().lineHeight() + lineGap;
        width = std::max(width, nowPlayingStyle().width(*nowPlaying_));
    }
    if (artist_) {
        height += artistStyle().lineHeight() + lineGap;
        width = std::max(width, artistStyle().width(*artist_));
    }
    return {int(std::ceil(width)), int(std::ceil(height))};
}

// A long title gives way to the switches and is cut with "…", but keeps enough of itself to be
// known, and the now-playing line stays whole: it says where the set stands.
QSize PlayerTitle::minimumSizeHint() const
{
    // Only the now-playing line can raise the width above leastTitleWidth; title and artist do not
    // count. The height is that of the full hint, since cutting a line short does not remove it.
    const qreal least = std::max(leastTitleWidth, nowPlaying_ ? nowPlayingStyle().width(*nowPlaying_) : 0.0);
    return {int(std::ceil(least)), sizeHint().height()};
}

QString PlayerTitle::shownNowPlaying() const
{
    return nowPlaying_ ? nowPlayingStyle().elided(*nowPlaying_, width()) : QString();
}

void PlayerTitle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    qreal y = 0;
    // Draws one line at y and moves y past it and the gap, so the calls below must stay in order
    // from top to bottom.
    const auto line = [&](const TextStyle& style, const QString& text, const QColor& colour) {
        style.drawElided(painter, QRectF(0, y, width(), style.lineHeight()), Qt::AlignLeft | Qt::AlignTop, text, colour);
        y += style.lineHeight() + lineGap;
    };
    if (nowPlaying_)
        line(nowPlayingStyle(), *nowPlaying_, Theme::accent());
    line(titleStyle(), title_, Theme::ink());
    if (artist_)
        line(artistStyle(), *artist_, Theme::withOpacity(Theme::ink(), 0.62));
}

// ---- PlayerHeader

const QString PlayerHeader::rowsHelp =
    QStringLiteral("Rows of tab on screen (3, 4 or 5) — more rows = smaller notes, more look-ahead");
const QString PlayerHeader::editHelp = QStringLiteral("Fix the chart: pick a mark, then click a beat to add it or remove it");

int PlayerHeader::nextRows(int rows) { return rows > 4 ? 3 : rows + 1; }

QString PlayerHeader::nowPlayingText(int64_t position, int64_t total)
{
    return QStringLiteral("NOW PLAYING · SET %1 OF %2").arg(position).arg(total);
}

PlayerHeader::PlayerHeader(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 18, 30, 18);
    row->setSpacing(14);

    back_ = new PlainButton(QStringLiteral("← LIBRARY"), ButtonLooks::back(), [this] {
        view_.engine().stop();
        view_.app().setRoute(Route::library());
    }, this);
    row->addWidget(back_);
    title_ = new PlayerTitle(this);
    // The title alone has a stretch, so it takes the spare width and the right group sits at the
    // trailing edge.
    row->addWidget(title_, 1);

    right_ = new QWidget(this);
    chipRow_ = new QHBoxLayout(right_);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(14);
    // The switches stand in the order of these calls. They are made without text, which refresh()
    // fills in together with the looks that depend on state.
    const auto makeSwitch = [this](std::function<void()> action) {
        auto* button = new PlainButton(QString(), PlayerLooks::headerSwitch(), std::move(action), right_);
        chipRow_->addWidget(button);
        return button;
    };
    rows_ = makeSwitch([this] { view_.setTabRows(nextRows(view_.tabRows())); });
    rows_->setToolTip(rowsHelp);
    pads_ = makeSwitch([this] { view_.setPadsOn(!view_.padsOn()); });
    edit_ = makeSwitch([this] { view_.setEditing(!view_.editing()); });
    edit_->setToolTip(editHelp);
    cam_ = makeSwitch([this] { view_.setCamOn(!view_.camOn()); });
    row->addWidget(right_);

    // All these signals share one slot: refresh() reads the whole state anew, so it does not
    // matter which of them fired or in what order.
    for (auto signal : {&PlayerView::gridChanged, &PlayerView::trackChanged, &PlayerView::tabRowsChanged,
                        &PlayerView::padsOnChanged, &PlayerView::editingChanged, &PlayerView::camOnChanged})
        connect(&view_, signal, this, &PlayerHeader::refresh);
    AppModel& app = view_.app();
    for (auto signal : {&AppModel::playSetIdChanged, &AppModel::playSetPosChanged, &AppModel::setlistsChanged,
                        &AppModel::realTracksChanged})
        connect(&app, signal, this, &PlayerHeader::refresh);
    connect(&app.recorder(), &DemoRecorder::recordingChanged, this, &PlayerHeader::refresh);
    // Comes last because it writes to the title, the right group and the switches made above.
    refresh();
}

QStringList PlayerHeader::chipTexts() const { return shownChips_; }

int PlayerHeader::widthWithoutChips() const
{
    // Adds up the row by hand: margins, back button and least title, then, while the right group
    // is shown, four switches with the three gaps between them. The layout's own spacing is
    // counted between the two or three items. isHidden() is used because isVisible() would also be
    // false while the header itself is not yet on screen.
    const QMargins margins = layout()->contentsMargins();
    int width = margins.left() + margins.right() + back_->sizeHint().width() + title_->minimumSizeHint().width();
    int items = 2;
    if (!right_->isHidden()) {
        for (QWidget* button : {rows_, pads_, edit_, cam_})
            width += button->sizeHint().width();
        width += 3 * chipRow_->spacing();
        ++items;
    }
    return width + (items - 1) * layout()->spacing();
}

QSize PlayerHeader::minimumSizeHint() const { return {widthWithoutChips(), QWidget::minimumSizeHint().height()}; }

void PlayerHeader::showChipsIfRoom()
{
    if (!chips_)
        return;
    // One chipRow_ spacing more is counted for the gap between the chips and the first switch.
    // Whether the chips are shown at the moment does not enter the sum, so hiding them cannot
    // alter the answer and bring them back.
    const int withChips = widthWithoutChips() + chips_->sizeHint().width() + chipRow_->spacing();
    chips_->setVisible(width() >= withChips);
}

void PlayerHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    showChipsIfRoom();
}

void PlayerHeader::refresh()
{
    const std::optional<Track> track = view_.track();
    const std::optional<AppModel::SetNowPlaying> set = view_.app().setNowPlaying();
    title_->showTitle(set ? std::optional(nowPlayingText(set->position, set->total)) : std::nullopt,
                 track ? track->title.toUpper() : QStringLiteral("Player").toUpper(),
                 track ? std::optional(track->artist) : std::nullopt);

    // Set before the early return, so the group goes away with the chart. The chips keep their
    // last content until a grid is there again.
    right_->setVisible(view_.grid().has_value());
    if (!view_.grid())
        return;
    refreshChips();
    using Icon = ButtonLook::Icon;
    rows_->setText(QStringLiteral("ROWS %1").arg(view_.tabRows()));
    pads_->setText(view_.padsOn() ? QStringLiteral("PADS ON") : QStringLiteral("PADS OFF"));
    pads_->setLook(view_.padsOn() ? PlayerLooks::headerSwitchOn(Theme::accent(), Theme::soft())
                                  : PlayerLooks::headerSwitch());
    edit_->setText(view_.editing() ? QStringLiteral("DONE") : QStringLiteral("EDIT"));
    edit_->setLook(view_.editing() ? PlayerLooks::headerSwitchOn(Theme::accent(), Theme::soft(), Icon::pencil)
                                   : PlayerLooks::headerSwitch(Icon::pencil));
    cam_->setText(QStringLiteral("DEMO CAM"));
    cam_->setLook(view_.camOn() ? PlayerLooks::headerSwitchOn(Theme::tertiary(),
                                                              Theme::withOpacity(Theme::tertiary(), 0.18), Icon::video)
                                : PlayerLooks::headerSwitch(Icon::video));
    // The camera cannot be switched while a take is recorded; recordingChanged leads back here to
    // enable the button again.
    cam_->setEnabled(!view_.app().recorder().recording());
    // Needed after the new texts and looks as well as on resize, since wider switches can leave
    // too little room for the chips.
    showChipsIfRoom();
}

void PlayerHeader::refreshChips()
{
    const TabGrid& grid = *view_.grid();
    // A system holds two bars, so 12 systems read "24 BARS".
    const QStringList texts{QStringLiteral("%1 BPM").arg(grid.bpm), QStringLiteral("%1 BARS").arg(grid.systemCount * 2),
                            QStringLiteral("16TH GRID")};
    const std::optional<Track> track = view_.track();
    const std::optional<int64_t> level = track ? track->difficulty : std::nullopt;
    // The level is compared too, because the dots live in the same widget as the chips. chips_ is
    // null until the first build, which therefore goes ahead.
    if (texts == shownChips_ && level == shownLevel_ && chips_)
        return;
    shownChips_ = texts;
    shownLevel_ = level;
    // Chips and dots are fixed-content views: replaced, not edited, when the chart changes.
    delete chips_;
    // Deleting the old widget also took it out of chipRow_ and destroyed the dots inside it, so
    // dots_ must be set again below, to null if there is no level.
    chips_ = new QWidget(right_);
    auto* row = new QHBoxLayout(chips_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    for (const QString& text : texts)
        row->addWidget(new Chip(text, false, chips_));
    // Clamped as a 64-bit value before the cast to int: a level of 9 becomes 4 and -3 becomes -1.
    dots_ = level ? new DifficultyDots(int(std::clamp<int64_t>(*level, -1, 4)), chips_) : nullptr;
    if (dots_)
        row->addWidget(dots_);
    // Index 0 puts the chips ahead of the switches, which stay in the layout while the chips are
    // replaced.
    chipRow_->insertWidget(0, chips_);
}
