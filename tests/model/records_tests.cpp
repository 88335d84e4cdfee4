// Library records: stored JSON forms, reading defaults, equality, display texts, ids and paths.
#include "Model/AppError.h"
#include "Model/LibraryJson.h"
#include "Model/LibraryPaths.h"
#include "Model/UuidText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fs = std::filesystem;

namespace {

// Tests compare this text letter for letter with encoded JSON and with file names built from an
// id, so it has to stay in upper case with dashes.
const char* kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// No drumsFileName is set, and stageIndex, statusMessage and isDemo keep the type's defaults. The
// encoding test relies on the missing drumsFileName to show that an empty optional is left out.
Track sampleTrack()
{
    Track t;
    t.id = *parseUuid(kId);
    t.title = "Song";
    t.artist = "Band";
    t.colorIndex = 2;
    t.state = Track::State::ready;
    t.processingProgress = 1;
    t.bpm = 120;
    t.durationSeconds = 61.5;
    t.difficulty = 2;
    t.audioFileName = QString(kId) + ".mp3";
    return t;
}

// The record lacks a state, so the caller has to supply one. The text is spliced in right after
// 0.5 and must therefore be empty or begin with a comma.
QByteArray trackArray(const QString& members)
{
    return QStringLiteral("[{\"id\":\"%1\",\"title\":\"T\",\"artist\":\"A\",\"colorIndex\":1,"
                          "\"processingProgress\":0.5%2}]")
        .arg(kId, members)
        .toUtf8();
}

}  // namespace

TEST(TrackJson, WritesUpperCaseIdsAndLeavesOutEmptyOptionalsAndUnstoredFields)
{
    Track t = sampleTrack();
    t.bpm.reset();
    t.statusMessage = "failed";
    t.stageIndex = 3;
    t.isDemo = true;
    const QString json = QString::fromUtf8(LibraryJson::encodeTracks({t}));
    EXPECT_TRUE(json.contains(kId));
    // The bare word null catches a cleared optional that was written as a null member instead of
    // being left out. None of the sample's own texts contains it.
    for (const char* absent : {"\"bpm\"", "null", "statusMessage", "stageIndex", "isDemo", "drumsFileName"})
        EXPECT_FALSE(json.contains(absent)) << absent;
    EXPECT_TRUE(json.contains("\"state\":\"ready\""));

    auto back = LibraryJson::decodeTracks(json.toUtf8());
    ASSERT_TRUE(back);
    // The message, stage and demo flag are not stored, so they come back as empty, 1 and false,
    // while the rest must equal what was encoded.
    Track expected = t;
    expected.statusMessage.clear();
    expected.stageIndex = 1;
    expected.isDemo = false;
    EXPECT_EQ(back->front(), expected);
}

TEST(TrackJson, ReadsTable)
{
    struct Case {
        const char* meaning;
        QString members;
        bool readable;
    };
    // Optional members may be missing or null, but the state must match a known lower-case word
    // exactly. A bpm that is present has to be a whole number: "120" as text and 120.5 make the
    // record unreadable instead of reading as no bpm.
    const Case cases[] = {
        {"required keys only", R"(,"state":"queued")", true},
        {"optionals null", R"(,"state":"ready","bpm":null,"audioFileName":null,"durationSeconds":null)", true},
        {"unknown keys ignored", R"(,"state":"ready","mood":"happy","isDemo":true,"stageIndex":3)", true},
        {"state differs in case", R"(,"state":"Ready")", false},
        {"unknown state", R"(,"state":"done")", false},
        {"no state", "", false},
        {"bpm of wrong type", R"(,"state":"ready","bpm":"120")", false},
        {"fractional bpm", R"(,"state":"ready","bpm":120.5)", false},
    };
    for (const Case& c : cases) {
        auto tracks = LibraryJson::decodeTracks(trackArray(c.members));
        EXPECT_EQ(tracks.has_value(), c.readable) << c.meaning;
        if (tracks) {
            // The row with unknown keys carries isDemo true and stageIndex 3, and the reader must
            // still give false and 1.
            EXPECT_FALSE(tracks->front().isDemo) << c.meaning;
            EXPECT_EQ(tracks->front().stageIndex, 1) << c.meaning;
            EXPECT_FALSE(tracks->front().bpm) << c.meaning;
        }
    }
}

