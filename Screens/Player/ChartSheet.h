#pragma once
#include <QWidget>

class PlayerView;

class ChartSheet : public QWidget {
    Q_OBJECT
public:
    ChartSheet(PlayerView& view, QWidget* parent);

private:
    PlayerView& view_;
};
