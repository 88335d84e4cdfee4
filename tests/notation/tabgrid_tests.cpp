// The chart model: pitch lanes, cymbal classification, building from notes and edits, edit keys,
// toggling marks, and the bounds that keep hand-edited or damaged input from blowing up the grid.
#include "Notation/TabGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Lane = TabGrid::Lane;
using Mark = TabGrid::Mark;
using Hit = TabGrid::Hit;
using Kind = TabGrid::CymbalKind;

// 120 bpm from 0 s: half a second to a beat, so column = 8 × seconds.
Timeline steadyTimeline(int beats = 64) {
    std::vector<double> times;
    for (int i = 0; i < beats; ++i) times.push_back(0.5 * i);
    return Timeline(times);
}

// Undoes the mapping of steadyTimeline. Dividing by 8 is exact in binary floating point, so a half
// column stays a true half: 3.5 becomes 0.4375 s. The rounding cases further down depend on that.
double secondsOfColumn(double column) { return column / 8; }

// The default velocity is the same for each note, so in cymbal tests that leave it alone no hit
// stands out by loudness, and spacing and bar position decide the kind.
NoteEvent note(double column, int64_t pitch, double velocity = 0.5) {
    return {secondsOfColumn(column), pitch, velocity};
}

TabGrid gridOf(const std::vector<NoteEvent>& notes, const TabGrid::Edits& edits = {}) {
    return TabGrid::build(notes, 120, steadyTimeline(), edits);
}

// Gives nullopt both for a column outside the grid and for a lane with no hit in it. A test that
// expects absence can't tell the two apart, so where it matters the grid's size or totalHits is
// checked as well.
std::optional<Hit> hitIn(const TabGrid& grid, int64_t column, Lane lane) {
    // The range test comes before the index below, and the size is cast to a signed type. Compared
    // as unsigned, a negative column would turn into a huge positive one.
    if (column < 0 || column >= int64_t(grid.columns.size())) return std::nullopt;
    for (const Hit& hit : grid.columns[column])
        if (hit.lane == lane) return hit;
    return std::nullopt;
}

// Complements hitIn, which looks at one lane of one column: a total of 1 shows that a note was
// neither doubled nor also left in a second place.
int64_t totalHits(const TabGrid& grid) {
    int64_t count = 0;
    for (const auto& column : grid.columns) count += int64_t(column.size());
    return count;
}

