#pragma once
// The player's clock texts: the transport's elapsed and total time, the REC button's take time.
#include <QString>

namespace TimeText {

// "%d:%02d" of the seconds rounded half away from zero; "0:00" for a time that is not finite.
QString mmss(double seconds);

}  // namespace TimeText
