#pragma once
// The looks of the player's buttons: the header's switches, the transport's round glyph buttons,
// its play/pause disc and 4-COUNT switch, and the fix palette's marks and undo. Each state is a
// look of its own, handed to the button as the state changes. Main thread only (colours, fonts).
#include "Design/PlainButton.h"

namespace PlayerLooks {

// Archivo 13.75 bold with 1.5 of letter spacing: the header's switches and 4-COUNT.
TextStyle switchText();
// A header switch (ROWS, PADS, EDIT, DEMO CAM), off: outlined, unfilled.
ButtonLook headerSwitch(ButtonLook::Icon icon = ButtonLook::Icon::none);
// On: outlined in `outline` over `fill`.
ButtonLook headerSwitchOn(const QColor& outline, const QColor& fill, ButtonLook::Icon icon = ButtonLook::Icon::none);
// "4-COUNT: ON" filled in the accent, or "4-COUNT: OFF" outlined.
ButtonLook countIn(bool on);
// "«", "»" (48) and "‹", "›" (30): Archivo 20 bold in a thin circle, which takes the clicks.
ButtonLook glyphCircle(qreal diameter);
// The accent disc of 68 with its glow and the play or the pause glyph.
ButtonLook playDisc(bool pause);
inline constexpr qreal playDiameter = 68;
// A palette mark, filled in the accent while chosen, else in the solid panel colour.
ButtonLook mark(bool chosen);
// "UNDO ALL FIXES": ink text in a red outline.
ButtonLook undoFixes();

}  // namespace PlayerLooks
