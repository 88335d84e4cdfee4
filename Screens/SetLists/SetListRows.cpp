/*
 * Lays out and paints the editor's two kinds of row. A SongRow has three real buttons and paints
 * the rest; setEntry() stores its position and track, and the buttons report whatever position is
 * current when clicked. An AddRow is a single button that paints everything, its "+ ADD" label
 * included. Its sizes come from static functions, so a list can work out heights from a track's
 * Measures without making a row, and paintEvent() splits the width with the same widths() that
 * heightFor() used. Both have to agree, or the title would wrap to a height the row was not given.
 */
#include "Screens/SetLists/SetListRows.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Metrics.h"
#include "Design/PlainButton.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Screens/SetListsView.h"
#include "Screens/SetLists/SetListLooks.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

TextStyle badgeStyle() { return {Fonts::antonFamily, 16.25}; }
TextStyle songTitleStyle() { return {Fonts::archivoFamily, 17.5, QFont::Bold}; }
TextStyle artistStyle() { return {Fonts::archivoFamily, 13.75}; }
TextStyle metaStyle() { return {Fonts::monoFamily, 12.5}; }
TextStyle addTitleStyle() { return {Fonts::archivoFamily, 16.25, QFont::Bold}; }

// Worked out at the first call and then kept, so painting a row does not compute it again.
const QColor& dimmed()
{
    static const QColor colour = Theme::withOpacity(Theme::ink(), 0.62);
    return colour;
}

// Song row: padding 10, items 12 apart.
constexpr qreal songPadding = 10;
constexpr qreal songSpacing = 12;
constexpr qreal badgeSide = 30;
constexpr qreal squareSide = 28;

// Add row: padding 12 and 9, items at the default spacing.
constexpr qreal addPadX = 12;
constexpr qreal addPadY = 9;

// The 1 between title and artist appears again in SongRow::paintEvent; the two must match for the
// pair to stay centred.
qreal songTextHeight() { return songTitleStyle().lineHeight() + 1 + artistStyle().lineHeight(); }

}  // namespace

// --- SongRow

