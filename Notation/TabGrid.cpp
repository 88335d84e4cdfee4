/*
 * Turns transcribed notes and hand edits into the columns of hits that make up a chart. `build`
 * places drum notes directly in lane slots, gathers the cymbals for `classifyCymbals` to sort into
 * ride and crash, and lays the edits over both, so an edit beats a note. `toggle` goes the other
 * way: it compares a click with the built columns and writes keys and values that the next `build`
 * reads back. The grid it is called on must therefore match the edits it is given.
 */
#include "Notation/TabGrid.h"

#include <QList>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <cmath>
#include <unordered_map>

namespace {

using Lane = TabGrid::Lane;
using Hit = TabGrid::Hit;
using CymbalKind = TabGrid::CymbalKind;

constexpr std::size_t laneCount = TabGrid::allLanes.size();

// Columns closer than this (in 16ths, unrounded) count as a run of cymbal hits: ride playing.
constexpr double closeCymbalColumns = 3.2;
// A bar-start cymbal inside a run is a big crash only when this much louder than its neighbours.
constexpr double bigCrashVelocityMargin = 0.12;
// Neighbours on each side whose loudness the classifier compares against.
constexpr std::size_t cymbalNeighbourReach = 4;

// The hits of one column while building, one slot per lane.
using LaneSlots = std::array<std::optional<Hit>, laneCount>;

// The enum's value is the slot number, so walking the slots of a column gives its hits in staff
// order.
std::size_t index(Lane lane) { return static_cast<std::size_t>(lane); }

// A fractional column rounded like the chart does, clamped into the chart's range; only for
// columns already known to be finite (the classifier's input).
int64_t clampedChartColumn(double column) {
    if (!(column > 0)) return 0;  // NaN too
    // The limit is applied before the cast, since converting a double too large for an int64_t is
    // undefined: 1e300 becomes 262143.
    return static_cast<int64_t>(std::min(std::round(column), double(TabGrid::maxColumnCount - 1)));
}

// A decimal integer with an optional sign, nothing else around it.
std::optional<int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // `from_chars` takes a minus sign itself, so without this check "+-5" would read as -5. It
    // also means the value below is never negative and can be negated without overflow.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;  // overflow too
    return negative ? -value : value;
}

}  // namespace

bool TabGrid::isCymbalPitch(int64_t pitch) {
    return std::find(cymbalPitches.begin(), cymbalPitches.end(), pitch) != cymbalPitches.end();
}

// `build` must test `isCymbalPitch` first: a cymbal pitch such as 49 would fall through to snare
// here. Pitch 53 is not in that list, so it becomes a ride hit without going through the
// classifier.
TabGrid::Hit TabGrid::hitForPitch(int64_t pitch) {
    switch (pitch) {
    case 36: return {Lane::kick};
    case 37: case 38: case 39: case 40: return {Lane::snare};
    case 41: case 43: case 45: return {Lane::floorTom};
    case 42: case 44: return {Lane::hihat};
    case 46: return {Lane::hihat, false, true};
    case 47: case 48: case 50: return {Lane::hiTom};
    case 53: return {Lane::ride};
    default: return {Lane::snare};
    }
}

// These names are part of the stored edit keys. Renaming one would leave existing edits for that
// lane unreadable, and `build` skips such keys.
QString TabGrid::laneName(Lane lane) {
    switch (lane) {
    case Lane::crash: return QStringLiteral("crash");
    case Lane::ride: return QStringLiteral("ride");
    case Lane::hihat: return QStringLiteral("hihat");
    case Lane::hiTom: return QStringLiteral("hiTom");
    case Lane::snare: return QStringLiteral("snare");
    case Lane::floorTom: return QStringLiteral("floorTom");
    case Lane::kick: return QStringLiteral("kick");
    }
    return QStringLiteral("snare");
}

std::optional<TabGrid::Lane> TabGrid::laneNamed(QStringView name) {
    for (Lane lane : allLanes)
        if (laneName(lane) == name) return lane;
    return std::nullopt;
}

QString TabGrid::markLabel(Mark mark) {
    switch (mark) {
    case Mark::kick: return QStringLiteral("KICK");
    case Mark::snare: return QStringLiteral("SNARE");
    case Mark::hiTom: return QStringLiteral("HI TOM");
    case Mark::floorTom: return QStringLiteral("FLOOR TOM");
    case Mark::hihat: return QStringLiteral("HI-HAT");
    case Mark::openHat: return QStringLiteral("OPEN HAT");
    case Mark::ride: return QStringLiteral("RIDE");
    case Mark::crash: return QStringLiteral("CRASH");
    case Mark::bigCrash: return QStringLiteral("BIG CRASH");
    }
    return QStringLiteral("KICK");
}