TEST(TabGridLanes, PitchesMapToLanes) {
    struct Case { int64_t pitch; Lane lane; bool open; const char* what; };
    const Case cases[] = {
        {36, Lane::kick, false, "bass drum"},
        {37, Lane::snare, false, "side stick"},      {38, Lane::snare, false, "snare"},
        {39, Lane::snare, false, "hand clap"},       {40, Lane::snare, false, "electric snare"},
        {41, Lane::floorTom, false, "low floor tom"}, {43, Lane::floorTom, false, "high floor tom"},
        {45, Lane::floorTom, false, "low tom"},
        {42, Lane::hihat, false, "closed hi-hat"},   {44, Lane::hihat, false, "pedal hi-hat"},
        {46, Lane::hihat, true, "open hi-hat"},
        {47, Lane::hiTom, false, "low-mid tom"},     {48, Lane::hiTom, false, "hi-mid tom"},
        {50, Lane::hiTom, false, "high tom"},
        {53, Lane::ride, false, "ride bell goes straight to the ride lane"},
        {35, Lane::snare, false, "unknown pitch reads as snare"},
        {-7, Lane::snare, false, "nonsense pitch reads as snare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // hitForPitch is asked here only about pitches that isCymbalPitch turns down. A cymbal's
        // lane can't be read from its pitch alone, because it depends on the neighbouring cymbals,
        // so those pitches go through classifyCymbals instead.
        EXPECT_FALSE(TabGrid::isCymbalPitch(c.pitch));
        const Hit hit = TabGrid::hitForPitch(c.pitch);
        EXPECT_EQ(hit.lane, c.lane);
        EXPECT_EQ(hit.open, c.open);
        EXPECT_FALSE(hit.accent);
    }
    for (int64_t pitch : {49, 51, 52, 55, 57, 59}) EXPECT_TRUE(TabGrid::isCymbalPitch(pitch)) << pitch;
}

TEST(TabGridLanes, RawTextsRoundTrip) {
    const char* names[] = {"crash", "ride", "hihat", "hiTom", "snare", "floorTom", "kick"};
    // The names above must stand in the order of allLanes, since the index is shared. The loop is
    // bounded by allLanes and not by the array, so a new lane needs its name added at the same
    // position.
    for (std::size_t i = 0; i < TabGrid::allLanes.size(); ++i) {
        EXPECT_EQ(TabGrid::laneName(TabGrid::allLanes[i]), names[i]);
        EXPECT_EQ(TabGrid::laneNamed(QString::fromUtf8(names[i])), TabGrid::allLanes[i]);
    }
    // Names match by exact case. Edit keys carry these same names, which is why "3:Snare" is
    // refused in KeysParse too.
    EXPECT_EQ(TabGrid::laneNamed(u"Snare"), std::nullopt);
    EXPECT_EQ(TabGrid::laneNamed(u"cowbell"), std::nullopt);

    const char* labels[] = {"KICK", "SNARE", "HI TOM", "FLOOR TOM", "HI-HAT", "OPEN HAT", "RIDE", "CRASH", "BIG CRASH"};
    // There are more marks than lanes: HI-HAT and OPEN HAT both write to the hihat lane, and CRASH
    // and BIG CRASH both write to the crash lane, differing only in the value stored.
    for (std::size_t i = 0; i < TabGrid::allMarks.size(); ++i) EXPECT_EQ(TabGrid::markLabel(TabGrid::allMarks[i]), labels[i]);
}

// A cymbal with a close neighbour rides and a lone one crashes. On a bar line a lone hit is a big
// crash, and so is one louder than the median of its neighbours by more than 0.12: 0.7 among hits
// of 0.5 passes, as 0.7 > 0.62. An even number of neighbours takes the upper middle value, not the
// average. For 0.2 and 0.7 the limit is 0.82, so 0.75 rides, while the average would give 0.57 and
// a big crash.
TEST(TabGridCymbals, ClassifiesBySpacingBarStartAndLoudness) {
    struct Case {
        const char* what;
        std::vector<TabGrid::CymbalHit> cymbals;
        std::vector<TabGrid::ClassifiedCymbal> expected;
    };
    const Case cases[] = {
        {"bar-start crash, then riding, then a crash on the next bar",
         {{0, 0.9}, {2, 0.5}, {4, 0.5}, {16, 0.6}},
         {{0, Kind::bigCrash}, {2, Kind::ride}, {4, Kind::ride}, {16, Kind::bigCrash}}},
        {"riding through a bar line at even loudness stays ride",
         {{14, 0.5}, {16, 0.5}, {18, 0.5}, {20, 0.5}},
         {{14, Kind::ride}, {16, Kind::ride}, {18, Kind::ride}, {20, Kind::ride}}},
        {"a louder hit on the bar line inside a ride pattern is a big crash",
         {{14, 0.5}, {16, 0.7}, {18, 0.5}, {20, 0.5}},
         {{14, Kind::ride}, {16, Kind::bigCrash}, {18, Kind::ride}, {20, Kind::ride}}},
        {"with two neighbours the louder one is the median (0.75 is not above 0.7 + 0.12)",
         {{14, 0.2}, {16, 0.75}, {18, 0.7}},
         {{14, Kind::ride}, {16, Kind::ride}, {18, Kind::ride}}},
        {"a lone cymbal off the bar line is a crash", {{8, 0.5}}, {{8, Kind::crash}}},
        {"a lone cymbal on a bar line is a big crash", {{32, 0.5}}, {{32, Kind::bigCrash}}},
        {"a pair off the bar line rides", {{8, 0.5}, {10, 0.5}}, {{8, Kind::ride}, {10, Kind::ride}}},
        {"spacing uses unrounded columns: 3.3 apart is not close", {{5, 0.5}, {8.3, 0.5}},
         {{5, Kind::crash}, {8, Kind::crash}}},
        {"halves round away from zero onto the bar line", {{15.5, 0.5}}, {{16, Kind::bigCrash}}},
        {"just before the first beat counts as column 0", {{-0.4, 0.5}}, {{0, Kind::bigCrash}}},
        {"a loud hit far away (five entries off) is not a neighbour",
         {{8, 0.1}, {10, 0.1}, {12, 0.1}, {14, 0.1}, {16, 0.3}, {18, 0.1}, {20, 0.1}, {22, 0.1}, {24, 0.1}, {26, 1.0}},
         {{8, Kind::ride}, {10, Kind::ride}, {12, Kind::ride}, {14, Kind::ride}, {16, Kind::bigCrash},
          {18, Kind::ride}, {20, Kind::ride}, {22, Kind::ride}, {24, Kind::ride}, {26, Kind::ride}}},
        {"no cymbals", {}, {}},
        {"a velocity that is not a number counts as silence beside it",
         {{14, std::nan("")}, {16, 0.2}, {18, std::nan("")}},
         {{14, Kind::ride}, {16, Kind::bigCrash}, {18, Kind::ride}}},
    };
    // Two column values are in play. Bar position and the result use the rounded column, so 15.5
    // counts as 16, while spacing uses the raw one: 5 and 8.3 would be only 3 apart after
    // rounding. The NaN case needs its replacement by silence, because 0.2 > 0 + 0.12 holds,
    // whereas a comparison with NaN is false and would leave a ride.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TabGrid::classifyCymbals(c.cymbals), c.expected);
    }
}