SongRow::SongRow(Actions actions, QWidget* parent)
    : QWidget(parent),
      up_(new PlainButton(QStringLiteral("▲"), SetListLooks::square(), [this, a = actions] { a.move(index_, -1); }, this)),
      down_(new PlainButton(QStringLiteral("▼"), SetListLooks::square(), [this, a = actions] { a.move(index_, +1); },
                            this)),
      remove_(new PlainButton(QStringLiteral("✕"), SetListLooks::square(), [this, a = actions] { a.remove(index_); },
                              this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SongRow::setEntry(int index, const std::optional<Track>& track)
{
    // The position is compared as well as the track, because the badge shows it and the buttons
    // pass it on: the same track moved from 2 to 1 needs a new badge.
    if (index == index_ && track == track_)
        return;
    index_ = index;
    track_ = track;
    meta_ = SetListsView::metaLine(track);
    update();
}

QString SongRow::badge() const { return SetListsView::badgeText(index_); }
// A song whose track was not found still gets a row, with a dash for its title and no artist, so
// that it can be moved or removed.
QString SongRow::title() const { return track_ ? track_->title : QStringLiteral("—"); }
QString SongRow::artist() const { return track_ ? track_->artist : QString(); }

QSize SongRow::sizeHint() const
{
    return {600, int(std::ceil(2 * songPadding + std::max({badgeSide, songTextHeight(), squareSide})))};
}

void SongRow::resizeEvent(QResizeEvent*)
{
    const int y = int(std::round((height() - squareSide) / 2));
    qreal x = width() - songPadding - squareSide;
    // Placed from the trailing edge, hence the reversed order. In a row 600 wide, remove_ starts
    // at 600 - 10 - 28 = 562, down_ at 522 and up_ at 482.
    for (PlainButton* button : {remove_, down_, up_}) {
        button->setGeometry(int(std::round(x)), y, int(squareSide), int(squareSide));
        x -= squareSide + songSpacing;
    }
}

void SongRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedPanel(painter, rect(), 12, Theme::panel(), Theme::withOpacity(Theme::ink(), 0.12), 1.5);

    const qreal centre = height() / 2.0;
    const QRectF badgeBox(songPadding, centre - badgeSide / 2, badgeSide, badgeSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::ink());
    painter.drawRoundedRect(badgeBox, 7, 7);
    badgeStyle().draw(painter, badgeBox, Qt::AlignCenter, badge(), Theme::panel());

    // From the trailing edge: the three buttons, the meta line, the flexible space between.
    const qreal buttonsLeft = width() - songPadding - 3 * squareSide - 2 * songSpacing;
    // Everything to the right is fixed and the title and artist share what remains. At 600 wide
    // the buttons begin at 482; a meta line of 100 then starts at 370, the texts start at 52, and
    // they may take 370 - 24 - 52 = 294 before they are elided. A row too narrow gives them 0, not
    // a negative width.
    const qreal metaWidth = metaStyle().width(meta_);
    const qreal metaLeft = buttonsLeft - songSpacing - metaWidth;
    metaStyle().draw(painter, QRectF(metaLeft, 0, metaWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, meta_,
                     dimmed());
    const qreal textLeft = badgeBox.right() + songSpacing;
    const qreal textWidth = std::max<qreal>(0, metaLeft - 2 * songSpacing - textLeft);
    const qreal top = centre - songTextHeight() / 2;
    songTitleStyle().drawElided(painter, QRectF(textLeft, top, textWidth, songTitleStyle().lineHeight()),
                                Qt::AlignLeft, title(), Theme::ink());
    artistStyle().drawElided(painter,
                             QRectF(textLeft, top + songTitleStyle().lineHeight() + 1, textWidth,
                                    artistStyle().lineHeight()),
                             Qt::AlignLeft, artist(), dimmed());
}

// --- AddRow

const QString AddRow::addText = QStringLiteral("+ ADD");

AddRow::AddRow(std::function<void()> add, QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::clicked, this, [add = std::move(add)] { add(); });
}

QSizeF AddRow::addSize()
{
    // Measured once, since every call of widths() and heightFor() needs it and the text and look
    // are the same for all rows.
    static const QSizeF size = PlainButton::labelSize(addText, SetListLooks::add());
    return size;
}

QRectF AddRow::addRect() const
{
    const QSizeF size = addSize();
    return QRectF(QPointF(width() - addPadX - size.width(), (height() - size.height()) / 2), size);
}

AddRow::Measures AddRow::Measurer::operator()(const Track& track)
{
    // Each width is looked up by its text first, so an artist with fifty tracks is measured once
    // per Measurer. Each of the three texts has its own table because the same string has another
    // width in another style.
    auto width = [](QHash<QString, qreal>& known, const TextStyle& style, const QString& text) {
        auto found = known.constFind(text);
        if (found == known.constEnd())
            found = known.insert(text, style.width(text));
        return *found;
    };
    // The artist is measured with its leading dot, exactly as artistText() paints it; a change to
    // one must be made in the other.
    return {width(titles_, addTitleStyle(), track.title),
            width(artists_, artistStyle(), QStringLiteral("· ") + track.artist),
            width(metas_, metaStyle(), SetListsView::metaLine(track))};
}

void AddRow::setTrack(const Track& track)
{
    if (track == track_)
        return;
    const QString meta = SetListsView::metaLine(track);
    // A track can differ in fields the row does not show. Such a change is stored, but the widths
    // are not measured again and nothing is repainted.
    const bool textsChanged = track.title != track_.title || track.artist != track_.artist || meta != meta_;
    track_ = track;
    meta_ = meta;
    // The list places the row, at the height it gives the same texts.
    if (textsChanged) {
        measures_ = Measurer()(track_);
        update();
    }
}

const QImage& AddRow::outline(QSize size, qreal pixelRatio)
{
    // Rasterising the few hundred dashes of a row's outline was most of what painting a screenful
    // of rows cost; the rows share a handful of sizes, so each size is drawn once and copied.
    static std::map<std::tuple<int, int, qreal>, QImage> drawn;
    // The pixel ratio is part of the key, so a window moved to a screen of another density gets a
    // sharp image. The returned reference holds until a later call empties the map, so use it at
    // once.
    const auto key = std::make_tuple(size.width(), size.height(), pixelRatio);
    if (auto found = drawn.find(key); found != drawn.end())
        return found->second;
    if (drawn.size() >= 16)
        drawn.clear();  // a window dragged through many widths
    // The image is made in device pixels, 1200 by 80 for a row of 600 by 40 at ratio 2. Setting
    // the ratio before the painter starts lets the drawing below stay in the row's own units.
    QImage image((QSizeF(size) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Shapes::dashedPen(Theme::withOpacity(Theme::ink(), 0.2), 1.5, 5, 4));
    painter.setBrush(Qt::NoBrush);
    // The inset of 0.75 is half the pen's width, which keeps the whole line inside the image; the
    // radius of 11.25 puts its outer side at 12.
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.75, 0.75, -0.75, -0.75), 11.25, 11.25);
    // The painter has to let go of the image before it is moved into the map.
    painter.end();
    return drawn.emplace(key, std::move(image)).first->second;
}

