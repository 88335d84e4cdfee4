/*
 * Keeps one row widget per track id and lays the rows out by hand under a painted header.
 * setTracks updates rows in place, creates and removes the rest, then takes the new order;
 * placement, height and dividers are all derived from that order. With no rows, the empty-state
 * button takes their place. Clicks and menus go out through the actions, looked up by id so that
 * they carry the row's current track.
 */
#include "Screens/Library/TrackList.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Screens/Library/TrackRow.h"

#include <QPaintEvent>
#include <QPainter>

#include <QSet>

namespace {

TextStyle headingStyle() { return {Fonts::monoFamily, 11.875, QFont::Normal, 2}; }
TextStyle emptyStyle() { return {Fonts::archivoFamily, 16.25}; }
constexpr int dividerHeight = 1;
// A row and the divider under it; contentHeight, placeChildren and paintEvent all count in this
// unit, so they stay in step.
constexpr int rowPitch = TrackRow::minimumHeight + dividerHeight;

}  // namespace

// --- EmptyStateButton

EmptyStateButton::EmptyStateButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

QString EmptyStateButton::message(const QString& search)
{
    if (search.isEmpty())
        return QStringLiteral("No songs yet. Click here or drop audio files anywhere on this screen.");
    return QStringLiteral("No songs match “") + search + QStringLiteral("”.");
}

void EmptyStateButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const TextStyle style = emptyStyle();
    const QColor colour = Theme::withOpacity(Theme::ink(), 0.62);
    // Measured at the width it is drawn with, 16 in from each side, so the wrapped block can be
    // centred vertically.
    const qreal height = style.wrappedHeight(text(), width() - 32);
    style.drawWrapped(painter, QRectF(16, (this->height() - height) / 2, width() - 32, height), Qt::AlignHCenter,
                      text(), isEnabled() ? colour : Shapes::disabled(colour));
}

// --- TrackList

TrackList::TrackList(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), empty_(new EmptyStateButton(this))
{
    connect(empty_, &QAbstractButton::clicked, this, [this] {
        if (actions_.pickAudio)
            actions_.pickAudio();
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int TrackList::contentHeight() const
{
    // Counts rows, not the tracks passed in, so a repeated id adds no height. The last row has a
    // divider too.
    const int body = order_.empty() ? EmptyStateButton::minimumHeight : int(order_.size()) * rowPitch;
    return headerHeight + dividerHeight + body;
}

void TrackList::setTracks(const std::vector<Track>& tracks, const QString& search)
{
    // Taken before order_ changes, to tell at the end whether the layout needs a new height.
    const int before = contentHeight();
    QSet<QUuid> shown;
    std::vector<TrackRow*> order;
    order.reserve(tracks.size());
    for (const Track& t : tracks) {
        if (shown.contains(t.id))
            continue;  // a hand-edited library may repeat an id: one row for it
        shown.insert(t.id);
        // Null for an id that has no row yet.
        TrackRow* row = rows_.value(t.id);
        if (row) {
            row->setTrack(t);
        } else {
            const QUuid id = t.id;
            // The click and the menu use the row's track as it is at that moment.
            row = new TrackRow(t, [this, id] {
                if (TrackRow* current = rows_.value(id); current && actions_.activate)
                    actions_.activate(current->track());
            }, this);
            row->onContextMenu = [this, id](const QPoint& global) {
                if (TrackRow* current = rows_.value(id); current && actions_.menu)
                    actions_.menu(current->track(), global);
            };
            rows_.insert(id, row);
            // A child added to a parent that is already visible stays hidden until it is shown.
            row->show();
        }
        order.push_back(row);
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!shown.contains(it.key())) {
            // Hidden at once because the deletion waits for the event loop. It has to wait: a
            // row's own click may have led here, and its handler would still be running.
            it.value()->hide();
            it.value()->deleteLater();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    order_ = std::move(order);

    empty_->setText(EmptyStateButton::message(search));
    // Disabled during a search, so a click on the \"no match\" message does not open the file
    // picker; the text is also drawn in the disabled colour.
    empty_->setEnabled(search.isEmpty());
    empty_->setVisible(order_.empty());
    placeChildren();
    if (contentHeight() != before)
        updateGeometry();
    update();
}

void TrackList::resizeEvent(QResizeEvent*) { placeChildren(); }

void TrackList::placeChildren()
{
    int y = headerHeight + dividerHeight;
    empty_->setGeometry(0, y, width(), EmptyStateButton::minimumHeight);
    for (TrackRow* row : order_) {
        row->setGeometry(0, y, width(), TrackRow::minimumHeight);
        y += rowPitch;
    }
}

void TrackList::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(Theme::panelSolid(), 0.7));
    painter.drawRoundedRect(panel, 6, 6);

    const auto cols = TrackRow::columns(width());
    // Column 0 has no heading, hence the null entry and the loop from 1.
    const char* headings[] = {nullptr, "SONG", "ARTIST", "BPM", "TIME", "LEVEL", "STATUS"};
    const TextStyle heading = headingStyle();
    for (int i = 1; i < TrackRow::columnCount; ++i)
        heading.drawElided(painter, QRectF(cols[size_t(i)].left, 0, cols[size_t(i)].width, headerHeight),
                           Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(headings[i]),
                           Theme::withOpacity(Theme::ink(), 0.62));

    painter.fillRect(QRectF(0, headerHeight, width(), dividerHeight), Theme::withOpacity(Theme::ink(), 0.12));
    // Only the dividers in the damaged area: a thousand rows repaint one strip at a time.
    const QColor rowDivider = Theme::withOpacity(Theme::ink(), 0.08);
    // Damage that begins two and a half pitches below the header line gives 2, the row it falls
    // in. Damage in the header gives zero or less and is held at 0.
    const int first = std::max(0, (event->rect().top() - headerHeight - dividerHeight) / rowPitch);
    // Without rows this is -1 and the loop does not run. The division may take in one divider more
    // than needed, never one fewer.
    const int last = std::min<int>(int(order_.size()) - 1, (event->rect().bottom() - headerHeight) / rowPitch);
    for (int i = first; i <= last; ++i)
        painter.fillRect(QRectF(0, headerHeight + dividerHeight + i * rowPitch + TrackRow::minimumHeight, width(),
                                dividerHeight),
                         rowDivider);

    // Last, so that the outline lies over the ends of the dividers.
    strokeRoundedRect(painter, panel, 6, Theme::withOpacity(Theme::ink(), 0.12));
}
