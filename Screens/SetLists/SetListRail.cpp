/*
 * Builds the column of set-list cards and keeps it in step with the model. SetListRail::sync()
 * walks the sets in order, finds or makes the card for each id, gives it its values and then hands
 * the whole sequence, with the new-set button at the end, to the StackColumn base. A card paints
 * its own texts around one real child, the play button, and takes its height from the same
 * rowHeight() that places both. Clicks travel back through the rail's actions with the id of the
 * card's set.
 */
#include "Screens/SetLists/SetListRail.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Metrics.h"
#include "Design/Theme.h"
#include "Screens/Common/Reconcile.h"
#include "Screens/SetLists/SetListLooks.h"

#include <QPainter>
#include <QSet>

#include <cmath>

namespace {

TextStyle nameStyle() { return {Fonts::archivoFamily, 18.75, QFont::Bold}; }
TextStyle summaryStyle() { return {Fonts::monoFamily, 12.5}; }
constexpr qreal lineSpacing = 6;

}  // namespace

// --- SetListCard

SetListCard::SetListCard(std::function<void()> select, std::function<void()> play, QWidget* parent)
    : QAbstractButton(parent),
      play_(new PlainButton(QStringLiteral("▶ PLAY"), SetListLooks::cardPlay(), std::move(play), this))
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [select = std::move(select)] { select(); });
}

void SetListCard::setValues(const QString& name, const QString& summary, bool selected, bool playable)
{
    // An unchanged card is not repainted, which matters because sync() calls this for every card
    // on each change.
    if (name == name_ && summary == summary_ && selected == selected_ && playable == play_->isEnabled())
        return;
    name_ = name;
    summary_ = summary;
    selected_ = selected;
    play_->setEnabled(playable);
    update();
}

qreal SetListCard::rowHeight() const { return std::max<qreal>(nameStyle().lineHeight(), play_->sizeHint().height()); }

QSize SetListCard::sizeHint() const
{
    // Padding above and below, the name row, the gap and the summary line: with a row of 28 and a
    // summary line of 16.5 that is 24 + 28 + 6 + 16.5 = 74.5, rounded up to 75 so that the last
    // line is not clipped.
    return {SetListRail::railWidth,
            int(std::ceil(2 * padding + rowHeight() + lineSpacing + summaryStyle().lineHeight()))};
}

void SetListCard::resizeEvent(QResizeEvent*)
{
    const QSize hint = play_->sizeHint();
    play_->setGeometry(int(std::round(width() - padding - hint.width())),
                       int(std::round(padding + (rowHeight() - hint.height()) / 2)), hint.width(), hint.height());
}

void SetListCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedPanel(painter, rect(), cornerRadius, selected_ ? Theme::soft() : Theme::panelSolid(),
                      selected_ ? Theme::accent() : Theme::withOpacity(Theme::ink(), 0.14), 1.5);

    // The name stops short of the play button. On a card 300 wide with a button of 70 and a
    // spacing of 8 it gets 300 - 24 - 70 - 8 = 198; the summary, on a line of its own, gets 276.
    const qreal nameWidth = width() - 2 * padding - play_->width() - Metrics::defaultSpacing;
    nameStyle().drawElided(painter, QRectF(padding, padding, nameWidth, rowHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                           name_, Theme::ink());
    summaryStyle().drawElided(painter,
                              QRectF(padding, padding + rowHeight() + lineSpacing, width() - 2 * padding,
                                     summaryStyle().lineHeight()),
                              Qt::AlignLeft, summary_, Theme::withOpacity(Theme::ink(), 0.62));
}

// --- SetListRail

SetListRail::SetListRail(Actions actions, QWidget* parent)
    : StackColumn(QMarginsF(), 10, railWidth, parent), actions_(std::move(actions)),
      new_(new PlainButton(QStringLiteral("+ NEW SET LIST"), SetListLooks::newSetList(), actions_.create, this))
{
    // Until the first sync() the button is the rail's only item.
    setItems({{new_}});
}

void SetListRail::sync(const std::vector<SetList>& setlists, const std::optional<QUuid>& selected,
                       const std::function<QString(const SetList&)>& summary)
{
    QSet<QUuid> shown;
    std::vector<SetListCard*> order;
    std::vector<Item> items;
    for (const SetList& set : setlists) {
        if (shown.contains(set.id))
            continue;  // a hand-edited file may repeat an id: the first one has the card
        shown.insert(set.id);
        SetListCard* card = cards_.value(set.id);
        if (!card) {
            // The callbacks outlive this call while `set` only refers into the caller's vector, so
            // they capture a copy of the id.
            const QUuid id = set.id;
            card = new SetListCard([this, id] { actions_.select(id); }, [this, id] { actions_.play(id); }, this);
            cards_.insert(id, card);
        }
        card->setValues(set.name, summary(set), selected == set.id, !set.songs.empty());
        order.push_back(card);
        items.push_back({card});
    }
    // By now `shown` holds the id of every set in the model's list, so the cards outside it are
    // those of sets that have gone. order_ is replaced straight afterwards and so keeps no pointer
    // to them.
    dropUnshown(cards_, shown);
    order_ = std::move(order);
    items.push_back({new_});
    setItems(std::move(items));
}
