#pragma once
// The player's painted buttons (no platform chrome; the whole drawn shape takes the click):
//   BoxButton    a label (optionally led by a glyph) on a rounded rectangle with an outline and
//                a fill, used by the header's switches, the palette, the 4-COUNT switch;
//   CircleButton a glyph in a thin circle ("«", "»", "‹", "›");
//   PlayButton   the accent disc with the play or pause glyph and its glow.
// Their looks are set by their owners from the screen's state. Main thread only.
#include "Design/TextStyle.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>

class BoxButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { none, pencil, video };
    struct Look {
        QColor outline;
        qreal outlineWidth = 1;
        QColor fill = Qt::transparent;
        QColor text;
        QColor glow = Qt::transparent;  // a shadow of radius glowRadius behind the box
        qreal glowRadius = 0;
        bool operator==(const Look&) const = default;
    };

    BoxButton(TextStyle style, qreal horizontalPadding, qreal minimumHeight, std::function<void()> action,
              QWidget* parent = nullptr);

    void setLabel(const QString& text, Glyph glyph = Glyph::none);
    const QString& label() const { return text_; }
    Glyph glyph() const { return glyph_; }
    void setLook(const Look& look);
    const Look& look() const { return look_; }
    // A wide button shares its row's width; a narrow one is as wide as its label.
    void setStretches(bool stretches);

    // Width of label and padding; the minimum height or the text's, whichever is larger.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr qreal cornerRadius = 6;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    qreal labelWidth() const;

    TextStyle style_;
    qreal padding_;
    qreal minimumHeight_;
    QString text_;
    Glyph glyph_ = Glyph::none;
    Look look_;
    bool stretches_ = false;
};

class CircleButton : public QAbstractButton {
    Q_OBJECT
public:
    CircleButton(QString glyph, qreal diameter, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QString& glyph() const { return glyph_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString glyph_;
    qreal diameter_;
};

class PlayButton : public QAbstractButton {
    Q_OBJECT
public:
    PlayButton(std::function<void()> action, QWidget* parent = nullptr);
    static constexpr qreal diameter = 68;
    static constexpr qreal glowRadius = 13;
    // Pause glyph while playing or counting in, play glyph otherwise.
    void setShowsPause(bool pause);
    bool showsPause() const { return pause_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF disc() const;
    bool pause_ = false;
};
