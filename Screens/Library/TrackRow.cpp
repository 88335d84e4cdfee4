/*
 * Draws one track as a line of cells, worked out again from the current track and width at each
 * paint, so no layout is kept between paints. columns() splits the width into slots and paintEvent
 * picks them by index, so the order of the widths and the order of the draw calls must change
 * together. The text and colour functions supply a neutral result where the track has no value,
 * and a click ends in the callback given at construction.
 */
#include "Screens/Library/TrackRow.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

#include <QPainter>

namespace {

const QString dash = QStringLiteral("—");

}  // namespace

TrackRow::TrackRow(Track track, std::function<void()> onTap, QWidget* parent)
    : TrackCell(std::move(track), parent), onTap_(std::move(onTap))
{
    setMinimumHeight(minimumHeight);
}

// The -1 marks the title as the flexible column. At a width of 1000 the insets take 36, the six
// gaps 96 and the fixed columns 648, which leaves the title 220: it starts at 82 and the artist at
// 318. At 780 the title's width reaches 0; below that the last columns run into the right inset
// and then past the edge.
std::array<TrackRow::Column, TrackRow::columnCount> TrackRow::columns(qreal width)
{
    // Swatch, title, artist, BPM, time, level, status.
    const std::array<qreal, columnCount> fixed{48, -1, 220, 70, 70, 90, 150};
    // The -1 counts as 0 here; added as it stands, it would make the title a point too wide.
    qreal fixedTotal = 0;
    for (qreal w : fixed)
        fixedTotal += std::max<qreal>(0, w);
    const qreal titleWidth =
        std::max<qreal>(0, width - 2 * sideInset - (columnCount - 1) * spacing - fixedTotal);
    std::array<Column, columnCount> result{};
    qreal x = sideInset;
    for (int i = 0; i < columnCount; ++i) {
        const qreal w = fixed[size_t(i)] < 0 ? titleWidth : fixed[size_t(i)];
        result[size_t(i)] = {x, w};
        x += w + spacing;
    }
    return result;
}

// The test is for presence, not value: a stored tempo of 0 reads "0", not the dash.
QString TrackRow::tempoText(const Track& track) { return track.bpm ? QString::number(*track.bpm) : dash; }
QString TrackRow::timeText(const Track& track) { return track.durationLabel().value_or(dash); }
QString TrackRow::levelText(const Track& track) { return track.levelLabel().value_or(dash); }

QColor TrackRow::levelColor(const Track& track)
{
    if (track.difficulty == 1)
        return QColor(0x9F, 0xC2, 0x8A);
    if (track.difficulty == 2)
        return Theme::accent();
    if (track.difficulty == 3)
        return QColor(0xFF, 0x6A, 0x55);
    return Theme::withOpacity(Theme::ink(), 0.62);
}

QColor TrackRow::statusColor(const Track& track)
{
    return track.state == Track::State::ready ? Theme::accent() : Theme::withOpacity(Theme::ink(), 0.62);
}

TextStyle TrackRow::titleStyle() { return {Fonts::archivoFamily, 18.75, QFont::Bold}; }
TextStyle TrackRow::artistStyle() { return {Fonts::archivoFamily, 16.25}; }
TextStyle TrackRow::numberStyle() { return {Fonts::monoFamily, 16.25}; }
TextStyle TrackRow::levelStyle() { return {Fonts::monoFamily, 13.75, QFont::Bold, 1.5}; }
TextStyle TrackRow::statusStyle() { return {Fonts::monoFamily, 13.125, QFont::Bold, 1.5}; }

void TrackRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The tint goes down first, since whatever is painted later covers it.
    if (hovering())
        painter.fillRect(rect(), Theme::soft());
    const Track& t = track();
    const auto cols = columns(width());
    const qreal h = height();
    // Each box spans the full row height, so the vertical centring in the alignment puts the texts
    // on the row's middle line.
    auto box = [&](int column) { return QRectF(cols[size_t(column)].left, 0, cols[size_t(column)].width, h); };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;

    Swatch::paint(painter, QRectF(cols[0].left, (h - 48) / 2, 48, 48), Theme::stickerColor(t.colorIndex),
                  Shapes::swatchInitial(t.title));
    titleStyle().drawElided(painter, box(1), left, t.title, Theme::ink());
    artistStyle().drawElided(painter, box(2), left, t.artist, Theme::withOpacity(Theme::ink(), 0.62));
    // The number columns have no line limit in the design; their texts are short by nature (a
    // hand-edited value is cut rather than painted over its neighbour).
    numberStyle().drawElided(painter, box(3), left, tempoText(t), Theme::ink());
    numberStyle().drawElided(painter, box(4), left, timeText(t), Theme::ink());
    levelStyle().drawElided(painter, box(5), left, levelText(t), levelColor(t));
    statusStyle().drawElided(painter, box(6), left, t.statusLabel(), statusColor(t));
}

void TrackRow::clicked()
{
    // Calling an empty std::function throws, so a row made without a callback ignores the click.
    if (onTap_)
        onTap_();
}
