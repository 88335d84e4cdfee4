/*
 * Checks the mapping between seconds and grid columns that Timeline derives from a list of beat
 * times, four columns to a beat and sixteen to a bar. Both directions interpolate between
 * neighbouring beats and continue the first or last interval outside them. Beat lists that cannot
 * be interpolated are replaced by an even grid, while empty and single-beat lists map everything
 * to 0. The alignment tests cover the step before construction, in which beats are added at the
 * front so that a downbeat falls on a bar line.
 */
#include "Audio/Timeline.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Beats one second apart from 0 make the column exactly four times the seconds, which keeps the
// extreme values below easy to predict.
const Timeline fourBeats{std::vector<double>{0, 1, 2, 3}};

}  // namespace

TEST(Timeline, ColumnOfTime)
{
    struct Case { const char* meaning; std::vector<double> beats; double seconds; double column; };
    // The column is 4 * (beat index + fraction of that beat's interval). With beats 0, 0.5, 1.5,
    // second 1.0 is halfway through interval 1, so 4 * 1.5 = 6. Second 2.0 lies half of the last
    // 1.0 s interval past beat 2, so 4 * 2.5 = 10.
    const std::vector<Case> cases = {
        {"between beats", {0, 1, 2, 3}, 1.5, 6.0},
        {"on a beat", {0, 1, 2, 3}, 2.0, 8.0},
        {"after the last beat extends the last interval", {0, 1, 2, 3}, 4.0, 16.0},
        {"before the first beat extends the first interval", {0, 1, 2, 3}, -0.5, -2.0},
        {"uneven intervals use their own length", {0, 0.5, 1.5}, 1.0, 6.0},
        {"last interval differs from the first", {0, 0.5, 1.5}, 2.0, 10.0},
        {"no beats", {}, 5.0, 0.0},
        {"one beat", {2.0}, 5.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Timeline(c.beats).column(c.seconds), c.column) << c.meaning;
}

TEST(Timeline, TimeOfColumn)
{
    struct Case { const char* meaning; std::vector<double> beats; double column; double seconds; };
    const std::vector<Case> cases = {
        {"between beats", {0, 1, 2, 3}, 6.0, 1.5},
        {"before the first beat", {0, 1, 2, 3}, -4.0, -1.0},
        {"after the last beat", {0, 1, 2, 3}, 20.0, 5.0},
        {"uneven intervals", {0, 0.5, 1.5}, 6.0, 1.0},
        {"no beats", {}, 12.0, 0.0},
        {"one beat", {3.0}, 12.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Timeline(c.beats).time(c.column), c.seconds) << c.meaning;
}

TEST(Timeline, TimeAndColumnAreInverse)
{
    const Timeline timeline{std::vector<double>{-0.2, 0.31, 0.8, 1.42, 1.9, 2.5}};
    // Six beats span columns 0 to 20, so the range also covers the extended stretches on both
    // sides.
    for (double column = -6; column <= 30; column += 0.75)
        EXPECT_NEAR(timeline.column(timeline.time(column)), column, 1e-9) << column;
}

TEST(Timeline, UnusableBeatsFallBackToEvenGrid)
{
    struct Case { const char* meaning; std::vector<double> beats; };
    // Interpolation divides by the interval, so every interval has to be positive and finite. In
    // the last row both times are finite and increasing, but their difference of 3.4e308 exceeds
    // the range of a double.
    const std::vector<Case> cases = {
        {"repeated time", {0, 0, 1}},
        {"repeated time in the middle", {0, 0.5, 0.5, 1.0}},
        {"decreasing", {2, 1, 0}},
        {"not a number", {0, notANumber, 1}},
        {"infinite", {0, 1, inf}},
        {"interval overflows", {-1.7e308, 1.7e308}},
    };
    const Timeline even = Timeline::evenGrid(Timeline::fallbackBpm);
    for (const auto& c : cases) {
        const Timeline timeline(c.beats);
        EXPECT_EQ(timeline, even) << c.meaning;
        // At the fallback tempo of 120 bpm, one second holds two beats, hence 8 columns.
        EXPECT_DOUBLE_EQ(timeline.column(1.0), 8.0) << c.meaning;
        EXPECT_DOUBLE_EQ(timeline.time(8.0), 1.0) << c.meaning;
    }
}

TEST(Timeline, EvenGrid)
{
    // Two beats are enough for a whole grid because their interval is extended both ways. The
    // interval is 60 / bpm, so 1e-320 bpm overflows to infinity and is treated like no tempo.
    EXPECT_EQ(Timeline::evenGrid(60).beats(), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(Timeline::evenGrid(0).beats(), (std::vector<double>{0.0, 0.5})) << "no tempo: 120 bpm";
    EXPECT_EQ(Timeline::evenGrid(notANumber).beats(), (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(Timeline::evenGrid(1e-320).beats(), (std::vector<double>{0.0, 0.5})) << "interval overflows";
}

TEST(Timeline, AbsurdTimesAndColumnsStayDefined)
{
    // Huge or non-finite inputs come from damaged files; they must give a value (or NaN)
    // without any out-of-range integer conversion.
    EXPECT_DOUBLE_EQ(fourBeats.column(1e300), 4e300);
    EXPECT_DOUBLE_EQ(fourBeats.column(-1e300), -4e300);
    EXPECT_TRUE(std::isnan(fourBeats.column(notANumber)));
    EXPECT_EQ(fourBeats.column(inf), inf);
    EXPECT_DOUBLE_EQ(fourBeats.time(4e300), 1e300);
    EXPECT_DOUBLE_EQ(fourBeats.time(-4e300), -1e300);
    EXPECT_TRUE(std::isnan(fourBeats.time(notANumber)));
    EXPECT_EQ(fourBeats.time(inf), inf);
}

TEST(Timeline, DownbeatAlignment)
{
    struct Case { const char* meaning; std::vector<double> beats; std::vector<double> downbeats; std::vector<double> aligned; };
    // Beats are added in steps of the first interval until the list starts at or before 0 s and
    // the first downbeat has an index divisible by four. In the first row the downbeat at index 1
    // needs three more beats to reach index 4: -1.0, -0.5 and 0.0. Without a matching downbeat the
    // first beat counts as one, so 0.25 goes back four beats to -1.75.
    const std::vector<Case> cases = {
        {"downbeat at index 1, first beat after 0 s", {0.5, 1.0, 1.5, 2.0}, {1.0},
         {-1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0}},
        {"no downbeats, first beat at 0 s", {0.0, 0.5}, {}, {0.0, 0.5}},
        {"no downbeats, first beat after 0 s: fill back to a bar start", {0.25, 0.75, 1.25}, {},
         {-1.75, -1.25, -0.75, -0.25, 0.25, 0.75, 1.25}},
        {"downbeat matching no beat counts from the first beat", {0.0, 0.5, 1.0}, {0.7}, {0.0, 0.5, 1.0}},
        {"downbeat within a microsecond matches", {0.0, 0.5, 1.0, 1.5}, {1.0000005},
         {-1.0, -0.5, 0.0, 0.5, 1.0, 1.5}},
        {"only the first downbeat counts", {0.0, 0.5, 1.0, 1.5}, {0.0, 1.0}, {0.0, 0.5, 1.0, 1.5}},
        {"a single beat stays", {0.7}, {0.7}, {0.7}},
        {"no beats", {}, {1.0}, {}},
        {"beats not strictly increasing stay unchanged", {0.5, 0.5, 1.0}, {1.0}, {0.5, 0.5, 1.0}},
        {"non-finite beats stay unchanged", {notANumber, 1.0}, {}, {notANumber, 1.0}},
        {"a first beat a billion intervals after 0 s is not filled in", {1e6, 1e6 + 1e-3}, {}, {1e6, 1e6 + 1e-3}},
    };
    for (const auto& c : cases) {
        const auto aligned = Timeline::downbeatAligned(c.beats, c.downbeats);
        ASSERT_EQ(aligned.size(), c.aligned.size()) << c.meaning;
        for (size_t i = 0; i < aligned.size(); ++i) {
            // NaN compares unequal to itself, so an unchanged NaN beat needs its own check.
            if (std::isnan(c.aligned[i]))
                EXPECT_TRUE(std::isnan(aligned[i])) << c.meaning;
            else
                EXPECT_DOUBLE_EQ(aligned[i], c.aligned[i]) << c.meaning << " at " << i;
        }
    }
}

TEST(Timeline, AlignedDownbeatStartsABar)
{
    const std::vector<double> beats{3.1, 3.6, 4.1, 4.6, 5.1, 5.6};
    // The downbeat 4.6 is at index 3. Seven added beats would get from 3.1 to below 0 s, but it
    // takes nine to put the downbeat at index 12, which is column 48, or three full bars.
    const auto aligned = Timeline::downbeatAligned(beats, {4.6});
    const Timeline timeline(aligned);
    EXPECT_LE(aligned.front(), 0.0);
    const double downbeatColumn = timeline.column(4.6);
    EXPECT_NEAR(std::fmod(downbeatColumn, 16.0), 0.0, 1e-9);
}