// The size is the highest column plus one, rounded up to whole systems of 32 columns. Column 31
// still fits in 32, column 32 needs 64, and column 100 needs 101, hence 128 or four systems. A
// chart without notes still gets one system.
TEST(TabGridBuild, ColumnCountIsAPositiveMultipleOf32) {
    struct Case { std::optional<double> column; std::size_t columns; int64_t systems; };
    const Case cases[] = {{std::nullopt, 32, 1}, {0, 32, 1}, {31, 32, 1}, {32, 64, 2}, {40, 64, 2}, {100, 128, 4}};
    for (const auto& c : cases) {
        std::vector<NoteEvent> notes;
        if (c.column) notes.push_back(note(*c.column, 38));
        const TabGrid grid = gridOf(notes);
        EXPECT_EQ(grid.columns.size(), c.columns) << c.column.value_or(-1);
        EXPECT_EQ(grid.systemCount, c.systems);
    }
    // Even with nothing to place, the grid has to hand on the tempo and the timeline it was built
    // with.
    const TabGrid empty = gridOf({});
    EXPECT_EQ(totalHits(empty), 0);
    EXPECT_EQ(empty.bpm, 120);
    EXPECT_EQ(empty.timeline, steadyTimeline());
}

TEST(TabGridBuild, NotesLandOnTheirRoundedColumn) {
    struct Case { double column; int64_t expected; const char* what; };
    const Case cases[] = {
        {3.4, 3, "rounds down below the half"},
        {3.5, 4, "halves round away from zero"},
        {-0.3, 0, "just before the first beat lands on column 0"},
        {-0.6, 0, "rounded to -1 and raised to column 0"},
        {-16, 0, "a whole bar early still counts as a pickup"},
    };
    // Rounding happens first and raising to 0 second, so -0.6 becomes -1 and then 0. Early notes
    // are kept only within a limit: 16 columns early is accepted here, while the next test expects
    // -1e300 s to be dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TabGrid grid = gridOf({note(c.column, 36)});
        EXPECT_TRUE(hitIn(grid, c.expected, Lane::kick));
        EXPECT_EQ(totalHits(grid), 1);
    }
}

TEST(TabGridBuild, UnusableNoteTimesAreSkippedAndTheGridStaysBounded) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double seconds; int64_t pitch; const char* what; };
    const Case cases[] = {
        {1e300, 36, "a note at 1e300 s"},     {1e300, 49, "a cymbal at 1e300 s"},
        {inf, 36, "an infinite time"},        {-inf, 38, "a negative infinite time"},
        {nan, 36, "a time that is not a number"}, {nan, 51, "a cymbal time that is not a number"},
        {-1e300, 38, "a note far before the song"},
        {secondsOfColumn(TabGrid::maxColumnCount), 36, "just past the longest chart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The closed hi-hat at column 0 is the control: the unusable note has to vanish by itself,
        // without taking the good one along or growing the grid. Drum and cymbal pitches both
        // appear because cymbals pass through the classifier on their way into the grid.
        const TabGrid grid = gridOf({note(0, 42), {c.seconds, c.pitch, 0.5}});
        EXPECT_EQ(grid.columns.size(), 32u);
        EXPECT_EQ(totalHits(grid), 1);
    }
    // The last permitted column, 262143, makes exactly 262144 columns, which is 8192 full systems,
    // so rounding up to 32 doesn't push the grid over its limit. The note also lies far beyond the
    // last of the 64 beats, so the timeline has to continue past its end.
    const TabGrid longest = gridOf({note(double(TabGrid::maxColumnCount - 1), 36)});
    EXPECT_EQ(int64_t(longest.columns.size()), TabGrid::maxColumnCount);
    EXPECT_TRUE(hitIn(longest, TabGrid::maxColumnCount - 1, Lane::kick));
}