QString AddRow::artistText() const { return QStringLiteral("· ") + track_.artist; }

AddRow::Widths AddRow::widths(const Measures& measures, qreal width)
{
    // Fixed: the padding, the meta line, the button and the default spacing around the flexible
    // space. The title keeps its whole width when it fits, else wraps in what the artist leaves.
    const qreal spacing = Metrics::defaultSpacing;
    // The four spacings lie between title and artist, on each side of the flexible space, and
    // between meta line and button, as paintEvent() places them.
    const qreal fixed = 2 * addPadX + 4 * spacing + measures.meta + addSize().width();
    const qreal room = std::max<qreal>(1, width - fixed);
    if (measures.title + measures.artist <= room)
        return {measures.title, measures.artist};
    // The artist gives way first, down to half the room. With a room of 300, a title of 250 and an
    // artist of 200, each gets 150 and the title wraps; an artist of 60 keeps its 60 and the title
    // wraps at 240. The lower bounds of 1 keep the wrapping width positive in a very narrow row.
    const qreal artist = std::min(measures.artist, room / 2);
    return {std::max<qreal>(1, room - artist), artist};
}

int AddRow::heightFor(const Track& track, const Measures& measures, int width)
{
    // Where both texts fit, widths() returns the title's own measure, so the comparison below must
    // accept equality to take the one-line path.
    const qreal titleRoom = widths(measures, width).title;
    // Only a title that does not fit is laid out line by line.
    const qreal title = titleRoom >= measures.title ? addTitleStyle().lineHeight()
                                                    : addTitleStyle().wrappedHeight(track.title, titleRoom);
    return int(std::ceil(
        2 * addPadY + std::max({title, artistStyle().lineHeight(), metaStyle().lineHeight(), addSize().height()})));
}

void AddRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPoint(0, 0), outline(size(), devicePixelRatioF()));

    const Widths w = widths(measures_, width());
    // Wrapped at the width heightFor() used, so the block fits the height the list assigned and is
    // centred in it.
    const qreal titleHeight = addTitleStyle().wrappedHeight(track_.title, w.title);
    addTitleStyle().drawWrapped(painter, QRectF(addPadX, (height() - titleHeight) / 2, w.title, titleHeight),
                                Qt::AlignLeft, track_.title, Theme::ink());
    const qreal artistLeft = addPadX + w.title + Metrics::defaultSpacing;
    artistStyle().drawElided(painter, QRectF(artistLeft, 0, w.artist, height()), Qt::AlignLeft | Qt::AlignVCenter,
                             artistText(), dimmed());
    const QRectF add = addRect();
    // The meta line is placed back from the button's left edge, so the flexible space falls
    // between it and the artist.
    metaStyle().draw(painter, QRectF(add.left() - Metrics::defaultSpacing - measures_.meta, 0, measures_.meta, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, meta_, dimmed());
    PlainButton::paintLabel(painter, add, addText, SetListLooks::add(), isEnabled());
}
