/*
 * Lays out and paints the list of takes by hand. The panel replaces all its rows on each
 * setTakes(), stacks them in place() and paints the frame, the empty text and the dividers; a row
 * paints its tile, icon and two texts, and leaves its buttons to a layout. A button passes the
 * row's own take to the callback given to the panel. heightForWidth() and place() must compute row
 * heights alike, or the rows would not fit the height the panel asks for.
 */
#include "Screens/Studio/TakesPanel.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Screens/StudioView.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal emptyHeight = 120;
constexpr qreal dividerHeight = 1;
constexpr qreal rowPadding = 18;
constexpr qreal rowSpacing = 16;
constexpr qreal tileSide = 48;

TextStyle nameStyle() { return {Fonts::archivoFamily, 17.5, QFont::Bold}; }
TextStyle metaStyle() { return {Fonts::monoFamily, 12.5}; }

}  // namespace

// ---- TakeRow

TakeRow::TakeRow(StudioTake take, const Actions& actions, QWidget* parent) : QWidget(parent), take_(std::move(take))
{
    setMinimumHeight(int(rowHeight));
    auto* row = new QHBoxLayout(this);
    // The left margin keeps the painted tile's place free: 18 + 48 + 16 = 82 px. The stretch then
    // pushes the buttons to the right, with the texts in between.
    row->setContentsMargins(int(rowPadding + tileSide + rowSpacing), 0, int(rowPadding), 0);
    row->setSpacing(int(rowSpacing));
    row->addStretch(1);
    const std::pair<QString, std::function<void(const StudioTake&)>> buttons[] = {
        {QStringLiteral("PLAY"), actions.play},
        {QStringLiteral("SHOW IN FOLDER"), actions.reveal},
        {QStringLiteral("MOVE TO TRASH"), actions.trash},
    };
    for (const auto& [title, action] : buttons) {
        // The callback is copied into the lambda, as the local array it comes from is gone once
        // the constructor returns.
        auto* button = new OutlineButton(title, [this, action = action] { action(take_); }, this);
        buttons_.push_back(button);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

QRectF TakeRow::textBox() const
{
    // The texts end 16 px before PLAY, so this is right only once the layout has placed the
    // buttons: with PLAY at x = 500 the box runs from 82 to 484. A row too narrow for text gives
    // width 0.
    const qreal left = rowPadding + tileSide + rowSpacing;
    const qreal right = buttons_.front()->geometry().left() - rowSpacing;
    return QRectF(left, 0, std::max<qreal>(0, right - left), height());
}

QString TakeRow::shownName() const { return nameStyle().elided(take_.displayName(), textBox().width()); }

void TakeRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(rowPadding, (height() - tileSide) / 2, tileSide, tileSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(take_.movie() ? Theme::tertiary() : Theme::accent());
    painter.drawRoundedRect(tile, 4, 4);
    // The camera is 1.6 of its height wide; the waveform, as wide as high, is drawn a little taller.
    const qreal icon = Shapes::iconSize(18) * (take_.movie() ? 1.0 : 1.4);
    // Twice as wide as high and centred on the tile, which leaves room for the wider camera.
    const QRectF iconBox(tile.center().x() - icon, tile.center().y() - icon / 2, 2 * icon, icon);
    painter.setBrush(Theme::accentInk());
    painter.drawPath(take_.movie() ? Shapes::videoIcon(iconBox) : Shapes::waveformIcon(iconBox));

    const QRectF text = textBox();
    // Both lines and the 3 px between them are centred as one block.
    const qreal block = nameStyle().lineHeight() + 3 + metaStyle().lineHeight();
    const qreal top = (height() - block) / 2;
    nameStyle().drawElided(painter, QRectF(text.left(), top, text.width(), nameStyle().lineHeight()),
                           Qt::AlignLeft | Qt::AlignTop, take_.displayName(), Theme::ink());
    metaStyle().drawElided(painter,
                           QRectF(text.left(), top + nameStyle().lineHeight() + 3, text.width(),
                                  metaStyle().lineHeight()),
                           Qt::AlignLeft | Qt::AlignTop, take_.metaLine(), Theme::withOpacity(Theme::ink(), 0.62));
}

// ---- TakesPanel

TakesPanel::TakesPanel(TakeRow::Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TakesPanel::setTakes(const std::vector<StudioTake>& takes)
{
    // Deferred, because this can run inside a click on one of these rows: trashing a take reloads
    // the list while the callback still uses the row's take. Rows awaiting deletion are out of
    // rows_, so place() and the painting skip them.
    for (TakeRow* row : rows_)
        row->deleteLater();
    rows_.clear();
    for (const StudioTake& take : takes) {
        auto* row = new TakeRow(take, actions_, this);
        rows_.push_back(row);
        // A child added to a parent that is already visible stays hidden until it is shown.
        row->show();
    }
    // Placed directly, since an equal number of takes may leave the panel's size as it was, and
    // then no resize event would come.
    place();
    updateGeometry();
    update();
}

int TakesPanel::heightForWidth(int) const
{
    if (rows_.empty())
        return int(emptyHeight);
    // Three rows at the minimum of 76 px take 3 × 77 = 231 px, the last divider included.
    int height = 0;
    for (const TakeRow* row : rows_)
        height += std::max(row->minimumHeight(), row->sizeHint().height()) + int(dividerHeight);
    return height;
}

void TakesPanel::resizeEvent(QResizeEvent*) { place(); }

void TakesPanel::place()
{
    int y = 0;
    for (TakeRow* row : rows_) {
        const int h = std::max(row->minimumHeight(), row->sizeHint().height());
        row->setGeometry(0, y, width(), h);
        y += h + int(dividerHeight);
    }
}

void TakesPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(Theme::panelSolid(), 0.7));
    painter.drawRoundedRect(frame, 6, 6);
    strokeRoundedRect(painter, QRectF(rect()), 6, Theme::withOpacity(Theme::ink(), 0.12));

    if (rows_.empty()) {
        TextStyle{Fonts::archivoFamily, 16.25}.draw(painter, QRectF(rect()), Qt::AlignCenter, StudioView::emptyText,
                                                    Theme::withOpacity(Theme::ink(), 0.62));
        return;
    }
    // Without antialiasing the one-pixel lines stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // QRect::bottom() is the last row of pixels inside: a row at y = 0, 76 high, has bottom 75, so
    // its divider fills y = 76, the pixel that place() leaves free.
    for (const TakeRow* row : rows_)
        painter.fillRect(QRectF(0, row->geometry().bottom() + 1, width(), dividerHeight),
                         Theme::withOpacity(Theme::ink(), 0.08));
}
