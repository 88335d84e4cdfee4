#pragma once
#include <QWidget>

class PlayerView;

class TransportBar : public QWidget {
    Q_OBJECT
public:
    TransportBar(PlayerView& view, QWidget* parent);
    QWidget* recSlot() const { return recSlot_; }

private:
    PlayerView& view_;
    QWidget* recSlot_;
};
