#pragma once
// The player on the program's own sound output, loaded with the stems "drumless.wav" and "drums.wav"
// a benchmark wrote into `folder`; the output stays at hand for its underrun count.
#include "Player/PlayerClock.h"
#include "Player/PlayerEngine.h"
#include "Player/SinkOutput.h"

#include <filesystem>
#include <memory>

struct TonePlayer {
    explicit TonePlayer(const std::filesystem::path& folder)
    {
        player.load("TONE", folder / "drumless.wav", folder / "drums.wav", 120);
    }
    long long underruns() const { return sink ? static_cast<long long>(sink->underruns()) : -1; }

    SteadyPlayerClock clock;
    SinkOutput* sink = nullptr;  // made by the player when it first plays
    PlayerEngine player{clock, [this] {
        auto made = std::make_unique<SinkOutput>();
        sink = made.get();
        return made;
    }};
};
