// The chart render test: a transcription file becomes the chart of a stretch of bars, optionally
// fixed by hand in a fixed sequence, and is saved as a PNG picture.
#include "Audio/Timeline.h"
#include "Design/Theme.h"
#include "Notation/NotationView.h"
#include "Notation/TabGrid.h"
#include "Notation/TabLayout.h"
#include "SelfTest/SelfTests.h"
#include "SelfTest/SelfTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "Audio/SaveFile.h"

#include <QSaveFile>

#include <cmath>
#include <optional>

namespace SelfTest {
namespace {

struct Dump {
    std::vector<double> beats;
    int bpm = 0;
    std::vector<NoteEvent> notes;
};

// A JSON number that is a whole number within `limit`; doubles with a fraction do not decode.
std::optional<int64_t> wholeNumber(const QJsonValue& value, double limit)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > limit)
        return std::nullopt;
    return int64_t(number);
}

// Every member required and of its type; other members ignored.
std::optional<Dump> readDump(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue beats = object.value("beats"), bpm = object.value("bpm"), notes = object.value("notes");
    const auto tempo = wholeNumber(bpm, 2147483647.0);
    if (!beats.isArray() || !notes.isArray() || !tempo)
        return std::nullopt;
    Dump dump;
    dump.bpm = int(*tempo);
    for (const QJsonValue& beat : beats.toArray()) {
        if (!beat.isDouble())
            return std::nullopt;
        dump.beats.push_back(beat.toDouble());
    }
    for (const QJsonValue& value : notes.toArray()) {
        const QJsonObject note = value.toObject();
        const auto pitch = wholeNumber(note.value("pitch"), 9.0e15);
        if (!value.isObject() || !note.value("time").isDouble() || !note.value("velocity").isDouble() || !pitch)
            return std::nullopt;
        dump.notes.push_back({note.value("time").toDouble(), *pitch, note.value("velocity").toDouble()});
    }
    return dump;
}

// One hand fix and the check on the rebuilt chart; a failed check names its step.
struct EditStep {
    std::optional<TabGrid::Mark> mark;
    int64_t column;
    std::function<bool(const TabGrid&)> holds;
};

bool hasHit(const TabGrid& grid, int64_t column, TabGrid::Lane lane)
{
    for (const TabGrid::Hit& hit : grid.columns.at(size_t(column)))
        if (hit.lane == lane)
            return true;
    return false;
}

bool hasExactly(const TabGrid& grid, int64_t column, const TabGrid::Hit& wanted)
{
    for (const TabGrid::Hit& hit : grid.columns.at(size_t(column)))
        if (hit == wanted)
            return true;
    return false;
}

std::optional<int> runEditChecks(TabGrid& grid, const std::vector<NoteEvent>& notes, int bpm, const Timeline& timeline)
{
    using Lane = TabGrid::Lane;
    using Mark = TabGrid::Mark;
    // The point five and a half slots right of the left margin, one system height below the first
    // system's top line: row 1, bar 0, slot 5.
    const double x = 62.1 + 5.5 * 35.775;
    const double y = 56.7 + 178.2;
    const std::vector<EditStep> steps{
        {Mark::ride, 0, [](const TabGrid& g) { return hasHit(g, 0, Lane::ride) && !hasHit(g, 0, Lane::crash); }},
        {Mark::bigCrash, 0,
         [](const TabGrid& g) { return hasExactly(g, 0, {Lane::crash, true, false}) && !hasHit(g, 0, Lane::ride); }},
        {Mark::snare, 1, [](const TabGrid& g) { return hasHit(g, 1, Lane::snare); }},
        {Mark::snare, 1, [](const TabGrid& g) { return !hasHit(g, 1, Lane::snare); }},
        {std::nullopt, 0, [x, y](const TabGrid&) { return TabLayout::column(x, y) == std::optional<int64_t>(37); }},
        {Mark::crash, 18, [](const TabGrid&) { return true; }},
    };
    TabGrid::Edits edits;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].mark) {
            grid.toggle(*steps[i].mark, steps[i].column, edits);
            grid = TabGrid::build(notes, bpm, timeline, edits);
        }
        if (!steps[i].holds(grid))
            return int(i + 1);
    }
    return std::nullopt;
}

}  // namespace

Outcome chartRenderTest(const QString& transcriptionFile, const QProcessEnvironment& environment)
{
    const std::optional<Dump> dump = readDump(transcriptionFile);
    if (!dump)
        return {{"SELFTEST_FAIL read"}, 1};

    const auto fromReading = readBar(environment, QStringLiteral("RIMSHADE_SELFTEST_FROM"));
    const auto toReading = readBar(environment, QStringLiteral("RIMSHADE_SELFTEST_TO"));
    if (std::holds_alternative<Refused>(fromReading) || std::holds_alternative<Refused>(toReading))
        return {{"SELFTEST_FAIL bars"}, 1};
    const int64_t from = std::holds_alternative<int64_t>(fromReading) ? std::get<int64_t>(fromReading) : 0;
    const int64_t to = std::holds_alternative<int64_t>(toReading) ? std::get<int64_t>(toReading) : 8;

    const Timeline song(dump->beats);
    const double t0 = song.time(double(from * 16));
    const double t1 = song.time(double(to * 16));
    // The window opens and closes 50 ms early, so a hit played a touch ahead of bar `from` is
    // kept; kept notes are measured from t0 itself.
    std::vector<NoteEvent> notes;
    for (const NoteEvent& note : dump->notes)
        if (note.time >= t0 - 0.05 && note.time < t1 - 0.05)
            notes.push_back({note.time - t0, note.pitch, note.velocity});
    std::vector<double> beats;
    for (double beat : dump->beats)
        if (beat - t0 >= -0.01)
            beats.push_back(beat - t0);
    const Timeline timeline(beats);
    TabGrid grid = TabGrid::build(notes, dump->bpm, timeline, {});

    Outcome outcome;
    if (environment.contains(QStringLiteral("RIMSHADE_SELFTEST_EDIT"))) {
        if (const auto failedStep = runEditChecks(grid, notes, dump->bpm, timeline))
            return {{"SELFTEST_FAIL edit step " + std::to_string(*failedStep)}, 1};
        outcome.lines.push_back("SELFTEST_EDIT_OK");
    }

    const QImage image = NotationView::render(grid, 1.0, 2.0, Theme::paper());
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {{"SELFTEST_FAIL render"}, 1};
    const std::filesystem::path target = outputFolder(environment) / "selftest-chart.png";
    QSaveFile file(QString::fromStdString(target.string()));
    // A picture that never reaches the disk is a failed render, not a success.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !commitWhole(file))
        return {{"SELFTEST_FAIL render"}, 1};
    outcome.lines.push_back("SELFTEST_OK chart → " + target.string());
    return outcome;
}

}  // namespace SelfTest
