#include "Screens/Player/ChartSheet.h"

#include "Design/Fonts.h"
#include "Design/Glow.h"
#include "Design/TextStyle.h"
#include "Design/Theme.h"
#include "Notation/NotationView.h"
#include "Notation/TabLayout.h"
#include "Screens/Common/OverStage.h"
#include "Screens/PlayerView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace {

constexpr qreal paperRadius = 6;
constexpr qreal paperShadowRadius = 30;
constexpr qreal paperShadowDrop = 18;
// A press that moves further than this is a drag (a scroll by hand), not a tap.
constexpr qreal tapSlop = 6;

}  // namespace

// The scroll content: the paper with its drop shadow, centred across the full width.
class SheetContent : public QWidget {
public:
    explicit SheetContent(QWidget* parent) : QWidget(parent) {}
    QRect paper;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The page's opaque body hides all but the paper's rounded top and bottom rows: the
        // shadow and the paper are painted, rectangle by rectangle, only where they show, so the
        // shape is not rasterised and the shadow's slices not stretched over the whole screen.
        const QRegion shown = event->region() - QRegion(paper.adjusted(0, int(paperRadius), 0, -int(paperRadius)));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::paper());
        for (const QRect& area : shown) {
            painter.setClipRect(area);
            Glow::paintNineSliceShadow(painter, paper, paperRadius, QColor(0, 0, 0, int(0.55 * 255)),
                                       paperShadowRadius, QPointF(0, paperShadowDrop));
            if (area.intersects(paper))
                painter.drawRoundedRect(QRectF(paper), paperRadius, paperRadius);
        }
    }
};

namespace {

void paintBand(QPainter& painter, const QRectF& band)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(Theme::accent(), 0.28));
    painter.drawRoundedRect(band, SheetGeometry::bandCornerRadius, SheetGeometry::bandCornerRadius);
}

}  // namespace

// The page: the highlight band, under the notation and the playhead (its children). Between the
// paper's rounded top and bottom rows lies an opaque body that paints the paper and the band
// itself, so a repaint there paints nothing of what is behind the page: neither the paper's
// shadow nor the window's stage, which together cost more than the chart at a large scale.
class SheetPage : public QWidget {
public:
    explicit SheetPage(QWidget* parent) : QWidget(parent), body_(new Body(*this)) {}
    QRectF band;

    void moveBand(const QRectF& next)
    {
        if (next == band)
            return;
        repaintStrip(band);
        band = next;
        repaintStrip(band);
    }

protected:
    void resizeEvent(QResizeEvent*) override { body_->setGeometry(rect().adjusted(0, int(paperRadius), 0, -int(paperRadius))); }
    // The strip of the page under `area` repaints, body included: a widget's update() takes its
    // opaque children as still valid and would leave the band where it was on the body.
    void repaintStrip(const QRectF& area)
    {
        const QRect strip = area.toAlignedRect().adjusted(-1, -1, 1, 1);
        update(strip);
        body_->update(strip.translated(-body_->pos()));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintBand(painter, band);
    }

private:
    class Body : public QWidget {
    public:
        explicit Body(SheetPage& page) : QWidget(&page), page_(page) { setAttribute(Qt::WA_OpaquePaintEvent); }

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            QPainter painter(this);
            painter.fillRect(event->rect(), Theme::paper());
            paintBand(painter, page_.band.translated(-QPointF(pos())));
        }

    private:
        SheetPage& page_;
    };
    Body* body_;
};

// The playhead: a 4-pt red line with its glow, in a widget just large enough for both.
class SheetPlayhead : public QWidget {
public:
    explicit SheetPlayhead(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    static qreal margin() { return Glow::reach(SheetGeometry::playheadGlowRadius); }
    QRectF line;  // in the page's coordinates

    void place(const QRectF& next)
    {
        line = next;
        const qreal m = margin();
        setGeometry(QRectF(next.adjusted(-m, -m, m, m)).toAlignedRect());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF local = line.translated(-QPointF(pos()));
        Glow::paintRoundedRect(painter, local, 0, Theme::tertiary(), SheetGeometry::playheadGlowRadius);
        painter.fillRect(local, Theme::tertiary());
    }
};

// The count-in number: Anton 162.5 pt in the accent with a hard black shadow.
class CountInOverlay : public QWidget {
public:
    explicit CountInOverlay(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    static TextStyle style() { return {Fonts::antonFamily, 162.5}; }
    static constexpr qreal shadowOffset = 5;
    int beat = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const TextStyle s = style();
        const QString text = QString::number(beat);
        const QRectF box(0, 0, width() - shadowOffset, height() - shadowOffset);
        s.draw(painter, box.translated(shadowOffset, shadowOffset), Qt::AlignHCenter | Qt::AlignTop, text,
               QColor(0, 0, 0, int(0.6 * 255)));
        s.draw(painter, box, Qt::AlignHCenter | Qt::AlignTop, text, Theme::accent());
    }
};

ChartSheet::ChartSheet(PlayerView& view, QWidget* parent) : QScrollArea(parent), view_(view)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);

    auto* content = new SheetContent(this);
    content_ = content;
    page_ = new SheetPage(content_);
    notation_ = new NotationView(page_);
    notation_->installEventFilter(this);
    notation_->setCursor(Qt::ArrowCursor);
    playhead_ = new SheetPlayhead(page_);
    countIn_ = new CountInOverlay(content_);
    countIn_->hide();
    setWidget(content_);
    showStageThrough(*this);

    bandSlide_.setDuration(250);
    bandSlide_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&bandSlide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& top) { page_->moveBand(SheetGeometry::band(0, scale_).translated(0, top.toDouble())); });
    scroll_.setDuration(300);
    scroll_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& y) { verticalScrollBar()->setValue(int(std::lround(y.toDouble()))); });

    connect(&view_, &PlayerView::gridChanged, this, &ChartSheet::gridChanged);
    connect(&view_, &PlayerView::tabRowsChanged, this, &ChartSheet::relayout);
    PlayerEngine& engine = view_.engine();
    connect(&engine, &PlayerEngine::elapsedChanged, this, &ChartSheet::follow);
    connect(&engine, &PlayerEngine::playingChanged, this, &ChartSheet::placePlayhead);
    connect(&engine, &PlayerEngine::countingChanged, this, &ChartSheet::countInChanged);
    connect(&engine, &PlayerEngine::countBeatChanged, this, &ChartSheet::countInChanged);
    gridChanged();
}

