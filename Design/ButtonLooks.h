#pragma once
// Button looks that more than one screen uses. A switch is one PlainButton given its off or on
// look as its state changes. Main thread only (colours and fonts).
#include "Design/PlainButton.h"

namespace ButtonLooks {

// Ink text in a 1-pt outline of ink at 25 % along a rounded rectangle of radius 6, unfilled,
// `padX` left and right, at least `minHeight` high: back buttons and switches that are off.
ButtonLook outlined(const TextStyle& text, qreal padX, qreal minHeight);
// `off` switched on: its outline, fill and text in these colours.
ButtonLook switchedOn(ButtonLook off, const QColor& outline, const QColor& fill, const QColor& text);
// "← LIBRARY" at the top of the processing and player screens.
ButtonLook back();

}  // namespace ButtonLooks
