/*
 * Draws a card with a badge, three or four stacked middle rows and a status at the right edge. New
 * values arrive through setValues, and one layout function turns them and a width into rectangles.
 * The reported height, the public rectangles and the painting all read that result, so they cannot
 * drift apart. The state picks the colours and the opacity, and an opacity below 1 sends the
 * painting through an offscreen image.
 */
#include "Screens/Processing/StageCard.h"

#include "Design/Components.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal padX = 18;
constexpr qreal padY = 16;
constexpr qreal rowSpacing = 14;
constexpr qreal columnSpacing = 5;
constexpr qreal badgeRadius = 8;

}  // namespace

// The queued and upcoming looks differ in opacity alone; any value below 1 makes paintEvent take
// the layered path.
StageCard::Look StageCard::look(State state)
{
    const QColor faint = Theme::withOpacity(Theme::ink(), 0.14);
    const QColor dimmed = Theme::withOpacity(Theme::ink(), 0.62);
    switch (state) {
    case State::queued: return {Theme::panelSolid(), faint, dimmed, 1};
    case State::active: return {Theme::soft(), Theme::accent(), Theme::accent(), 1};
    case State::done: return {Theme::panelSolid(), Theme::secondary(), dimmed, 1};
    case State::upcoming: return {Theme::panelSolid(), faint, dimmed, 0.6};
    case State::failed: return {Theme::panelSolid(), Theme::tertiary(), Theme::tertiary(), 1};
    }
    // Reached only by a value outside the enum; the empty look has opacity 0, so such a card would
    // leave nothing visible.
    return {};
}

StageCard::StageCard(QString number, QString name, QString tool, QWidget* parent)
    : QWidget(parent), number_(std::move(number)), name_(std::move(name)), tool_(std::move(tool))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TextStyle StageCard::numberStyle() { return {Fonts::antonFamily, 18.75}; }
TextStyle StageCard::nameStyle() { return {Fonts::archivoFamily, 18.75, QFont::Bold}; }
TextStyle StageCard::toolStyle() { return {Fonts::monoFamily, 13.125}; }
TextStyle StageCard::statusStyle() { return {Fonts::monoFamily, 13.75, QFont::Bold}; }

void StageCard::setValues(State state, double progress, const QString& status, const QString& error)
{
    if (state == state_ && progress == progress_ && status == status_ && error == error_)
        return;
    // Status and error can both change the height: a wider status narrows the middle column, and
    // an error adds a row. Progress does not enter the layout, so a change of progress alone ends
    // in a repaint.
    const int before = heightForWidth(width());
    state_ = state;
    progress_ = progress;
    status_ = status;
    error_ = error;
    if (heightForWidth(width()) != before)
        updateGeometry();
    update();
}

// The minimum keeps the middle column steady while short statuses change: a text 30 wide still
// reserves 44, one 60 wide takes 60.
qreal StageCard::statusWidth() const { return std::max(statusMinWidth, statusStyle().width(status_)); }

StageCard::Geometry StageCard::layout(qreal width) const
{
    Geometry g;
    const qreal statusW = statusWidth();
    const qreal middleLeft = padX + badgeSide + rowSpacing;
    // At width 760 with a status of 44, the middle starts at 18 + 36 + 14 = 68 and gets 760 - 68 -
    // 14 - 44 - 18 = 616. The floor of 1 covers widths too small for the fixed parts.
    const qreal middleW = std::max<qreal>(1, width - middleLeft - rowSpacing - statusW - padX);
    const QString error = shownError();
    const qreal nameH = nameStyle().wrappedHeight(name_, middleW);
    const qreal toolH = toolStyle().wrappedHeight(tool_, middleW);
    const qreal errorH = error.isEmpty() ? 0 : toolStyle().wrappedHeight(error, middleW);
    // The error brings its own gap, so a card without one has no hole. Name 24 and tool 17 give 24
    // + 5 + 17 + 5 + 5 = 56; an error of 17 raises that to 78.
    const qreal middleH = nameH + columnSpacing + toolH + (errorH > 0 ? columnSpacing + errorH : 0) + columnSpacing
                        + barHeight;
    const qreal statusH = statusStyle().lineHeight();
    const qreal contentH = std::max({badgeSide, middleH, statusH});
    g.height = contentH + 2 * padY;

    // Badge, middle block and status share this centre line. It comes from the content height and
    // not from the widget's, so extra height would stay empty at the bottom.
    const qreal centre = padY + contentH / 2;
    g.badge = QRectF(padX, centre - badgeSide / 2, badgeSide, badgeSide);
    qreal y = centre - middleH / 2;
    g.name = QRectF(middleLeft, y, middleW, nameH);
    y += nameH + columnSpacing;
    g.tool = QRectF(middleLeft, y, middleW, toolH);
    y += toolH + columnSpacing;
    // Without an error g.error stays a null rectangle, which paintCard takes as the sign to draw
    // none.
    if (errorH > 0) {
        g.error = QRectF(middleLeft, y, middleW, errorH);
        y += errorH + columnSpacing;
    }
    g.bar = QRectF(middleLeft, y, middleW, barHeight);
    g.status = QRectF(width - padX - statusW, centre - statusH / 2, statusW, statusH);
    return g;
}

