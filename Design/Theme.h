#pragma once
// The program's design constants: the named colours, the stage background that fills the window
// and the sticker colours that tell library tracks apart. Every view takes its colours from here.
//
// Main thread (GUI) only, like every QColor user. Each colour is made once, on first use.
#include <QColor>
#include <QPainter>
#include <QRectF>

#include <array>

namespace Theme {

const QColor& appBackground();  // #0D0B0A, only under the stage's glows
const QColor& panel();          // #14110F
const QColor& panelSolid();     // #1A1715
const QColor& ink();            // #EFE7D8, default text colour
const QColor& accent();         // #F0A830
const QColor& accentInk();      // #17120F, text on light fills
const QColor& secondary();      // #C9B79C
const QColor& tertiary();       // #E5432F, red marks
const QColor& soft();           // #F0A830 at opacity 0.14: its own constant, a pale tint
const QColor& paper();          // #F3ECDF, the chart's page
const QColor& paperInk();       // #17120F, the chart's ink

// `base` with its opacity multiplied by `opacity` (ink at 0.62 for secondary text, and so on).
QColor withOpacity(const QColor& base, qreal opacity);

inline constexpr int stickerColorCount = 5;
const std::array<QColor, stickerColorCount>& stickerColors();

// The sticker colour of a stored colour index: the non-negative remainder modulo five, so even a
// hand-edited negative index picks one of the five.
const QColor& stickerColor(long long colorIndex);

// Where the stage's two glows sit and how far they reach, in points. The warm glow is centred
// above the top edge, so only its lower part shows.
struct Glow {
    QPointF unitCentre;  // x from the left, y from the top, 1 = the full width or height
    qreal endRadius;     // points, independent of the area's size
    QColor centreColour;
};
Glow warmGlow();
Glow redGlow();

// Paints the stage: appBackground, then the warm glow, then the red glow.
void paintStage(QPainter& painter, const QRectF& area);

}  // namespace Theme