TEST(TrackJson, OneBadRecordMakesTheWholeArrayUnreadable)
{
    const QByteArray good = LibraryJson::encodeTracks({sampleTrack()});
    QByteArray twoRecords = good;
    // Dropping the closing bracket lets a second record be appended, which works because the
    // encoded text ends with that bracket. The new record is complete apart from its id, so the id
    // alone decides the outcome.
    twoRecords.chop(1);
    twoRecords += R"(,{"id":"not-a-uuid","title":"T","artist":"A","colorIndex":0,"state":"ready","processingProgress":0}])";
    EXPECT_TRUE(LibraryJson::decodeTracks(good));
    EXPECT_FALSE(LibraryJson::decodeTracks(twoRecords));
    EXPECT_FALSE(LibraryJson::decodeTracks("{}"));
    EXPECT_FALSE(LibraryJson::decodeTracks("not json"));
}

TEST(TrackJson, NonFiniteNumbersAreNeverWritten)
{
    // JSON has no notation for NaN or infinity, so the encoders must throw instead of producing
    // text.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Track t = sampleTrack();
        t.processingProgress = bad;
        EXPECT_THROW(LibraryJson::encodeTracks({t}), AppError);
        EXPECT_THROW(LibraryJson::encodeNotes({{bad, 36, 1}}), AppError);
        EXPECT_THROW(LibraryJson::encodeBeats({0.5, bad}), AppError);
    }
}

TEST(OtherJson, SetListsNotesBeatsAndEditsRoundTrip)
{
    const SetList s{*parseUuid(kId), "Friday", {QUuid::createUuid(), QUuid::createUuid()}};
    EXPECT_EQ(LibraryJson::decodeSetLists(LibraryJson::encodeSetLists({s})), std::vector<SetList>{s});
    // A missing songs key makes the list unreadable; it does not count as an empty set. One
    // malformed song id has the same effect.
    EXPECT_FALSE(LibraryJson::decodeSetLists(R"([{"id":")" + QByteArray(kId) + R"(","name":"x"}])"));
    EXPECT_FALSE(LibraryJson::decodeSetLists(R"([{"id":")" + QByteArray(kId) + R"(","name":"x","songs":["nope"]}])"));

    const std::vector<NoteEvent> notes{{0.5, 36, 0.9}, {1.25, 38, 0.4}};
    EXPECT_EQ(LibraryJson::decodeNotes(LibraryJson::encodeNotes(notes)), notes);
    EXPECT_FALSE(LibraryJson::decodeNotes(R"([{"time":1,"pitch":36}])"));

    const std::vector<double> beats{0, 0.5, 1.0};
    EXPECT_EQ(LibraryJson::decodeBeats(LibraryJson::encodeBeats(beats)), beats);

    // The last edit has an empty text, which must come back as an entry and not vanish.
    const ChartEdits edits{{"12:snare", "x"}, {"13:hihat", "o"}, {"16:crash", "big"}, {"20:kick", ""}};
    EXPECT_EQ(LibraryJson::decodeEdits(LibraryJson::encodeEdits(edits)), edits);
}

TEST(UuidTextTest, CanonicalUpperCaseOutStrictIn)
{
    EXPECT_EQ(uuidText(*parseUuid(QString(kId).toLower())), kId);
    for (const char* bad : {"", "{0F8FAD5B-D9CB-469F-A165-70867728950E}", "0F8FAD5BD9CB469FA16570867728950E",
                            "0F8FAD5B-D9CB-469F-A165-70867728950", "0F8FAD5B-D9CB-469F-A165-70867728950EE",
                            "0F8FAD5B-D9CB-469F-A165-70867728950G", " 0F8FAD5B-D9CB-469F-A165-70867728950E"})
        EXPECT_FALSE(parseUuid(bad)) << bad;
    // The all-zero id is well formed and parses to a null QUuid. Failure shows in the empty
    // optional, so isNull on the result cannot replace that check.
    EXPECT_EQ(parseUuid("00000000-0000-0000-0000-000000000000"), QUuid());
}

TEST(TrackLabels, DurationTable)
{
    // Seconds are rounded before they are split: 59.5 becomes 60 and shows 1:00, while 3599.4
    // becomes 3599 and shows 59:59. Minutes do not roll over into hours, so 3600 gives 60:00. NaN
    // and negative lengths show 0:00, but a missing length has no label at all.
    const std::pair<std::optional<double>, std::optional<QString>> cases[] = {
        {45, "0:45"}, {59.5, "1:00"}, {60, "1:00"}, {59 * 60 + 59.4, "59:59"}, {3600, "60:00"},
        {187.4, "3:07"}, {std::nullopt, std::nullopt}, {std::nan(""), "0:00"}, {-5, "0:00"},
    };
    for (const auto& [seconds, label] : cases) {
        Track t;
        t.durationSeconds = seconds;
        EXPECT_EQ(t.durationLabel(), label) << (seconds ? *seconds : -1);
    }
    Track huge;
    huge.durationSeconds = 1e300;  // hand-edited: must still label, not fail
    EXPECT_TRUE(huge.durationLabel());
}

