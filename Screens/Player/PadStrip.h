#pragma once
#include <QWidget>

class PlayerView;

class PadStrip : public QWidget {
    Q_OBJECT
public:
    PadStrip(PlayerView& view, QWidget* parent);

private:
    PlayerView& view_;
};
