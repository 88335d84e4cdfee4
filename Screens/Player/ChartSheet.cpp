#include "Screens/Player/ChartSheet.h"

ChartSheet::ChartSheet(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view) { setMinimumHeight(50); }
