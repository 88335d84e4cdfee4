/*
 * Paints a TabGrid as notation from the marks TabLayout lays out for each system. On screen,
 * `paintEvent` copies strips of the page, `strip` draws a strip the first time it is wanted, and
 * both it and `render` go through `paint`, which hands the systems in the exposed band to
 * `paintSystem`. The cached strips hold only for the present grid, scale and pixel ratio, so the
 * setters drop them before they resize the widget and ask for a repaint.
 */
#include "Notation/NotationView.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Notation/TabLayout.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <iterator>
#include <numbers>

namespace {

// How strongly the page's structure shows against the marks, which are full ink.
constexpr double staffLineOpacity = 0.45;
constexpr double barLineOpacity = 0.7;
constexpr double barNumberOpacity = 0.6;
constexpr double barNumberSize = 10;  // drawing units; scales with the page, not with the desktop font

QColor ink(double opacity = 1) { return Theme::withOpacity(Theme::paperInk(), opacity); }

// Flat caps end a line exactly at its end points, so staff lines do not stick out past the outer
// bar lines.
QPen thinPen(const QColor& colour) {
    QPen pen(colour, 1);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// Round caps add half the pen's width beyond each end. A big crash's cross, 2.2 off its slot with
// half size 4.6 and width 2.2, thus reaches 2.2 + 4.6 + 1.1 = 7.9 from x, which must stay below
// `markReach`.
QPen markPen(double width) {
    QPen pen(ink(), width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

// The exposed columns of the page in drawing units: marks wholly outside them are not painted, so
// a playhead strip moving over the chart repaints a handful of marks, not a whole system.
struct ExposedSpan {
    double left = 0, right = 0;
    // Wider than any mark reaches from its x (a big crash's crosses, an open circle's stroke).
    static constexpr double markReach = 12;
    bool touches(double x) const { return x >= left - markReach && x <= right + markReach; }
    // Tests the edges rather than the centre, so a beam that spans the whole exposed strip with
    // both ends outside it is still painted.
    bool touches(const QRectF& r) const { return r.right() >= left - markReach && r.left() <= right + markReach; }
};

// Expects a painter already scaled to drawing units and leaves its pen, brush and font changed;
// `paint` saves and restores them. Stroked marks come first with no brush, then filled heads with
// no pen, so the brush has to be cleared again before the stems.
void paintSystem(QPainter& painter, const TabLayout::SystemDrawing& drawing, const QFont& numberFont,
                 const ExposedSpan& span) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(thinPen(ink(staffLineOpacity)));
    painter.drawLines(drawing.staffLines.data(), int(drawing.staffLines.size()));
    painter.setPen(thinPen(ink(barLineOpacity)));
    painter.drawLines(drawing.barLines.data(), int(drawing.barLines.size()));

    painter.setFont(numberFont);
    painter.setPen(ink(barNumberOpacity));
    for (const auto& number : drawing.barNumbers) {
        const QRectF box(number.topLeft, QSizeF(200, 40));
        if (span.touches(box)) painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, number.text);
    }

    for (const auto& cross : drawing.crosses) {
        if (!span.touches(cross.centre.x())) continue;
        painter.setPen(markPen(cross.lineWidth));
        const QPointF a(cross.halfSize, cross.halfSize), b(cross.halfSize, -cross.halfSize);
        painter.drawLine(cross.centre - a, cross.centre + a);
        painter.drawLine(cross.centre - b, cross.centre + b);
    }
    for (const auto& bell : drawing.rideBells) {
        // The first point is the bell's left end. The line runs 9 units to the right of it plus
        // half the pen's width, 9.6 in all, still within `markReach`.
        if (!span.touches(bell.points.front().x())) continue;
        painter.setPen(markPen(bell.lineWidth));
        painter.drawPolyline(bell.points.data(), int(bell.points.size()));
    }
    for (const auto& circle : drawing.openCircles) {
        if (!span.touches(circle.bounds)) continue;
        painter.setPen(markPen(circle.lineWidth));
        painter.drawEllipse(circle.bounds);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(ink());
    for (const auto& centre : drawing.noteHeads) {
        if (!span.touches(centre.x())) continue;
        // Moving to the centre before rotating turns the oval about itself. Without the restore,
        // each head's shift and turn would add to the next one's.
        painter.save();
        painter.translate(centre);
        painter.rotate(TabLayout::noteHeadRotationRadians * 180 / std::numbers::pi);
        painter.drawEllipse(TabLayout::noteHeadBounds);
        painter.restore();
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(thinPen(ink()));
    for (const auto& stem : drawing.stems)
        if (span.touches(stem.x1())) painter.drawLine(stem);
    painter.setPen(Qt::NoPen);
    for (const auto& beam : drawing.beams)
        if (span.touches(beam)) painter.fillRect(beam, ink());
}

bool isUsableScale(double scale) { return std::isfinite(scale) && scale > 0; }

}  // namespace

QFont NotationView::barNumberFont() {
    // The size given here is replaced by the pixel size below, which takes whole numbers only: a
    // fractional `barNumberSize` would be cut down.
    QFont font = Fonts::mono(barNumberSize, QFont::Bold);
    // In drawing units, so the painter's page scale sizes it like every other mark.
    font.setPixelSize(int(barNumberSize));
    return font;
}

NotationView::NotationView(QWidget* parent) : QWidget(parent) {
    // Transparent: the chart sheet's paper and highlight lie under it.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // The member defaults are in place by now, an empty grid of one system at scale 1, so the
    // widget has a valid size before the first `setGrid`.
    applySize();
}

// The new grid must be stored before `applySize`, which reads its system count. The explicit
// update is needed because a grid with as many systems as the old one leaves the size unchanged,
// and then no resize would trigger a repaint.
void NotationView::setGrid(TabGrid grid) {
    grid_ = std::move(grid);
    strips_.clear();
    applySize();
    update();
}

// An unusable scale is ignored and the old one kept, so `scale_` stays finite and positive.
// Setting the same scale again returns early and keeps the drawn strips.
void NotationView::setScale(double pointsPerPageUnit) {
    if (!isUsableScale(pointsPerPageUnit) || pointsPerPageUnit == scale_) return;
    scale_ = pointsPerPageUnit;
    strips_.clear();
    applySize();
    update();
}

QSize NotationView::sizeHint() const {
    // Whole pixels that hold the whole page: 315.9 points become 316.
    const QSizeF page = TabLayout::pageSize(grid_.systemCount, scale_);
    return {int(std::ceil(page.width())), int(std::ceil(page.height()))};
}

void NotationView::applySize() { setFixedSize(sizeHint()); }

void NotationView::paint(QPainter& painter, const TabGrid& grid, double scale, const QRectF& exposed) {
    if (!isUsableScale(scale)) return;
    const auto [first, last] = TabLayout::systemsInBand(exposed.top(), exposed.bottom(), scale, grid.systemCount);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(TabLayout::drawingScale * scale, TabLayout::drawingScale * scale);
    const QFont numberFont = barNumberFont();
    // The painter now works in drawing units while `exposed` is in points, so its sides are
    // divided by the same factor the painter was scaled with.
    const double unitsPerPoint = 1 / (TabLayout::drawingScale * scale);
    const ExposedSpan span{exposed.left() * unitsPerPoint, exposed.right() * unitsPerPoint};
    for (int64_t system = first; system < last; ++system)
        paintSystem(painter, TabLayout::layoutSystem(grid, system), numberFont, span);
    painter.restore();
}

QImage NotationView::render(const TabGrid& grid, double scale, double pixelsPerPoint, std::optional<QColor> background) {
    if (!isUsableScale(scale) || !isUsableScale(pixelsPerPoint)) return {};
    const QSizeF page = TabLayout::pageSize(grid.systemCount, scale);
    const double width = std::ceil(page.width() * pixelsPerPoint);
    const double height = std::ceil(page.height() * pixelsPerPoint);
    // A picture of a whole hand-stretched chart could ask for gigabytes; refuse it instead.
    constexpr double largestImageBytes = 512.0 * 1024 * 1024;
    // Four bytes per pixel: a page 2484 pixels wide may be up to 54032 high. The negated test also
    // refuses a size that is infinite or not a number, and the bound on the area keeps both sides
    // within an int for the casts below.
    if (!(width >= 1 && height >= 1 && width * height * 4 <= largestImageBytes)) return {};
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    // Set before the painter opens, so that painting is in points and `paint` gets the same scale
    // as on screen.
    image.setDevicePixelRatio(pixelsPerPoint);
    image.fill(background.value_or(Qt::transparent));
    QPainter painter(&image);
    paint(painter, grid, scale, QRectF(QPointF(0, 0), page));
    painter.end();
    return image;
}

// The reference stays good until a later call evicts that strip or clears the cache, so use it
// before asking for another.
const QPixmap& NotationView::strip(int index, double pixelRatio) {
    if (pixelRatio != stripsPixelRatio_) {
        strips_.clear();
        stripsPixelRatio_ = pixelRatio;
    }
    if (const auto found = strips_.find(index); found != strips_.end()) return found->second;
    const QRect area(0, index * stripHeight, width(), stripHeight);
    const qint64 bytes = qint64(std::ceil(area.width() * pixelRatio)) * qint64(std::ceil(area.height() * pixelRatio)) * 4;
    // Counts the strip about to be added. At 1242 points wide and pixel ratio 2 a strip takes 2484
    // × 512 × 4 = 5,087,232 bytes, so 13 fit in 64 MiB. A strip larger than the whole budget
    // empties the cache and is drawn all the same.
    while (!strips_.empty() && qint64(strips_.size() + 1) * bytes > stripCacheBytes) {
        // A chart is read downwards: the strip farthest from the one asked for is needed last.
        const auto first = strips_.begin(), last = std::prev(strips_.end());
        // The map is ordered by index, so the farthest strip is at one of its ends. With 2 to 9
        // kept and 10 wanted, 8 > -1 drops strip 2; with 3 to 9 kept and 2 wanted, strip 9 goes.
        strips_.erase(index - first->first > last->first - index ? first : last);
    }
    QPixmap pixmap(QSize(int(std::ceil(area.width() * pixelRatio)), int(std::ceil(area.height() * pixelRatio))));
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    {
        // The inner block closes the painter before the pixmap is moved into the cache. Shifting
        // by the strip's top brings that part of the page to the pixmap's origin.
        QPainter painter(&pixmap);
        painter.translate(0, -area.top());
        paint(painter, grid_, scale_, area);
    }
    return strips_.emplace(index, std::move(pixmap)).first->second;
}

void NotationView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect().intersected(rect());
    if (exposed.isEmpty() || !isUsableScale(scale_)) return;
    const double pixelRatio = devicePixelRatioF();
    // `QRect::bottom` is the last row inside the rectangle, hence `<=`: rows 0 to 255 need strip 0
    // alone.
    for (int index = exposed.top() / stripHeight; index <= exposed.bottom() / stripHeight; ++index) {
        const QRect area(0, index * stripHeight, width(), stripHeight);
        const QRect shown = area.intersected(exposed);
        // The source is in the pixmap's own pixels, the target in points. At ratio 2, a part
        // starting at row 300 is read from (300 - 256) × 2 = 88 in strip 1.
        const QRectF source(QPointF(shown.topLeft() - area.topLeft()) * pixelRatio, QSizeF(shown.size()) * pixelRatio);
        painter.drawPixmap(QRectF(shown), strip(index, pixelRatio), source);
    }
}
