#pragma once
// One line of the library's list: swatch, title, artist, tempo, time, level and status in seven
// columns, tinted while the pointer is over it. One painted widget (the list builds every row at
// once, so rows stay cheap). The texts and colours are pure functions of the track, tested as a
// table; the list's column headings use the same column geometry.
//
// Made by the list (TrackList) on the main thread; onTap runs the list's click rule.
#include "Screens/Library/TrackCell.h"

#include "Design/TextStyle.h"

#include <QColor>

#include <array>

class TrackRow : public TrackCell {
    Q_OBJECT
public:
    TrackRow(Track track, std::function<void()> onTap, QWidget* parent = nullptr);

    static constexpr int minimumHeight = 72;
    static constexpr qreal sideInset = 18;
    static constexpr qreal spacing = 16;
    static constexpr int columnCount = 7;
    // Left edges and widths of the seven columns in a row (or header) `width` points wide; the
    // title takes what the fixed columns leave.
    struct Column {
        qreal left;
        qreal width;
    };
    static std::array<Column, columnCount> columns(qreal width);

    // What each column says and in which colour; "—" where a value is missing.
    static QString tempoText(const Track& track);
    static QString timeText(const Track& track);
    static QString levelText(const Track& track);
    static QColor levelColor(const Track& track);
    static QColor statusColor(const Track& track);

    static TextStyle titleStyle();
    static TextStyle artistStyle();
    static TextStyle numberStyle();
    static TextStyle levelStyle();
    static TextStyle statusStyle();

    QSize sizeHint() const override { return {800, minimumHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void clicked() override;

private:
    std::function<void()> onTap_;
};
