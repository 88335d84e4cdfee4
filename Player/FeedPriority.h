#pragma once
// The audio feed must run on time on a busy machine, and so must the thread that carries its data
// to the sound server. A thread asks for real-time scheduling where the system grants it
// (directly with the right to, else through RealtimeKit, as a desktop session's sound server
// does), else for a raised priority, else keeps its own. Never fails: a thread that gets nothing
// plays on as before.
#include <sys/types.h>

namespace FeedPriority {

void raiseCallingThread();
// libpulse's I/O threads in this process ("threaded-ml"): Qt starts them and gives no handle, and
// a stream's data and the server's requests for more wait for them.
void raiseSoundServerThreads();

}  // namespace FeedPriority