void ChartSheet::gridChanged()
{
    if (!view_.grid())
        return;
    notation_->setGrid(*view_.grid());
    position_ = SheetGeometry::position(*view_.grid(), view_.engine().elapsed());
    relayout();
}

void ChartSheet::relayout()
{
    if (!view_.grid())
        return;
    scale_ = SheetGeometry::pageScale(width(), height(), view_.tabRows());
    notation_->setScale(scale_);
    const QSize pageSize = TabLayout::pageSize(view_.grid()->systemCount, scale_).toSize();
    const int contentWidth = std::max(viewport()->width(), pageSize.width() + 2 * int(SheetGeometry::sideMargin));
    const int contentHeight = pageSize.height() + 2 * int(SheetGeometry::verticalMargin);
    content_->resize(contentWidth, contentHeight);
    const QPoint origin((contentWidth - pageSize.width()) / 2, int(SheetGeometry::verticalMargin));
    page_->setGeometry(QRect(origin, pageSize));
    static_cast<SheetContent*>(content_)->paper = page_->geometry();
    notation_->move(0, 0);
    bandSlide_.stop();
    page_->moveBand(SheetGeometry::band(position_.system, scale_));
    const int countWidth = int(std::ceil(CountInOverlay::style().width(QStringLiteral("8")) * 2));
    countIn_->setGeometry((contentWidth - countWidth) / 2, 60, countWidth,
                          int(std::ceil(CountInOverlay::style().lineHeight() + CountInOverlay::shadowOffset)));
    placePlayhead();
    content_->update();
}

void ChartSheet::follow()
{
    if (!view_.grid())
        return;
    const SheetGeometry::Position next = SheetGeometry::position(*view_.grid(), view_.engine().elapsed());
    const int64_t before = position_.system;
    position_ = next;
    placePlayhead();
    if (next.system == before)
        return;
    // The band slides and the page scrolls to the new system's anchor.
    bandSlide_.stop();
    bandSlide_.setStartValue(page_->band.top() - SheetGeometry::band(0, scale_).top());
    bandSlide_.setEndValue(SheetGeometry::band(next.system, scale_).top() - SheetGeometry::band(0, scale_).top());
    bandSlide_.start();
    scroll_.stop();
    scrollTarget_ = int(std::lround(SheetGeometry::anchorY(next.system, scale_)));
    scroll_.setStartValue(double(verticalScrollBar()->value()));
    scroll_.setEndValue(double(std::min(scrollTarget_, verticalScrollBar()->maximum())));
    scroll_.start();
    ++scrollsStarted_;
}

void ChartSheet::placePlayhead()
{
    const bool shown = view_.grid() && (view_.engine().playing() || view_.engine().elapsed() > 0);
    playhead_->setVisible(shown);
    if (!shown)
        return;
    const double x = SheetGeometry::playheadX(position_, scale_);
    const double top = SheetGeometry::playheadTop(position_.system, scale_);
    const double bottom = SheetGeometry::playheadBottom(position_.system, scale_);
    playhead_->place(QRectF(x - SheetGeometry::playheadWidth / 2, top, SheetGeometry::playheadWidth, bottom - top));
}

void ChartSheet::countInChanged()
{
    const PlayerEngine& engine = view_.engine();
    countIn_->setVisible(engine.counting());
    if (countIn_->beat != engine.countBeat()) {
        countIn_->beat = engine.countBeat();
        countIn_->update();
    }
}

double ChartSheet::bandTop() const { return page_->band.top(); }
bool ChartSheet::playheadShown() const { return playhead_->isVisibleTo(page_); }
QRectF ChartSheet::playheadRect() const { return playhead_->line; }
bool ChartSheet::countInShown() const { return countIn_->isVisibleTo(content_); }
int ChartSheet::countInBeat() const { return countIn_->beat; }
QPoint ChartSheet::pageOrigin() const { return page_->pos(); }

void ChartSheet::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    relayout();
}

bool ChartSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != notation_)
        return QScrollArea::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pressed_ = mouse->button() == Qt::LeftButton;
        pressAt_ = mouse->position();
    } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pressed_ = false;
        const QPointF moved = mouse->position() - pressAt_;
        if (std::hypot(moved.x(), moved.y()) <= tapSlop)
            tap(mouse->position());
    }
    return QScrollArea::eventFilter(watched, event);
}

void ChartSheet::tap(QPointF point)
{
    if (!view_.editing() || !view_.grid())
        return;
    if (!view_.track())
        return;
    const std::optional<int64_t> column = TabLayout::column(point.x() / scale_, point.y() / scale_);
    if (!column)
        return;
    ChartEdits edits = view_.edits();
    view_.grid()->toggle(view_.editMark(), *column, edits);
    view_.commitEdits(edits);
}
