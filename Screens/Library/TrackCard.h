#pragma once
// One cell of the library's grid: a sticker band with the swatch, the title and artist, then the
// facts of a ready track (tempo and duration chips, difficulty dots, the PLAY pill) or the progress
// of any other (state word, percentage, bar). Under the pointer it lifts 3 pt, its border
// brightens and it glows, eased over 150 ms.
//
// Qt clips a widget to its own rectangle, so the card reserves a painting margin above it for the
// lift (paintMargins); the glow, which spreads into the neighbouring cells, is painted by the grid
// behind the cards (paintGlow). Clicks and hover count only inside the card itself.
//
// Made by the grid (CardGrid) on the main thread; it calls onOpen for a ready track, onProcess for
// any other, reading the state at the moment of the click.
#include "Screens/Library/TrackCell.h"

#include "Design/TextStyle.h"

#include <QMargins>
#include <QVariantAnimation>

class QPainter;

// The 150-ms ease-out of a grid cell's hover: 0 resting, 1 fully lifted. Shared by both cards.
class HoverLift : public QObject {
    Q_OBJECT
public:
    explicit HoverLift(QWidget* owner);
    void setHovering(bool hovering);
    qreal value() const { return value_; }

    static constexpr int durationMs = 150;
    static constexpr qreal liftPoints = 3;

signals:
    void changed();

private:
    QVariantAnimation animation_;
    qreal value_ = 0;
};

class TrackCard : public TrackCell {
    Q_OBJECT
public:
    TrackCard(Track track, std::function<void()> onOpen, std::function<void()> onProcess,
              QWidget* parent = nullptr);

    // Room around the card that its widget covers: the lift above, the border's half-line around.
    static QMargins paintMargins() { return {1, 4, 1, 1}; }
    static constexpr qreal bandHeight = 96;
    static constexpr qreal cornerRadius = 6;

    // The card's height at any width, from the track's state alone, without making the widget.
    static qreal heightFor(const Track& track);

    // What the lower row shows.
    static bool showsChips(const Track& track);
    static QStringList chipTexts(const Track& track);  // tempo, duration: those the track has
    static QString stateWord(const Track& track);
    static QString percentText(const Track& track);
    static qreal barFraction(const Track& track);      // 0 to 1 of the bar's width

    static TextStyle titleStyle();
    static TextStyle artistStyle();
    static TextStyle stateStyle();
    static TextStyle percentStyle();
    static TextStyle pillStyle();

    // The hover state as drawn now: lift in points, border opacity, glow opacity and blur radius.
    qreal lift() const;
    qreal borderOpacity() const;
    qreal glowOpacity() const;
    qreal glowRadius() const;
    // The card's rectangle in its widget and in the widget's parent, lift included.
    QRectF cardRect() const;
    // Paints this card's glow into the grid's painter (grid coordinates); nothing while resting.
    void paintGlow(QPainter& painter) const;

protected:
    QRect hitRect() const override;
    void hoverChanged() override;
    void clicked() override;
    void paintEvent(QPaintEvent*) override;

private:
    void paintBody(QPainter& painter, const QRectF& card) const;
    void paintChipRow(QPainter& painter, const QRectF& row) const;
    void paintProgressRow(QPainter& painter, const QRectF& row) const;

    std::function<void()> onOpen_;
    std::function<void()> onProcess_;
    HoverLift lift_;
};
