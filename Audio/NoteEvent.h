#pragma once
// One detected drum hit. Produced by the transcriber, stored in a track's notes file by the
// application model, consumed by the tab grid. A plain value.
#include <cstdint>

struct NoteEvent {
    double time = 0;      // seconds from the start of the song
    int64_t pitch = 0;    // General MIDI drum note number of the hit's class
    double velocity = 0;  // hit strength, 0 to 1

    bool operator==(const NoteEvent&) const = default;
};
