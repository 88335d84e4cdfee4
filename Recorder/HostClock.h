#pragma once
// The host clock of takes: the steady clock in seconds. The player reports when its audio
// starts on it, the recorder notes when a recording starts on it, and the computer-audio tap
// stamps its first sample on it, so the three can be laid on one timeline. Any thread.
#include <chrono>

namespace HostClock {

inline double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace HostClock