TEST(TrackLabels, StatusAndLevelTables)
{
    struct StatusCase { Track::State state; double progress; QString message; QString label; };
    // Progress is rounded to whole percents, so 0.125 is 12.5 and shows 13%. For an unprocessed
    // track a non-empty message turns the label into the failed one, whereas the queued row
    // ignores its message.
    const StatusCase statuses[] = {
        {Track::State::queued, 0, "Queued…", "QUEUED"},
        {Track::State::processing, 0, "", "WORKING 0%"},
        {Track::State::processing, 0.125, "", "WORKING 13%"},
        {Track::State::processing, 1, "", "WORKING 100%"},
        {Track::State::ready, 1, "", "▶ READY"},
        {Track::State::unprocessed, 0, "", "CLICK TO PROCESS"},
        {Track::State::unprocessed, 0, "Couldn't download", "FAILED · RETRY"},
    };
    for (const auto& c : statuses) {
        Track t;
        t.state = c.state;
        t.processingProgress = c.progress;
        t.statusMessage = c.message;
        EXPECT_EQ(t.statusLabel(), c.label);
    }
    const std::pair<std::optional<int64_t>, std::optional<QString>> levels[] = {
        {0, "EASY"}, {1, "EASY"}, {2, "MEDIUM"}, {3, "HARD"}, {5, "HARD"}, {std::nullopt, std::nullopt}};
    for (const auto& [difficulty, label] : levels) {
        Track t;
        t.difficulty = difficulty;
        EXPECT_EQ(t.levelLabel(), label);
    }
}

TEST(TrackRecord, DemosAreStableAndEqualityCoversUnstoredFields)
{
    const auto& first = Track::demos();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].title, "Concrete Bloom");
    EXPECT_EQ(first[3].bpm, 74);
    EXPECT_TRUE(first[2].isDemo);
    // A second call must return the same ids, so the demos cannot be given fresh random ids on
    // each call.
    EXPECT_EQ(Track::demos()[1].id, first[1].id);

    Track a = sampleTrack(), b = sampleTrack();
    EXPECT_EQ(a, b);
    b.stageIndex = 4;
    EXPECT_NE(a, b);
    // NaN is unequal even to itself, so giving both tracks the same NaN progress still makes them
    // differ.
    a.processingProgress = b.processingProgress = std::nan("");
    b.stageIndex = 1;
    EXPECT_NE(a, b) << "a NaN never compares equal";
}

TEST(LibraryPathsTest, StoredNamesMustBeOneComponent)
{
    const fs::path folder = "/lib/Stems";
    // The name is judged as a whole component, not by its first characters: "..hidden" is an
    // ordinary name although it starts like "..". An absolute name matters because joining it to a
    // folder with the filesystem library would discard the folder.
    const std::pair<QString, bool> cases[] = {
        {"A-drums.wav", true}, {"../../x", false}, {"..", false}, {".", false}, {"", false},
        {"sub/file.wav", false}, {"/etc/passwd", false}, {"..hidden", true},
    };
    for (const auto& [name, usable] : cases) {
        auto file = LibraryPaths::storedFile(folder, name);
        EXPECT_EQ(file.has_value(), usable) << name.toStdString();
        if (file)
            EXPECT_EQ(file->parent_path(), folder);
    }
}

TEST(LibraryPathsTest, FollowsTheEnvironmentAtEveryUse)
{
    qputenv("RIMSHADE_SUPPORT_DIR", "/tmp/first");
    EXPECT_EQ(LibraryPaths::libraryFile(), fs::path("/tmp/first/library.json"));
    // The variable changes between two calls in one process, so a path cached at first use would
    // still point into the first folder.
    qputenv("RIMSHADE_SUPPORT_DIR", "/tmp/second");
    const QUuid id = *parseUuid(kId);
    EXPECT_EQ(LibraryPaths::beatsFile(id), fs::path("/tmp/second/Stems") / (std::string(kId) + "-beats.json"));
    EXPECT_EQ(LibraryPaths::weightsFile(), fs::path("/tmp/second/Models/htdemucs_ft_drums-4s-f16.bin"));
    // With the variable unset, the support folder is derived from HOME.
    qunsetenv("RIMSHADE_SUPPORT_DIR");
    qputenv("HOME", "/tmp/somebody");
    EXPECT_EQ(LibraryPaths::supportDir(), fs::path("/tmp/somebody/.local/share/Rimshade"));
}
