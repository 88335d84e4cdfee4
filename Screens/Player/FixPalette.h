#pragma once
#include <QWidget>

class PlayerView;

class FixPalette : public QWidget {
    Q_OBJECT
public:
    FixPalette(PlayerView& view, QWidget* parent);

private:
    PlayerView& view_;
};
