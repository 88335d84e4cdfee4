#pragma once
// The chart as data: for every 16th-note column of a song, the hits to draw in its seven lanes.
//
// Built from scratch from the transcribed notes, the beat timeline and the user's hand edits
// whenever any of them changes; `toggle` turns one click of the fix palette into a change of the
// edits, after which the caller rebuilds. A plain value of pure functions: the player and the
// self-test use it on the main thread, but nothing stops a worker from building one.
#include "Audio/NoteEvent.h"
#include "Audio/Timeline.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct TabGrid {
    // Staff order from the top down; also the order of the hits inside a column.
    enum class Lane : uint8_t { crash, ride, hihat, hiTom, snare, floorTom, kick };
    static constexpr std::array<Lane, 7> allLanes{Lane::crash, Lane::ride,  Lane::hihat,   Lane::hiTom,
                                                  Lane::snare, Lane::floorTom, Lane::kick};

    // What a click of the fix palette places, in palette order.
    enum class Mark : uint8_t { kick, snare, hiTom, floorTom, hihat, openHat, ride, crash, bigCrash };
    static constexpr std::array<Mark, 9> allMarks{Mark::kick,  Mark::snare,   Mark::hiTom,
                                                  Mark::floorTom, Mark::hihat, Mark::openHat,
                                                  Mark::ride,  Mark::crash,   Mark::bigCrash};

    enum class CymbalKind : uint8_t { ride, crash, bigCrash };

    struct Hit {
        Lane lane = Lane::snare;
        bool accent = false;  // drawn only in the crash lane (a "big" crash)
        bool open = false;    // drawn only in the hi-hat lane
        bool operator==(const Hit&) const = default;
    };

    // Hand fixes as the edits file stores them: "<column>:<lane>" → "x" (a hit), "o" (an open
    // hit), "big" (an accented hit) or "" (the lane's hit removed from that column). The same
    // type as the library's stored edits, so the player hands them over without converting.
    using Edits = std::map<QString, QString>;

    // A cymbal note on its way through the classifier: its unrounded column and loudness.
    struct CymbalHit {
        double column = 0;
        double velocity = 0;
    };
    struct ClassifiedCymbal {
        int64_t column = 0;
        CymbalKind kind = CymbalKind::crash;
        bool operator==(const ClassifiedCymbal&) const = default;
    };

    static constexpr int64_t columnsPerBar = 16;
    static constexpr int64_t columnsPerSystem = 32;  // two bars to a system
    // The longest chart laid out: 8192 systems, over 4.5 hours at 240 bpm. Notes and edits
    // beyond it (a hand-edited "99999999999:kick", a note at 1e300 s) are skipped, so the grid's
    // memory stays bounded and no column arithmetic can overflow.
    static constexpr int64_t maxColumnCount = 8192 * columnsPerSystem;

    // General MIDI cymbal pitches; these go through the classifier instead of the lane table.
    static constexpr std::array<int64_t, 6> cymbalPitches{49, 51, 52, 55, 57, 59};

    std::vector<std::vector<Hit>> columns;  // always a positive multiple of 32 columns
    int64_t systemCount = 1;                // columns / 32
    int bpm = 0;                            // passed through from the caller
    Timeline timeline;

    static TabGrid build(const std::vector<NoteEvent>& notes, int bpm, const Timeline& timeline,
                         const Edits& edits);

    // Turns `mark` at `column` into a change of `edits` (the caller rebuilds the grid): places the
    // mark and clears the cymbal lanes it excludes, or removes it when the column already holds
    // exactly that hit. A column outside the grid changes nothing.
    void toggle(Mark mark, int64_t column, Edits& edits) const;

    // Decides ride, crash or big crash for each cymbal from its spacing, its place in the bar and
    // its loudness. Takes the cymbals sorted by column (finite columns; `build` filters the rest)
    // and returns their rounded columns and kinds in the same order.
    static std::vector<ClassifiedCymbal> classifyCymbals(const std::vector<CymbalHit>& sortedCymbals);

    // Lane (and open flag) of a pitch that is not a cymbal pitch; unknown pitches read as snare.
    static Hit hitForPitch(int64_t pitch);
    static bool isCymbalPitch(int64_t pitch);

    // Raw texts: the lane names used in edit keys, the marks' palette labels.
    static QString laneName(Lane lane);
    static std::optional<Lane> laneNamed(QStringView name);
    static QString markLabel(Mark mark);
    // The hit a mark places and the edit value that stores it.
    static Hit markHit(Mark mark);
    static QString markEditValue(Mark mark);

    struct EditKey {
        int64_t column = 0;
        Lane lane = Lane::snare;
        bool operator==(const EditKey&) const = default;
    };
    // "12:hihat" → column 12, lane hihat. Empty pieces between colons are dropped ("::3::snare"
    // is column 3); a sign is accepted. None for anything else, a negative column, or a column at
    // or beyond `maxColumnCount`.
    static std::optional<EditKey> parseEditKey(QStringView key);
    static QString editKey(int64_t column, Lane lane);

    // The integer column of a note: the fractional column rounded halves away from zero, a note
    // just before the first beat raised to column 0. None when the column is not finite, lies
    // more than a bar before the first beat (a damaged time, not a pickup) or at or beyond
    // `maxColumnCount`.
    static std::optional<int64_t> chartColumn(double fractionalColumn);
};
