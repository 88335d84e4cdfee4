// The self-test mode's decisions: which test runs, how its numbers are read or refused, the
// excerpt window, and the texts it prints and writes.
#include "SelfTest/SelfTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <initializer_list>
#include <utility>

namespace {

using namespace SelfTest;

// Builds an environment from nothing but the given pairs, so variables set in the shell that runs
// the tests can't sway a case. An empty value still leaves the name present, which the presence
// cases rely on.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<const char*, const char*>> variables)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    return environment;
}

const char* const someId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Cases with several variables pin the precedence: set list before audio, folder before render,
// render and queue before transcribe. A delete value that is no canonical id counts as unset, so
// the next match decides, or Mode::none if there is none.
TEST(SelfTestDispatch, FirstPresentVariableWins)
{
    struct Case {
        const char* meaning;
        QProcessEnvironment environment;
        Mode expected;
    } cases[] = {
        {"nothing set: normal start", environmentOf({}), Mode::none},
        {"presence counts, even empty", environmentOf({{"RIMSHADE_SELFTEST_SETLIST", ""}}), Mode::setlist},
        {"queue before transcribe",
         environmentOf({{"RIMSHADE_SELFTEST_TRANSCRIBE", "a.wav"}, {"RIMSHADE_SELFTEST_QUEUE", "1"}}), Mode::queue},
        {"a valid id deletes", environmentOf({{"RIMSHADE_SELFTEST_DELETE", someId}}), Mode::deleteTrack},
        {"lower-case id deletes too",
         environmentOf({{"RIMSHADE_SELFTEST_DELETE", "0f8fad5b-d9cb-469f-a165-70867728950e"}}), Mode::deleteTrack},
        {"a non-id delete value is passed over",
         environmentOf({{"RIMSHADE_SELFTEST_DELETE", "nope"}, {"RIMSHADE_SELFTEST_QUEUE", ""}}), Mode::queue},
        {"the nil id is well formed",
         environmentOf({{"RIMSHADE_SELFTEST_DELETE", "00000000-0000-0000-0000-000000000000"}}), Mode::deleteTrack},
        {"braced id is not canonical",
         environmentOf({{"RIMSHADE_SELFTEST_DELETE", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}}), Mode::none},
        {"set list beats everything",
         environmentOf({{"RIMSHADE_SELFTEST_AUDIO", "a"}, {"RIMSHADE_SELFTEST_MODEL", "m"},
                        {"RIMSHADE_SELFTEST_SETLIST", ""}}),
         Mode::setlist},
        {"folder before render",
         environmentOf({{"RIMSHADE_SELFTEST_RENDER", "t.json"}, {"RIMSHADE_SELFTEST_FOLDER", "/x"}}), Mode::folder},
        {"render before transcribe",
         environmentOf({{"RIMSHADE_SELFTEST_TRANSCRIBE", "a"}, {"RIMSHADE_SELFTEST_RENDER", "t"}}), Mode::render},
        {"separation needs its weights",
         environmentOf({{"RIMSHADE_SELFTEST_AUDIO", "a.wav"}}), Mode::none},
        {"separation with weights",
         environmentOf({{"RIMSHADE_SELFTEST_AUDIO", "a.wav"}, {"RIMSHADE_SELFTEST_MODEL", "w.bin"}}), Mode::audio},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseMode(c.environment), c.expected) << c.meaning;
}

// The kind column is the index() of the variant that readSeconds returns. Text that isn't wholly a
// number reads like an absent variable; a number outside 0 to 86400, both ends included, is
// refused. inf and nan parse as numbers, so they land among the refused.
TEST(SelfTestNumbers, SecondsAreReadOrRefused)
{
    struct Case {
        const char* value;  // nullptr: absent
        int kind;           // 0 not a number, 1 value, 2 refused
        double seconds;
    } cases[] = {
        {nullptr, 0, 0}, {"ten", 0, 0}, {"", 0, 0}, {"10x", 0, 0},
        {"10", 1, 10}, {"0", 1, 0}, {"2.5", 1, 2.5}, {"86400", 1, 86400},
        {"-1", 2, 0}, {"inf", 2, 0}, {"nan", 2, 0}, {"1e300", 2, 0}, {"86400.5", 2, 0},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        if (c.value)
            environment.insert("RIMSHADE_SELFTEST_SECONDS", c.value);
        const auto reading = readSeconds(environment);
        // Has to stop the test on a mismatch: std::get below would throw if the variant held
        // another alternative.
        ASSERT_EQ(int(reading.index()), c.kind) << (c.value ? c.value : "(absent)");
        if (c.kind == 1)
            EXPECT_EQ(std::get<double>(reading), c.seconds);
    }
}