int StageCard::heightForWidth(int width) const { return int(std::ceil(layout(width).height)); }

QRectF StageCard::badgeRect() const { return layout(width()).badge; }
QRectF StageCard::statusRect() const { return layout(width()).status; }
QRectF StageCard::barRect() const { return layout(width()).bar; }

// Must match the fill computed in paintCard. A bar 616 wide at progress 0.25 is filled for 154.
QRectF StageCard::barFillRect() const
{
    const QRectF bar = barRect();
    return QRectF(bar.topLeft(), QSizeF(bar.width() * progress_, bar.height()));
}

void StageCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Look shown = look(state_);
    if (shown.opacity >= 1) {
        paintCard(painter);
        return;
    }
    // The card fades as one picture: text over the fill must not let the fill show through.
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    // Set before a painter opens on the image, so paintCard can work in widget coordinates: at
    // ratio 2, a 760 wide card has 1520 pixels.
    layer.setDevicePixelRatio(devicePixelRatioF());
    // A new QImage holds undefined pixels; without this they would show outside the rounded
    // corners.
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn onto the widget.
        QPainter inLayer(&layer);
        paintCard(inLayer);
    }
    painter.setOpacity(shown.opacity);
    painter.drawImage(QPointF(0, 0), layer);
}

void StageCard::paintCard(QPainter& painter) const
{
    const Look shown = look(state_);
    const Geometry g = layout(width());
    painter.setRenderHint(QPainter::Antialiasing);

    paintRoundedPanel(painter, rect(), cornerRadius, shown.fill, shown.border, borderWidth);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::ink());
    painter.drawRoundedRect(g.badge, badgeRadius, badgeRadius);
    numberStyle().draw(painter, g.badge, Qt::AlignCenter, number_, Theme::panel());

    const QColor dimmed = Theme::withOpacity(Theme::ink(), 0.62);
    nameStyle().drawWrapped(painter, g.name, Qt::AlignLeft, name_, Theme::ink());
    toolStyle().drawWrapped(painter, g.tool, Qt::AlignLeft, tool_, dimmed);
    if (!g.error.isEmpty())
        toolStyle().drawWrapped(painter, g.error, Qt::AlignLeft, error_, dimmed);

    Shapes::fillCapsule(painter, g.bar, Theme::withOpacity(Theme::ink(), 0.1));
    const QRectF fill(g.bar.topLeft(), QSizeF(g.bar.width() * progress_, g.bar.height()));
    // At zero progress there is no shape to fill, and the gradient would have no length.
    if (fill.width() > 0) {
        // The gradient spans the filled part and not the whole bar, so the accent colour sits at
        // the tip whatever the progress.
        QLinearGradient gradient(fill.topLeft(), fill.topRight());
        gradient.setColorAt(0, Theme::secondary());
        gradient.setColorAt(1, Theme::accent());
        painter.fillPath(Shapes::capsule(fill), gradient);
    }

    statusStyle().draw(painter, g.status, Qt::AlignRight | Qt::AlignVCenter, status_, shown.status);
}
