#pragma once
// A plain button: its label alone (text, an optional leading icon, padding, a rounded rectangle,
// capsule or circle that may be filled, stroked, dashed or glowing), without toolkit chrome, hover
// or pressed styling. The whole label, padding included, takes clicks (a circle's disc only); a
// glow is painted in a margin of the widget's own that takes none. A disabled button ignores
// clicks and shows the one disabled look (Shapes::disabled).
//
// Main thread only. The screens' buttons differ only in their ButtonLook; a switch shows its state
// by being given another look (setLook), never by styling of its own.
#include "Design/TextStyle.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

struct ButtonLook {
    enum class Shape { roundedRect, capsule, circle };
    // Drawn before the text, or alone in the middle of the label; `dot` is a filled circle.
    enum class Icon { none, pencil, video, play, pause, dot };

    TextStyle text;
    QColor textColour;
    qreal padX = 0;                 // left and right of the text
    qreal padY = 0;                 // above and below it
    QSizeF minimum;                 // the label is at least this big, the text centred in it
    Shape shape = Shape::roundedRect;
    qreal cornerRadius = 0;         // roundedRect only
    QColor fill = Qt::transparent;
    QColor stroke = Qt::transparent;
    qreal strokeWidth = 0;
    qreal dash = 0;                 // on and off lengths in points; 0 draws a solid line
    qreal gap = 0;
    QColor glow = Qt::transparent;  // a soft shadow of this colour around the shape
    qreal glowRadius = 0;
    // Room kept around the label for the glow (a glow reaching further is cut); the glow's radius
    // when unset.
    std::optional<qreal> glowRoom;
    Icon icon = Icon::none;
    qreal iconHeight = 0;           // 0: as high as the text's digits (Shapes::iconSize)
    std::optional<QColor> iconColour;  // unset: the text colour
    qreal iconGap = 6;              // between the icon and the text

    bool operator==(const ButtonLook&) const = default;
};

class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    PlainButton(const QString& label, ButtonLook look, std::function<void()> action, QWidget* parent = nullptr);

    const ButtonLook& look() const { return look_; }
    // A switch's state: repaints (and re-measures) only when the look differs.
    void setLook(const ButtonLook& look);
    // A stretching button shares its row's width, its text cut with "…" when the row is narrow; a
    // plain one is as wide as its label.
    void setStretches(bool stretches);

    // The label's size for `text`: padding, icon and minimum included, the glow margin not.
    static QSizeF labelSize(const QString& text, const ButtonLook& look);
    // Where the label sits in the widget: all of it but the glow margin on every side.
    QRectF labelRect() const;
    int glowMargin() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Paints a label of `look` filling `label` (its glow around it): for a widget that draws a
    // button inside itself instead of holding one (a list of a thousand rows).
    static void paintLabel(QPainter& painter, const QRectF& label, const QString& text, const ButtonLook& look,
                           bool enabled);

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QSizeF measuredLabel() const;

    ButtonLook look_;
    std::function<void()> action_;
    bool stretches_ = false;
    // The label measured for this text: a thousand rows each holding a button ask it often.
    mutable QString measuredText_;
    mutable QSizeF measuredSize_;
};