TEST(TabGridBuild, OpenHiHatWinsOverClosedInEitherOrder) {
    // Both pitches fall in the hihat lane, and a column holds one hit per lane, so the two notes
    // must merge. Trying both orders rules out a result where the last note simply wins.
    for (const auto& notes : {std::vector{note(4, 42), note(4, 46)}, std::vector{note(4, 46), note(4, 42)}}) {
        const TabGrid grid = gridOf(notes);
        ASSERT_EQ(grid.columns[4].size(), 1u);
        EXPECT_EQ(grid.columns[4][0], (Hit{Lane::hihat, false, true}));
    }
}

TEST(TabGridBuild, HitsOfAColumnAreInStaffOrder) {
    const TabGrid grid = gridOf({note(4, 36), note(4, 38), note(4, 42), note(4, 50), note(4, 41), note(4, 53)});
    std::vector<Lane> lanes;
    for (const Hit& hit : grid.columns[4]) lanes.push_back(hit.lane);
    // This is the order of allLanes, top of the staff to bottom, and not the order in which the
    // notes were given.
    EXPECT_EQ(lanes, (std::vector{Lane::ride, Lane::hihat, Lane::hiTom, Lane::snare, Lane::floorTom, Lane::kick}));
}

TEST(TabGridBuild, RideBellSkipsTheClassifierButRideCymbalDoesNot) {
    EXPECT_TRUE(hitIn(gridOf({note(8, 53)}), 8, Lane::ride));
    // Pitch 51 alone at column 8 becomes a crash, although it is the ride cymbal, because it has
    // no neighbour. Pitch 49 below gets its accent from column 32 being a bar line, not from its
    // pitch.
    const auto crash = hitIn(gridOf({note(8, 51)}), 8, Lane::crash);
    ASSERT_TRUE(crash);
    EXPECT_FALSE(crash->accent);
    const auto big = hitIn(gridOf({note(32, 49)}), 32, Lane::crash);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->accent);
}

TEST(TabGridBuild, CymbalsAreSortedByColumnBeforeClassifying) {
    // Given out of order, 0 and 2 are still neighbours: 2 rides after the bar-start crash.
    const TabGrid grid = gridOf({note(2, 51, 0.5), note(0, 49, 0.9)});
    EXPECT_TRUE(hitIn(grid, 2, Lane::ride));
    EXPECT_TRUE(hitIn(grid, 0, Lane::crash));
}

TEST(TabGridEdits, KeysParse) {
    using Key = TabGrid::EditKey;
    // Empty parts between colons are dropped, and exactly two parts must remain: a decimal column
    // and a lane name. The column may have one sign and leading zeros, but its value must lie from
    // 0 to maxColumnCount - 1, so "-0" passes and "-1" doesn't.
    struct Case { const char* key; std::optional<Key> expected; };
    const Case cases[] = {
        {"3:snare", Key{3, Lane::snare}},
        {"12:hihat", Key{12, Lane::hihat}},
        {"::3::snare", Key{3, Lane::snare}},
        {"3:snare:", Key{3, Lane::snare}},
        {"+7:kick", Key{7, Lane::kick}},
        {"-0:kick", Key{0, Lane::kick}},
        {"05:floorTom", Key{5, Lane::floorTom}},
        {"262143:kick", Key{TabGrid::maxColumnCount - 1, Lane::kick}},
        {"262144:kick", std::nullopt},
        {"99999999999:kick", std::nullopt},
        {"9223372036854775808:kick", std::nullopt},
        {"-9223372036854775808:kick", std::nullopt},
        {"3:cowbell", std::nullopt},
        {"x:snare", std::nullopt},
        {"-1:snare", std::nullopt},
        {"1:2:snare", std::nullopt},
        {"3:Snare", std::nullopt},
        {" 3:snare", std::nullopt},
        {"3.0:snare", std::nullopt},
        {"0x10:snare", std::nullopt},
        {"++3:snare", std::nullopt},
        {"+-3:snare", std::nullopt},
        {"+:snare", std::nullopt},
        {"3", std::nullopt},
        {"snare", std::nullopt},
        {":", std::nullopt},
        {"", std::nullopt},
        {"Ù£:snare", std::nullopt},  // an Arabic-Indic three is no decimal digit here
    };
    for (const auto& c : cases) EXPECT_EQ(TabGrid::parseEditKey(QString::fromUtf8(c.key)), c.expected) << c.key;
    // Writing yields the canonical spelling, without sign or padding. Several spellings parse to
    // the same column and lane, but only this one takes precedence when they collide.
    EXPECT_EQ(TabGrid::editKey(12, Lane::floorTom), "12:floorTom");
}

