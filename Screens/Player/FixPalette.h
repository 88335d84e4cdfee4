#pragma once
// The fix palette, shown under the chart in edit mode: the nine marks a tap on the chart places
// (the chosen one filled in the accent) and "UNDO ALL FIXES", which asks first and is disabled
// while the chart has no fixes. Keeps no state: the mark and the fixes are the screen's.
//
// Made by PlayerView; main thread only.
#include <QWidget>

#include <array>

class PlainButton;
class PlayerView;

class FixPalette : public QWidget {
    Q_OBJECT
public:
    FixPalette(PlayerView& view, QWidget* parent);

    static const QString undoLabel;
    const std::array<PlainButton*, 9>& marks() const { return marks_; }
    PlainButton* undo() const { return undo_; }

private:
    void refresh();

    PlayerView& view_;
    std::array<PlainButton*, 9> marks_{};
    PlainButton* undo_;
};
