#pragma once
// The small views several screens share: Chip, OutlineButton, DifficultyDots and Swatch.
// Each is described fully by its fields, keeps no other state and never reads the application
// model. Sizes are design points. Main thread only.
#include "Design/PlainButton.h"
#include "Design/TextStyle.h"

#include <QColor>
#include <QWidget>

#include <functional>

// A small text tag: solid light with dark text when `filled`, else light text in a faint outline.
class Chip : public QWidget {
public:
    Chip(QString text, bool filled, QWidget* parent = nullptr);

    static TextStyle textStyle();
    static QSizeF sizeFor(const QString& text);  // 10 pt left and right, 6 pt top and bottom

    QString text() const { return text_; }
    bool filled() const { return filled_; }
    QColor textColour() const { return textColour(filled_); }
    QColor fillColour() const { return fillColour(filled_); }
    QColor outlineColour() const { return outlineColour(filled_); }
    static QColor textColour(bool filled);
    static QColor fillColour(bool filled);     // transparent when outlined
    static QColor outlineColour(bool filled);  // invisible when filled
    QSize sizeHint() const override;

    // Paints a chip of sizeFor(text) with its top-left at `topLeft`: for views that paint many
    // chips in one widget (the library's cards).
    static void paint(QPainter& painter, QPointF topLeft, const QString& text, bool filled);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    bool filled_;
};

// A plain text button with a thin rounded outline; the whole label, padding included, takes clicks.
// A PlainButton of the outlined look, 18 pt left and right and at least 44 pt high.
class OutlineButton : public PlainButton {
public:
    OutlineButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    static TextStyle textStyle();
    static QSizeF sizeFor(const QString& title);  // 18 pt left and right, at least 44 pt high
};

// Three 8-pt dots, 3 pt apart, the first `level` lit: 30 pt by 8 pt whatever the level.
class DifficultyDots : public QWidget {
public:
    explicit DifficultyDots(int level, QWidget* parent = nullptr);

    static constexpr qreal dotSize = 8;
    static constexpr qreal dotSpacing = 3;
    static constexpr QSizeF viewSize{3 * dotSize + 2 * dotSpacing, dotSize};
    static bool isLit(int index, long long level) { return index < level; }
    static QRectF dotRect(int index) { return {index * (dotSize + dotSpacing), 0, dotSize, dotSize}; }
    QColor dotColour(int index) const { return dotColour(index, level_); }
    static QColor dotColour(int index, long long level);

    int level() const { return level_; }
    QSize sizeHint() const override;

    // Paints the three dots of `level` with their box's top-left at `topLeft`.
    static void paint(QPainter& painter, QPointF topLeft, long long level);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int level_;
};

// A coloured rounded square with a letter at half its size: a track's sticker.
class Swatch : public QWidget {
public:
    Swatch(QColor colour, QString initial, qreal size, QWidget* parent = nullptr);

    static constexpr qreal cornerRadius = 4;  // whatever the size
    static TextStyle letterStyle(qreal size);
    TextStyle letterStyle() const { return letterStyle(size_); }
    qreal side() const { return size_; }

    // Paints a swatch filling the square `frame` (its side is the swatch's size).
    static void paint(QPainter& painter, const QRectF& frame, const QColor& colour, const QString& initial);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_;
    QString initial_;
    qreal size_;
};

// Paints a rounded rectangle's outline: a `width`-pt line centred on the outline of `rect`.
void strokeRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour,
                       qreal width = 1.0);
// A card or panel: `rect` filled with `fill` in a rounded rectangle, its border stroked over it.
void paintRoundedPanel(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border,
                       qreal borderWidth);