TEST(TabGridEdits, ApplyOverTheDetectedHits) {
    struct Case {
        const char* what;
        std::vector<NoteEvent> notes;
        TabGrid::Edits edits;
        int64_t column;
        Lane lane;
        std::optional<Hit> expected;
    };
    const Case cases[] = {
        {"an \"x\" adds a plain hit without notes", {}, {{"3:snare", "x"}}, 3, Lane::snare, Hit{Lane::snare}},
        {"the empty value removes a detected hit", {note(3, 38)}, {{"3:snare", ""}}, 3, Lane::snare, std::nullopt},
        {"removing where nothing is changes nothing", {}, {{"3:snare", ""}}, 3, Lane::snare, std::nullopt},
        {"\"big\" gives an accented hit", {}, {{"0:crash", "big"}}, 0, Lane::crash, Hit{Lane::crash, true, false}},
        {"\"o\" gives an open hit", {}, {{"0:hihat", "o"}}, 0, Lane::hihat, Hit{Lane::hihat, false, true}},
        {"any other value is a plain hit", {}, {{"5:kick", "yes"}}, 5, Lane::kick, Hit{Lane::kick}},
        {"an edit replaces a detected open hit", {note(4, 46)}, {{"4:hihat", "x"}}, 4, Lane::hihat, Hit{Lane::hihat}},
        {"a spelled-out duplicate loses to the canonical key", {}, {{"05:kick", ""}, {"5:kick", "x"}}, 5, Lane::kick,
         Hit{Lane::kick}},
        {"the canonical removal wins over a padded add", {}, {{"::5:kick", "x"}, {"5:kick", ""}}, 5, Lane::kick,
         std::nullopt},
        {"ignored keys leave the detected hit", {note(3, 38)},
         {{"3:cowbell", ""}, {"x:snare", ""}, {"-1:snare", ""}, {"1:2:snare", ""}}, 3, Lane::snare, Hit{Lane::snare}},
    };
    // An edit replaces the detected hit outright. Unlike two notes, where open beats closed, an
    // "x" over a detected open hi-hat leaves it closed. When two keys name the same cell, the
    // canonical spelling wins whether it adds or removes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hitIn(TabGrid::build(c.notes, 100, steadyTimeline(), c.edits), c.column, c.lane), c.expected);
    }
}

TEST(TabGridEdits, EditsGrowTheGridButRemovalsDoNotShrinkIt) {
    // Only edits that add a hit extend the grid: column 100 raises 64 to 128. Removing the note at
    // 40 leaves the 64 columns its detection called for, and a removal at column 100 of an empty
    // chart doesn't grow it past 32.
    EXPECT_EQ(gridOf({note(40, 36)}, {{"100:kick", "x"}}).columns.size(), 128u);
    EXPECT_EQ(gridOf({note(40, 36)}, {{"40:kick", ""}}).columns.size(), 64u);
    EXPECT_EQ(gridOf({}, {{"100:kick", ""}}).columns.size(), 32u);
}

TEST(TabGridEdits, HandEditedHugeColumnsAreSkipped) {
    // The second key holds the largest int64_t, so it is readable as a number and has to be
    // stopped by the column limit before anything adds 1 to it. 262144 is the first column past
    // that limit.
    const TabGrid grid = gridOf({}, {{"99999999999:kick", "x"},
                                     {"9223372036854775807:snare", "x"},
                                     {"262144:crash", "big"},
                                     {"3:snare", "x"}});
    EXPECT_EQ(grid.columns.size(), 32u);
    EXPECT_EQ(totalHits(grid), 1);
}

