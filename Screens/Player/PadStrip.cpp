#include "Screens/Player/PadStrip.h"

PadStrip::PadStrip(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view) { setMinimumHeight(50); }
