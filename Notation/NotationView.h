#pragma once
// The drum chart drawn as a page of notation: one five-line staff per two-bar system, crosses for
// cymbals and hi-hat, oval heads for drums, stems and beats' beams, bar numbers. Paints only what
// TabLayout decided; paints no background, so the page it lies on shows through.
//
// Main thread only (a QWidget). The player's chart sheet shows it in a scroll area; the chart
// self-test renders the same drawing into an image with `render`.
//
// The widget draws its page once, in strips, and copies them from then on: a playing chart
// repaints the playhead's strips thirty times a second and whole screens while it scrolls, and at
// a large scale drawing its thousands of antialiased marks cost more than a frame.
#include "Notation/TabGrid.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <map>
#include <optional>

class QPainter;

class NotationView : public QWidget {
    Q_OBJECT
public:
    explicit NotationView(QWidget* parent = nullptr);

    const TabGrid& grid() const { return grid_; }
    // The view resizes itself to the page: 1242 × scale wide, every system plus margins high.
    void setGrid(TabGrid grid);
    double scale() const { return scale_; }
    void setScale(double pointsPerPageUnit);

    QSize sizeHint() const override;

    // Paints the systems of `grid` that touch `exposed` (points at `scale`, the painter's
    // coordinates) at `scale` onto `painter`.
    static void paint(QPainter& painter, const TabGrid& grid, double scale, const QRectF& exposed);
    // The whole page as an image of `pixelsPerPoint` pixels per point at `scale`, on `background`
    // or transparent. A null image when the page is too large to allocate.
    static QImage render(const TabGrid& grid, double scale, double pixelsPerPoint,
                         std::optional<QColor> background = std::nullopt);

    // Bar numbers: the bundled monospaced family, bold, 10 drawing units whatever the desktop's
    // font size.
    static QFont barNumberFont();

    // Strips of the page drawn so far and kept.
    int cachedStrips() const { return int(strips_.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySize();
    // Strip `index` (points index × stripHeight to the next strip, the page's whole width) at the
    // device's pixel ratio, drawn on first use; the farthest strips go when the cache is full.
    const QPixmap& strip(int index, double pixelRatio);

    // Whole points, so every strip starts on a device pixel and copies exactly what painting
    // the page there would give.
    static constexpr int stripHeight = 256;
    static constexpr qint64 stripCacheBytes = qint64(64) << 20;

    TabGrid grid_ = TabGrid::build({}, 0, Timeline(), {});
    double scale_ = 1;
    std::map<int, QPixmap> strips_;  // dropped with every new grid, scale or pixel ratio
    double stripsPixelRatio_ = 0;
};