// Bars must be whole, so 4.5 and 1e3 count as no number here. The range is 0 to 1'000'000, both
// ends included. The long run of nines doesn't fit an int64_t and must still come out as refused,
// so overflow has to be told apart from text that is no number.
TEST(SelfTestNumbers, BarsAreReadOrRefused)
{
    struct Case {
        const char* value;
        int kind;
        int64_t bar;
    } cases[] = {
        {nullptr, 0, 0}, {"", 0, 0}, {"four", 0, 0}, {"4.5", 0, 0}, {"1e3", 0, 0},
        {"4", 1, 4}, {"0", 1, 0}, {"+6", 1, 6}, {"1000000", 1, 1'000'000},
        {"-1", 2, 0}, {"1000001", 2, 0}, {"99999999999999999999999", 2, 0},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        if (c.value)
            environment.insert("RIMSHADE_SELFTEST_FROM", c.value);
        const auto reading = readBar(environment, "RIMSHADE_SELFTEST_FROM");
        ASSERT_EQ(int(reading.index()), c.kind) << (c.value ? c.value : "(absent)");
        if (c.kind == 1)
            EXPECT_EQ(std::get<int64_t>(reading), c.bar);
    }
}

// The length is the seconds in whole frames, capped at the song; the start is 30 s in, or earlier
// if the window would run past the end. A 35 s song with a 10 s window starts at 35 - 10 = 25 s; a
// 6 s song cuts the length to 6 s and starts at 0.
TEST(SelfTestExcerpt, WindowStartsThirtySecondsInWhenTheSongAllows)
{
    // excerptWindow is given no rate, so the expected frames hold only at 44'100: 30 s is
    // 1'323'000 frames, and 0.00003 s is 1.323 frames, cut to 1.
    constexpr int64_t rate = 44'100;
    struct Case {
        const char* meaning;
        int64_t totalFrames;
        double seconds;
        FrameWindow expected;
    } cases[] = {
        {"three-minute song: 30 s to 40 s", 180 * rate, 10, {1'323'000, 441'000}},
        {"35-second song: the last 10 s", 35 * rate, 10, {25 * rate, 10 * rate}},
        {"6-second song: the whole song", 6 * rate, 10, {0, 6 * rate}},
        {"exactly covering the song", 10 * rate, 10, {0, 10 * rate}},
        {"fractional seconds truncate", 100 * rate, 0.00003, {1'323'000, 1}},
        {"zero seconds", 100 * rate, 0, {1'323'000, 0}},
        {"a day of seconds on a short song", 5 * rate, 86'400, {0, 5 * rate}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(excerptWindow(c.totalFrames, c.seconds), c.expected) << c.meaning;
}

TEST(SelfTestTexts, ProgressHistogramAndTranscriptionFile)
{
    // The percentage is cut, not rounded, so 0.999 prints as 99 and 100 needs the full 1.0. An
    // empty text still leaves the space after the percent sign.
    EXPECT_EQ(progressLine(0.999, "segment 3/4"), "progress 99% segment 3/4\n");
    EXPECT_EQ(progressLine(1.0, ""), "progress 100% \n");
    EXPECT_EQ(progressLine(0.0, "loading"), "progress 0% loading\n");

    EXPECT_EQ(pitchHistogram({}), "");
    // The middle value of each note is its pitch. Output goes by rising pitch, not by first
    // appearance: 42 comes first in the list but last in the text, counted twice.
    EXPECT_EQ(pitchHistogram({{0.5, 42, 0.4}, {0.1, 36, 1}, {0.7, 42, 0.2}, {0.9, 38, 0.6}}), "36:1 38:1 42:2");

    const QByteArray json = transcriptionJson(120, {0.5, 1.0}, {{0.25, 36, 0.75}});
    EXPECT_FALSE(json.contains(' ')) << "compact: no added white space";
    EXPECT_FALSE(json.contains('\n'));
    const QJsonObject file = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(file.value("bpm").toInteger(), 120);
    EXPECT_EQ(file.value("beats").toArray().size(), 2);
    const QJsonObject note = file.value("notes").toArray().at(0).toObject();
    EXPECT_EQ(note.value("time").toDouble(), 0.25);
    EXPECT_EQ(note.value("pitch").toInteger(), 36);
    EXPECT_EQ(note.value("velocity").toDouble(), 0.75);
}

// The temporary folder differs between machines, so the fallback is only checked to be non-empty.
TEST(SelfTestTexts, OutputFolderFallsBackToTheTemporaryFolder)
{
    EXPECT_EQ(outputFolder(environmentOf({{"RIMSHADE_SELFTEST_OUT", "/some/where"}})), "/some/where");
    EXPECT_FALSE(outputFolder(environmentOf({})).empty());
}

}  // namespace