// Must agree with how `build` reads the value from `markEditValue`; otherwise `toggle` would not
// recognise a mark it had placed and could not remove it. Closed and open hat share a lane, as do
// crash and big crash, so placing one overwrites the other's edit.
TabGrid::Hit TabGrid::markHit(Mark mark) {
    switch (mark) {
    case Mark::kick: return {Lane::kick};
    case Mark::snare: return {Lane::snare};
    case Mark::hiTom: return {Lane::hiTom};
    case Mark::floorTom: return {Lane::floorTom};
    case Mark::hihat: return {Lane::hihat};
    case Mark::openHat: return {Lane::hihat, false, true};
    case Mark::ride: return {Lane::ride};
    case Mark::crash: return {Lane::crash};
    case Mark::bigCrash: return {Lane::crash, true, false};
    }
    return {Lane::kick};
}

// Never empty, because an empty value means the hit is removed.
QString TabGrid::markEditValue(Mark mark) {
    switch (mark) {
    case Mark::openHat: return QStringLiteral("o");
    case Mark::bigCrash: return QStringLiteral("big");
    default: return QStringLiteral("x");
    }
}

QString TabGrid::editKey(int64_t column, Lane lane) {
    return QString::number(column) + u':' + laneName(lane);
}

std::optional<TabGrid::EditKey> TabGrid::parseEditKey(QStringView key) {
    const auto pieces = key.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2) return std::nullopt;
    const auto column = parseDecimal(pieces[0].toString().toStdString());
    // The range check protects the grid's size and its subscripts in `build`. "-5:kick" is refused
    // here, while "+5:kick" passes as column 5.
    if (!column || *column < 0 || *column >= maxColumnCount) return std::nullopt;
    const auto lane = laneNamed(pieces[1]);
    if (!lane) return std::nullopt;
    return EditKey{*column, *lane};
}

std::optional<int64_t> TabGrid::chartColumn(double fractionalColumn) {
    if (!std::isfinite(fractionalColumn)) return std::nullopt;
    const double rounded = std::round(fractionalColumn);
    // Tested after rounding: -16.4 becomes -16 and is raised to column 0, whereas -16.5 becomes
    // -17 and is dropped.
    if (rounded < -double(columnsPerBar) || rounded >= double(maxColumnCount)) return std::nullopt;
    return static_cast<int64_t>(std::max(rounded, 0.0));
}

// Spacing is decided first: a cymbal with a close one before or after it is ride, a lone one is
// crash. A bar start becomes a big crash unless it continues a run, and then its loudness decides.
std::vector<TabGrid::ClassifiedCymbal> TabGrid::classifyCymbals(const std::vector<CymbalHit>& cymbals) {
    std::vector<ClassifiedCymbal> result;
    result.reserve(cymbals.size());
    const std::size_t n = cymbals.size();
    std::vector<double> neighbourVelocities;
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t column = clampedChartColumn(cymbals[i].column);
        // Relies on the sorted order, since a negative distance would count as close. Hits 2
        // columns apart form a run, hits 4 apart do not.
        const bool prevClose = i > 0 && cymbals[i].column - cymbals[i - 1].column <= closeCymbalColumns;
        const bool nextClose = i + 1 < n && cymbals[i + 1].column - cymbals[i].column <= closeCymbalColumns;
        // Uses the rounded column, so a cymbal at 15.6 counts as the start of the bar at 16, and
        // one shortly before the first beat as the start of column 0.
        const bool barStart = column % columnsPerBar == 0;

        neighbourVelocities.clear();
        // The indices are unsigned, so subtracting without this test would wrap for the first four
        // cymbals.
        const std::size_t first = i >= cymbalNeighbourReach ? i - cymbalNeighbourReach : 0;
        const std::size_t last = std::min(n - 1, i + cymbalNeighbourReach);
        for (std::size_t j = first; j <= last; ++j)
            // A velocity that is not a number would break the sort's ordering; it counts as silence.
            if (j != i) neighbourVelocities.push_back(std::isnan(cymbals[j].velocity) ? 0.0 : cymbals[j].velocity);
        std::sort(neighbourVelocities.begin(), neighbourVelocities.end());

        CymbalKind kind;
        if (barStart && !neighbourVelocities.empty()) {
            // With an even count this is the upper of the two middle values: 0.5, 0.6, 0.7, 0.8
            // give 0.7. In a run, a velocity of 0.85 then exceeds 0.82 and is a big crash, while
            // 0.8 stays ride. A velocity that is not a number fails the comparison and is ride.
            const double median = neighbourVelocities[neighbourVelocities.size() / 2];
            if (prevClose)
                kind = cymbals[i].velocity > median + bigCrashVelocityMargin ? CymbalKind::bigCrash : CymbalKind::ride;
            else
                kind = CymbalKind::bigCrash;
        } else if (prevClose) {
            kind = CymbalKind::ride;
        } else if (nextClose) {
            kind = barStart ? CymbalKind::bigCrash : CymbalKind::ride;
        } else {
            // A bar start gets here only when it is the sole cymbal, with no neighbours to
            // compare.
            kind = barStart ? CymbalKind::bigCrash : CymbalKind::crash;
        }
        result.push_back({column, kind});
    }
    return result;
}

