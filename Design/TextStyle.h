#pragma once
// A text style of the design (family, size in design points, weight, letter spacing) that measures
// and paints at the exact fractional size.
//
// QFont rounds every requested size to whole pixels before it picks a glyph engine, so 11.875 pt
// would draw at 12. A style instead lays text out in a reference font of a fixed whole pixel size
// and scales the painter by size / reference: the glyph outlines are scaled exactly, and metrics
// scale linearly with them. Main thread only.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

struct TextStyle {
    QString family;
    qreal size = 12;                       // design points (= device-independent pixels)
    QFont::Weight weight = QFont::Normal;
    qreal tracking = 0;                    // extra design points after every character

    static constexpr int referencePixels = 128;

    bool operator==(const TextStyle&) const = default;

    QFont referenceFont() const;
    qreal scale() const { return size / referencePixels; }

    qreal width(const QString& text) const;  // advance width in design points, tracking included
    qreal ascent() const;
    qreal descent() const;
    qreal lineHeight() const { return ascent() + descent(); }

    // Paints `text` in `colour`, placed in `box` by `alignment` (horizontal and vertical flags);
    // vertical centring centres the line box (ascent + descent).
    void draw(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text,
              const QColor& colour) const;

    // One line cut to `width` design points with a trailing "…" (the whole text when it fits).
    QString elided(const QString& text, qreal width) const;
    // draw() of the text elided to the box's width: a one-line label that never spills.
    void drawElided(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text,
                    const QColor& colour) const;

    // The text broken into lines of at most `width` design points, at word boundaries where it can
    // (a word longer than the width is broken inside); "\n" starts a new line.
    QStringList wrapped(const QString& text, qreal width) const;
    // Height of the wrapped text: lines × lineHeight().
    qreal wrappedHeight(const QString& text, qreal width) const;
    // Paints the wrapped lines from the box's top, each aligned horizontally by `alignment`.
    void drawWrapped(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text,
                     const QColor& colour) const;
};
