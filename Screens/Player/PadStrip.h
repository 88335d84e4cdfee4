#pragma once
// The pad strip: six pads under the chart that light while the song plays for the drums hit in
// the current 16th-note column (the nearest one, unlike the playhead's fractional column); all
// dark while stopped, paused or counting in. Each change of a pad's light fades over 0.09 s.
//
// Keeps no state but the fades: the lit set is a pure function of the chart, the engine's
// position and whether it plays. Made by PlayerView; main thread only.
#include "Notation/TabGrid.h"

#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class PlayerView;

class PadStrip : public QWidget {
    Q_OBJECT
public:
    PadStrip(PlayerView& view, QWidget* parent);

    struct Pad {
        const char* label;
        std::vector<TabGrid::Lane> lanes;
    };
    static const std::array<Pad, 6>& pads();
    // The column the pads show: the nearest whole column, halves away from zero; none for a time
    // that gives no finite column.
    static std::optional<int64_t> padColumn(const TabGrid& grid, double elapsedSeconds);
    // Which of the six pads are lit.
    static std::array<bool, 6> litPads(const TabGrid& grid, double elapsedSeconds, bool playing);

    const std::array<bool, 6>& lit() const { return lit_; }
    QRectF padRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    PlayerView& view_;
    std::array<bool, 6> lit_{};
    std::array<double, 6> glow_{};  // 0 dark … 1 lit, as drawn now
    std::array<std::unique_ptr<QVariantAnimation>, 6> fades_;
};