TEST(TabGridToggle, MarksChangeTheEdits) {
    struct Case {
        const char* what;
        std::vector<NoteEvent> notes;  // the toggle is at column 4
        TabGrid::Edits before;
        Mark mark;
        TabGrid::Edits after;
    };
    // Ride excludes hi-hat and crash, and either of those clears a ride, but hi-hat and crash may
    // sound together. A clearing entry is written only for a lane that holds a hit. Pitch 49
    // serves as a plain crash here because column 4 is off the bar line.
    const Case cases[] = {
        {"a kick on an empty column", {}, {}, Mark::kick, {{"4:kick", "x"}}},
        {"a snare on a snare removes it", {note(4, 38)}, {}, Mark::snare, {{"4:snare", ""}}},
        {"HI-HAT on an open hi-hat closes it", {note(4, 46)}, {}, Mark::hihat, {{"4:hihat", "x"}}},
        {"OPEN HAT on an open hi-hat removes it", {note(4, 46)}, {}, Mark::openHat, {{"4:hihat", ""}}},
        {"OPEN HAT on a closed hi-hat opens it", {note(4, 42)}, {}, Mark::openHat, {{"4:hihat", "o"}}},
        {"RIDE clears a hi-hat and a crash", {note(4, 42), note(4, 49)}, {}, Mark::ride,
         {{"4:ride", "x"}, {"4:hihat", ""}, {"4:crash", ""}}},
        {"CRASH clears a ride", {note(4, 53)}, {}, Mark::crash, {{"4:crash", "x"}, {"4:ride", ""}}},
        {"CRASH leaves a hi-hat", {note(4, 42)}, {}, Mark::crash, {{"4:crash", "x"}}},
        {"HI-HAT clears a ride", {note(4, 53)}, {}, Mark::hihat, {{"4:hihat", "x"}, {"4:ride", ""}}},
        {"BIG CRASH on a plain crash accents it", {note(4, 49)}, {}, Mark::bigCrash, {{"4:crash", "big"}}},
        {"BIG CRASH on a big crash removes it", {}, {{"4:crash", "big"}}, Mark::bigCrash, {{"4:crash", ""}}},
        {"CRASH on a big crash makes it plain", {}, {{"4:crash", "big"}}, Mark::crash, {{"4:crash", "x"}}},
        {"a drum mark clears no cymbal", {note(4, 53), note(4, 42)}, {}, Mark::floorTom, {{"4:floorTom", "x"}}},
        {"HI TOM", {}, {}, Mark::hiTom, {{"4:hiTom", "x"}}},
        {"other columns' edits stay", {}, {{"9:kick", "x"}}, Mark::snare, {{"9:kick", "x"}, {"4:snare", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TabGrid::Edits edits = c.before;
        // toggle reads what is present from the grid and records the change in the edits alone.
        // The grid must therefore be built from the same edits that are passed in, or the toggle
        // would decide from an outdated picture.
        gridOf(c.notes, edits).toggle(c.mark, 4, edits);
        EXPECT_EQ(edits, c.after);
    }
}

TEST(TabGridToggle, ColumnsOutsideTheGridChangeNothing) {
    const TabGrid grid = gridOf({note(4, 38)});
    // Column 32 is the first one past this 32-column grid. Unlike an edit key, which can extend
    // the chart when it is built, a toggle works only on columns that already exist.
    for (int64_t column : {int64_t(-1), int64_t(32), int64_t(1000), std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max()}) {
        TabGrid::Edits edits{{"4:snare", "x"}};
        grid.toggle(Mark::kick, column, edits);
        EXPECT_EQ(edits, (TabGrid::Edits{{"4:snare", "x"}})) << column;
    }
}

TEST(TabGridToggle, ToggleThenRebuildAddsAndRemoves) {
    TabGrid::Edits edits;
    TabGrid grid = gridOf({}, edits);
    grid.toggle(Mark::ride, 18, edits);
    // The rebuild between the toggles is required: the old grid doesn't show the new ride, so a
    // second toggle on it would add the ride again instead of removing it.
    grid = gridOf({}, edits);
    EXPECT_TRUE(hitIn(grid, 18, Lane::ride));
    grid.toggle(Mark::ride, 18, edits);
    grid = gridOf({}, edits);
    EXPECT_FALSE(hitIn(grid, 18, Lane::ride));
    // The removal stays behind as an entry instead of the key being erased. That way it would also
    // hold against a hit detected from the notes.
    EXPECT_EQ(edits, (TabGrid::Edits{{"18:ride", ""}}));
}

}  // namespace