TabGrid TabGrid::build(const std::vector<NoteEvent>& notes, int bpm, const Timeline& timeline, const Edits& edits) {
    std::unordered_map<int64_t, LaneSlots> touched;
    int64_t maxColumn = 0;

    // A plain hit never replaces one already in its lane; an accented or open one does.
    auto add = [&](Hit hit, int64_t column) {
        auto& slot = touched[column][index(hit.lane)];
        if (!slot || hit.accent || hit.open) slot = hit;
        // Every write to `touched` must keep this up to date, because it sets how many columns the
        // finished grid has.
        maxColumn = std::max(maxColumn, column);
    };

    std::vector<CymbalHit> cymbals;
    for (const NoteEvent& note : notes) {
        const double fractional = timeline.column(note.time);
        const auto column = chartColumn(fractional);
        if (!column) continue;  // not finite, more than a bar before the first beat, or past any song
        if (isCymbalPitch(note.pitch))
            cymbals.push_back({fractional, note.velocity});  // unrounded: spacing decides the kind
        else
            add(hitForPitch(note.pitch), *column);
    }
    // `chartColumn` has already dropped columns that are not finite, which the comparison could
    // not order. Cymbals at equal columns keep the order of the notes.
    std::stable_sort(cymbals.begin(), cymbals.end(),
                     [](const CymbalHit& a, const CymbalHit& b) { return a.column < b.column; });
    for (const auto& [column, kind] : classifyCymbals(cymbals)) {
        const Lane lane = kind == CymbalKind::ride ? Lane::ride : Lane::crash;
        // Two cymbals can round to one column, as 7.6 and 8.3 both do to 8. Ride and crash then
        // both stay, being different lanes, and a big crash replaces a plain one.
        add({lane, kind == CymbalKind::bigCrash, false}, column);
    }

    // Keys spelled the canonical way (as `toggle` writes them) are applied last, so they win over
    // a hand-typed "05:kick" or "::5:kick" for the same column and lane.
    auto applyEdits = [&](bool canonicalPass) {
        for (const auto& [key, value] : edits) {
            const auto parsed = parseEditKey(key);
            if (!parsed) continue;
            // "05:kick" parses to column 5 and would be written "5:kick", so it belongs to the
            // first pass.
            if ((editKey(parsed->column, parsed->lane) == key) != canonicalPass) continue;
            if (!value.isEmpty()) {
                // Unlike `add`, an edit replaces the slot outright, so "x" turns a big crash into
                // a plain one. Any other non-empty text also counts as a plain hit.
                touched[parsed->column][index(parsed->lane)] = Hit{parsed->lane, value == u"big", value == u"o"};
                maxColumn = std::max(maxColumn, parsed->column);
            } else if (auto found = touched.find(parsed->column); found != touched.end()) {
                found->second[index(parsed->lane)].reset();
            }
        }
    };
    applyEdits(false);
    applyEdits(true);

    TabGrid grid;
    // Rounds up to whole systems, with one as the least. A last column of 0 gives 32 columns; a
    // last column of 32 needs 33, and (33 + 31) / 32 × 32 = 64.
    const int64_t count = (std::max<int64_t>(maxColumn + 1, columnsPerSystem) + columnsPerSystem - 1) /
                          columnsPerSystem * columnsPerSystem;
    grid.columns.resize(static_cast<std::size_t>(count));
    grid.systemCount = count / columnsPerSystem;
    // The map's order does not matter, since each column is filled from its own entry, and
    // `maxColumn` guarantees that the subscript is in range.
    for (const auto& [column, lanes] : touched) {
        auto& hits = grid.columns[static_cast<std::size_t>(column)];
        for (const auto& slot : lanes)
            if (slot) hits.push_back(*slot);
    }
    grid.bpm = bpm;
    grid.timeline = timeline;
    return grid;
}

void TabGrid::toggle(Mark mark, int64_t column, Edits& edits) const {
    if (column < 0 || column >= static_cast<int64_t>(columns.size())) return;
    const auto& hits = columns[static_cast<std::size_t>(column)];
    const Hit hit = markHit(mark);
    const QString key = editKey(column, hit.lane);
    // Lane, accent and open flag must all match, so clicking open hat on a closed one changes it
    // instead of removing it.
    if (std::find(hits.begin(), hits.end(), hit) != hits.end()) {
        // An empty value is stored rather than the key erased: without the key, a hit that came
        // from a note would return at the next `build`.
        edits[key] = QString();
        return;
    }
    edits[key] = markEditValue(mark);

    // A cymbal stroke replaces the cymbal the column had: crash and ride, ride and hi-hat
    // never sound together from one hand.
    std::vector<Lane> excluded;
    switch (hit.lane) {
    case Lane::crash: excluded = {Lane::ride}; break;
    // The pairs are not all-embracing: a crash and a hi-hat may share a column, so neither clears
    // the other.
    case Lane::ride: excluded = {Lane::hihat, Lane::crash}; break;
    case Lane::hihat: excluded = {Lane::ride}; break;
    default: break;
    }
    for (Lane lane : excluded) {
        const bool present = std::any_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.lane == lane; });
        // Only lanes that hold a hit get a removal, which keeps needless entries out of the edits.
        if (present) edits[editKey(column, lane)] = QString();
    }
}
