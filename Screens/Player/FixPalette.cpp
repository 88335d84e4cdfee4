#include "Screens/Player/FixPalette.h"

FixPalette::FixPalette(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view) { setMinimumHeight(50); }
