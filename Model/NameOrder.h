#pragma once
// The order a file manager lists names in: letter case ignored, runs of digits compared by their
// numeric value ("Take 2" before "Take 10"), everything else character by character. The same in
// every locale. A pure function; any thread.
#include <QStringView>

namespace NameOrder {

// Negative when `a` goes first, positive when `b` does, 0 when the order cannot tell them apart
// (leading zeros and letter case alone).
int compare(QStringView a, QStringView b);

}  // namespace NameOrder
