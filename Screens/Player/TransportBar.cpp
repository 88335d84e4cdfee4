#include "Screens/Player/TransportBar.h"

#include <QHBoxLayout>

TransportBar::TransportBar(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view), recSlot_(new QWidget(this))
{
    new QHBoxLayout(recSlot_);
    setMinimumHeight(100);
}
