/*
 * Draws the small shared views with QPainter. Chip, DifficultyDots and Swatch each fix their
 * widget's size at construction, and their paintEvent hands the stored fields to a static paint()
 * that other widgets can call directly with their own painter. OutlineButton leaves painting to
 * PlainButton and supplies only a look. The painting functions save and restore the painter, so a
 * caller's pen, brush and render hints survive.
 */
#include "Design/Components.h"

#include "Design/ButtonLooks.h"
#include "Design/Fonts.h"
#include "Design/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// Widgets have whole-pixel sizes but text measures are fractional, so 61.2 by 28.5 becomes 62 by
// 29; rounding down would clip the right and bottom edges.
QSize ceilSize(const QSizeF& size) { return {int(std::ceil(size.width())), int(std::ceil(size.height()))}; }

}  // namespace

void strokeRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour, qreal width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the line so the whole line stays inside the widget that clips it.
    const QRectF outline = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, radius, radius);
    painter.restore();
}

void paintRoundedPanel(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border,
                       qreal borderWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
    // Stroked after the fill so the border stays visible; its outer edge meets the edge of the
    // fill.
    strokeRoundedRect(painter, rect, radius, border, borderWidth);
}

// --- Chip

Chip::Chip(QString text, bool filled, QWidget* parent) : QWidget(parent), text_(std::move(text)), filled_(filled)
{
    // text_ is already initialised here and has no setter, so measuring once is enough.
    setFixedSize(sizeHint());
}

TextStyle Chip::textStyle() { return {Fonts::monoFamily, 12.5, QFont::Medium}; }

QSizeF Chip::sizeFor(const QString& text)
{
    const TextStyle style = textStyle();
    // Text 40 wide with a line height of 16 gives a chip of 60 by 28.
    return {style.width(text) + 2 * 10, style.lineHeight() + 2 * 6};
}

QColor Chip::textColour(bool filled) { return filled ? Theme::accentInk() : Theme::ink(); }
QColor Chip::fillColour(bool filled) { return filled ? Theme::ink() : QColor(Qt::transparent); }
QColor Chip::outlineColour(bool filled) { return Theme::withOpacity(Theme::ink(), filled ? 0.0 : 0.3); }
QSize Chip::sizeHint() const { return ceilSize(sizeFor(text_)); }

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), text_, filled_);
}

void Chip::paint(QPainter& painter, QPointF topLeft, const QString& text, bool filled)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(topLeft, sizeFor(text));
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColour(true));
        painter.drawRoundedRect(box, 4, 4);
    } else {
        strokeRoundedRect(painter, box, 4, outlineColour(false));
    }
    // Takes off the same 10 and 6 that sizeFor() added, leaving a box of just the text's width and
    // line height.
    textStyle().draw(painter, box.adjusted(10, 6, -10, -6), Qt::AlignCenter, text, textColour(filled));
    painter.restore();
}

// --- OutlineButton

OutlineButton::OutlineButton(const QString& title, std::function<void()> action, QWidget* parent)
    : PlainButton(title, ButtonLooks::outlined(textStyle(), 18, 44), std::move(action), parent)
{
}

TextStyle OutlineButton::textStyle() { return {Fonts::archivoFamily, 13.75, QFont::Bold, 1.5}; }

// Must build the same look as the constructor, 18 and 44 included, or the size reported here would
// differ from the real button's.
QSizeF OutlineButton::sizeFor(const QString& title) { return labelSize(title, ButtonLooks::outlined(textStyle(), 18, 44)); }

// --- DifficultyDots

DifficultyDots::DifficultyDots(int level, QWidget* parent) : QWidget(parent), level_(level)
{
    setFixedSize(sizeHint());
}

QSize DifficultyDots::sizeHint() const { return ceilSize(viewSize); }

QColor DifficultyDots::dotColour(int index, long long level)
{
    // Level 2 lights indexes 0 and 1; zero or a negative level lights none, and 3 or more lights
    // all three.
    return isLit(index, level) ? Theme::accent() : Theme::withOpacity(Theme::ink(), 0.2);
}

void DifficultyDots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), level_);
}

void DifficultyDots::paint(QPainter& painter, QPointF topLeft, long long level)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(dotColour(i, level));
        // The dots start at x = 0, 11 and 22, so the last ends at 30, the width of viewSize.
        painter.drawEllipse(dotRect(i).translated(topLeft));
    }
    painter.restore();
}

// --- Swatch

Swatch::Swatch(QColor colour, QString initial, qreal size, QWidget* parent)
    : QWidget(parent), colour_(std::move(colour)), initial_(std::move(initial)), size_(size)
{
    setFixedSize(ceilSize({size, size}));
}

TextStyle Swatch::letterStyle(qreal size) { return {Fonts::antonFamily, size * 0.5}; }

void Swatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Paints at the exact fractional size, though the widget itself was rounded up to whole
    // pixels.
    paint(painter, QRectF(0, 0, size_, size_), colour_, initial_);
}

void Swatch::paint(QPainter& painter, const QRectF& frame, const QColor& colour, const QString& initial)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(frame, cornerRadius, cornerRadius);
    // The letter is sized from the frame's width alone: a 48-wide frame gets a 24-point letter.
    letterStyle(frame.width()).draw(painter, frame, Qt::AlignCenter, initial, Theme::accentInk());
    painter.restore();
}
