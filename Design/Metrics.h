#pragma once
// Spacing constants that are not a screen's own: the gap the layouts leave between neighbours when
// a screen asks for no particular spacing. Design points.
#include <QtGlobal>

namespace Metrics {

// The space between the items of a row or a column that names no spacing of its own.
inline constexpr qreal defaultSpacing = 8;

}  // namespace Metrics
