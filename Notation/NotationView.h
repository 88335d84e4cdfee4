#pragma once
// The drum chart drawn as a page of notation: one five-line staff per two-bar system, crosses for
// cymbals and hi-hat, oval heads for drums, stems and beats' beams, bar numbers. Paints only what
// TabLayout decided; paints no background, so the page it lies on shows through.
//
// Main thread only (a QWidget). The player's chart sheet shows it in a scroll area; the chart
// self-test renders the same drawing into an image with `render`.
#include "Notation/TabGrid.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySize();

    TabGrid grid_ = TabGrid::build({}, 0, Timeline(), {});
    double scale_ = 1;
};
