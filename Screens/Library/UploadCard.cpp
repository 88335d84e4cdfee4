/*
 * Paints a card whose badge, headline and caption form one vertically centred stack. contentHeight
 * measures that stack both for heightFor, which tells how tall the card must be, and for
 * paintEvent, which places it, so a change to the stack's parts or gaps has to be made in both the
 * measuring and the drawing. Hover takes a longer way: hoverChanged sets the lift's target, the
 * lift's change signal asks for a repaint, and cardRect reads the new value.
 */
#include "Screens/Library/UploadCard.h"

#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Screens/Library/TrackCard.h"

#include <QPainter>

namespace {

const QString headline = QStringLiteral("DROP IN A SONG");
const QString caption = QStringLiteral("we pull the drums + write the chart");
constexpr qreal badgeSize = 46;
constexpr qreal contentSpacing = 10;
constexpr qreal plusPoints = 20;  // the bold system font size the plus is drawn at

// The width matters because both texts wrap: a narrower card can need more lines and so more
// height.
qreal contentHeight(qreal width)
{
    return badgeSize + contentSpacing + UploadCard::headlineStyle().wrappedHeight(headline, width) + contentSpacing
         + UploadCard::captionStyle().wrappedHeight(caption, width);
}

}  // namespace

UploadCard::UploadCard(std::function<void()> onTap, QWidget* parent)
    : PointerCell(parent), onTap_(std::move(onTap)), lift_(new HoverLift(this))
{
    connect(lift_, &HoverLift::changed, this, qOverload<>(&QWidget::update));
}

TextStyle UploadCard::headlineStyle() { return {Fonts::antonFamily, 21.25, QFont::Normal, 1}; }
TextStyle UploadCard::captionStyle() { return {Fonts::monoFamily, 12.5}; }

// This is the card's own height; the paint margins are not part of it.
qreal UploadCard::heightFor(qreal width) { return std::max(minimumHeight, contentHeight(width)); }

qreal UploadCard::lift() const { return HoverLift::liftPoints * lift_->value(); }

// The lift shifts the card without resizing it. In a widget of 202 by 215 the card is 200 by 210
// with its top at 4; lifted by 3 it has its top at 1, which still leaves room for the outer half
// of the dashed line. hitRect leaves the lift out, so the clickable area stays where it is.
QRectF UploadCard::cardRect() const
{
    const QMargins m = paintMargins();
    return QRectF(m.left(), m.top() - lift(), width() - m.left() - m.right(), height() - m.top() - m.bottom());
}

void UploadCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::soft());
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);
    painter.setPen(Shapes::dashedPen(Theme::accent(), 2, 6, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);

    // With a card 210 high and a stack of 120, the badge starts 45 below the card's top.
    qreal y = card.center().y() - contentHeight(card.width()) / 2;
    const QRectF badge(card.center().x() - badgeSize / 2, y, badgeSize, badgeSize);
    // Without this the dashed pen from the outline would also draw round the badge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent());
    painter.drawEllipse(badge);
    const qreal plusSide = Shapes::iconSize(plusPoints);
    painter.fillPath(Shapes::plusIcon(QRectF(badge.center() - QPointF(plusSide / 2, plusSide / 2),
                                             QSizeF(plusSide, plusSide)),
                                      plusSide * 0.2),
                     Theme::accentInk());
    y = badge.bottom() + contentSpacing;
    // Measured at the same width as in contentHeight, or the caption would drift from the place
    // the centring assumed.
    const qreal headlineHeight = headlineStyle().wrappedHeight(headline, card.width());
    headlineStyle().drawWrapped(painter, QRectF(card.left(), y, card.width(), headlineHeight), Qt::AlignHCenter,
                                headline, Theme::ink());
    y += headlineHeight + contentSpacing;
    captionStyle().drawWrapped(painter, QRectF(card.left(), y, card.width(), card.bottom() - y), Qt::AlignHCenter,
                               caption, Theme::withOpacity(Theme::ink(), 0.62));
}

void UploadCard::hoverChanged() { lift_->setHovering(hovering()); }

void UploadCard::clicked()
{
    if (onTap_)
        onTap_();
}
