#pragma once
// A start on a private sound server that has just come up: for a few seconds after a server went
// away, Qt's connection to the sound server is not back yet and refuses a start (the engine then
// pauses at its first tick). A user presses play again; so does this.
#include "EventLoopWait.h"
#include "Player/PlayerEngine.h"

// Starts `engine` until a start holds; false when none did before the guard ran out.
inline bool startOnceTheServerTakesIt(PlayerEngine& engine)
{
    return waitUntil([&] {
        if (engine.playing())
            return true;
        engine.togglePlayback();
        spin(std::chrono::milliseconds(200));  // the first tick sees a refused start
        return engine.playing();
    });
}
