/*
 * Turns environment variables into choices and limits for the self-tests, and their results into
 * text. chooseMode decides which test runs; that test then reads its numbers through readSeconds
 * or readBar, which report a missing or refused value in their return type instead of throwing.
 * excerptWindow relies on the bound readSeconds has already applied. No results are kept between
 * calls.
 */
#include "SelfTest/SelfTestSupport.h"

#include "Model/UuidText.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace SelfTest {

// Uses the same parser as deleteTest, so a value that selects that test also gives it an id rather
// than its null fallback.
bool isCanonicalUuid(const QString& text) { return parseUuid(text).has_value(); }

Mode chooseMode(const QProcessEnvironment& environment)
{
    // Presence alone counts: a variable set to 0 or to nothing still selects its test.
    auto has = [&](const char* name) { return environment.contains(QString::fromLatin1(name)); };
    if (has("RIMSHADE_SELFTEST_SETLIST"))
        return Mode::setlist;
    if (has("RIMSHADE_SELFTEST_DELETE") && isCanonicalUuid(environment.value("RIMSHADE_SELFTEST_DELETE")))
        return Mode::deleteTrack;
    if (has("RIMSHADE_SELFTEST_QUEUE"))
        return Mode::queue;
    if (has("RIMSHADE_SELFTEST_FOLDER"))
        return Mode::folder;
    if (has("RIMSHADE_SELFTEST_RENDER"))
        return Mode::render;
    if (has("RIMSHADE_SELFTEST_TRANSCRIBE"))
        return Mode::transcribe;
    if (has("RIMSHADE_SELFTEST_AUDIO") && has("RIMSHADE_SELFTEST_MODEL"))
        return Mode::audio;
    return Mode::none;
}

Reading<double> readSeconds(const QProcessEnvironment& environment)
{
    if (!environment.contains(QStringLiteral("RIMSHADE_SELFTEST_SECONDS")))
        return NotANumber{};
    bool ok = false;
    // The whole value must parse; "inf" and "nan" parse too and are refused below.
    const double seconds = environment.value(QStringLiteral("RIMSHADE_SELFTEST_SECONDS")).toDouble(&ok);
    if (!ok)
        return NotANumber{};
    // The finite check is needed for NaN, which would pass both comparisons.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > maxExcerptSeconds)
        return Refused{};
    return seconds;
}

Reading<int64_t> readBar(const QProcessEnvironment& environment, const QString& name)
{
    const QString text = environment.value(name);
    if (text.isEmpty())
        return NotANumber{};
    bool ok = false;
    const qlonglong bar = text.toLongLong(&ok, 10);
    if (!ok) {
        // Digits that overflow a 64-bit integer are a number all the same, just far too large.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        // 99999999999999999999 fails to parse but matches, so it is refused; "12a" matches neither
        // way and means the default.
        return integer.match(text).hasMatch() ? Reading<int64_t>(Refused{}) : Reading<int64_t>(NotANumber{});
    }
    if (bar < 0 || bar > maxBar)
        return Refused{};
    return int64_t(bar);
}

FrameWindow excerptWindow(int64_t totalFrames, double seconds)
{
    constexpr int64_t sampleRate = 44'100;
    constexpr int64_t thirtySeconds = 30 * sampleRate;
    const auto wanted = int64_t(seconds * double(sampleRate));  // truncated toward zero
    const int64_t count = std::min(totalFrames, wanted);
    // For 10 s (441,000 frames), a 200 s song starts at the 30 s cap, frame 1,323,000; a 35 s song
    // starts at 1,543,500 - 441,000 = 1,102,500, which is 25 s in; a 5 s song starts at 0 and is
    // used whole.
    const int64_t start = std::min(std::max<int64_t>(totalFrames - count, 0), thirtySeconds);
    return {start, count};
}

std::string progressLine(double fraction, const std::string& stage)
{
    const double percent = fraction * 100.0;
    // Converting a non-finite double to an integer is undefined, so such a fraction prints as 0.
    const long long whole = std::isfinite(percent) ? (long long)std::trunc(percent) : 0;
    return "progress " + std::to_string(whole) + "% " + stage + "\n";
}

std::string pitchHistogram(const std::vector<NoteEvent>& notes)
{
    std::map<int64_t, int64_t> counts;
    for (const NoteEvent& note : notes)
        ++counts[note.pitch];
    std::string text;
    for (const auto& [pitch, count] : counts) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(pitch) + ':' + std::to_string(count);
    }
    return text;
}

QByteArray transcriptionJson(int64_t bpm, const std::vector<double>& beats, const std::vector<NoteEvent>& notes)
{
    QJsonArray beatArray;
    for (double beat : beats)
        beatArray.append(beat);
    QJsonArray noteArray;
    // These key names and number types are what the chart test's readDump requires, so its reader
    // must change along with them.
    for (const NoteEvent& note : notes)
        noteArray.append(QJsonObject{{"time", note.time}, {"pitch", qint64(note.pitch)}, {"velocity", note.velocity}});
    const QJsonObject file{{"bpm", qint64(bpm)}, {"beats", beatArray}, {"notes", noteArray}};
    return QJsonDocument(file).toJson(QJsonDocument::Compact);
}

std::filesystem::path outputFolder(const QProcessEnvironment& environment)
{
    // A variable that is present but empty gives an empty path, so files land in the working
    // directory.
    if (environment.contains(QStringLiteral("RIMSHADE_SELFTEST_OUT")))
        return environment.value(QStringLiteral("RIMSHADE_SELFTEST_OUT")).toStdString();
    return QDir::tempPath().toStdString();
}

}  // namespace SelfTest
