#pragma once
// The chart sheet: the chart as a paper page of two-bar systems in a vertical scroll area, scaled
// to the space it gets and the rows wanted ("tabRows"), with the playing system's highlight band
// (sliding over 0.25 s when the system changes), the playhead at the exact playing position, the
// count-in numbers, and a scroll (0.3 s) that keeps the playing system at the top. In edit mode a
// tap on the page (a release without a drag) toggles the palette's mark in the column under it.
//
// Keeps no state of its own beyond what it shows now: the screen's chart, the engine's position
// and the screen's edit state, followed through their change signals. A tick moves the playhead,
// a small widget of its own over the notation, so only its old and new strips repaint.
//
// Made by PlayerView; main thread only.
#include "Screens/Player/SheetGeometry.h"

#include <QScrollArea>
#include <QVariantAnimation>

class NotationView;
class PlayerView;
class SheetPage;
class SheetPlayhead;
class CountInOverlay;

class ChartSheet : public QScrollArea {
    Q_OBJECT
public:
    ChartSheet(PlayerView& view, QWidget* parent);

    double scale() const { return scale_; }
    const SheetGeometry::Position& position() const { return position_; }
    // The band's top as drawn now (moves during its slide), in page points.
    double bandTop() const;
    bool playheadShown() const;
    QRectF playheadRect() const;  // in page points (the line, without its glow)
    bool countInShown() const;
    int countInBeat() const;
    int scrollsStarted() const { return scrollsStarted_; }
    int scrollTarget() const { return scrollTarget_; }
    // The page's top-left in the scroll content, and the notation widget (taps go to it).
    QPoint pageOrigin() const;
    NotationView* notation() const { return notation_; }

    // A tap at `point` in the notation's coordinates (points at the page scale).
    void tap(QPointF point);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void gridChanged();
    void relayout();
    void follow();  // the engine moved: playhead, system, band, scroll
    void placePlayhead();
    void countInChanged();

    PlayerView& view_;
    QWidget* content_;
    SheetPage* page_;
    NotationView* notation_;
    SheetPlayhead* playhead_;
    CountInOverlay* countIn_;
    double scale_ = 1;
    SheetGeometry::Position position_;
    QVariantAnimation bandSlide_;
    QVariantAnimation scroll_;
    int scrollsStarted_ = 0;
    int scrollTarget_ = 0;
    QPointF pressAt_;
    bool pressed_ = false;
};
