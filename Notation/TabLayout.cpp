#include "Notation/TabLayout.h"

#include <algorithm>
#include <cmath>

namespace TabLayout {
namespace {

using Lane = TabGrid::Lane;

// Vertical places relative to a system's top staff line, drawing units.
constexpr double barNumberTop = -46;
constexpr double stemFoot = 58;             // stems end here, on the primary beam's lower edge
constexpr double primaryBeamTop = 55;
constexpr double secondaryBeamTop = 49.5;
constexpr double beamThickness = 3;
constexpr double stemGapAboveMark = 3.2;    // the stem starts just below the topmost mark
constexpr double stemOffsetFromSlot = 4.7;  // stems hang on the right of the heads
constexpr double shortestBeam = 7;          // a lone note of a beat gets a stub this long
constexpr double lowestInk = stemFoot + 2;  // lowest ink below a staff's top line
constexpr double highestInk = barNumberTop - 2;

// A stem's x before the half-unit shift that puts a one-unit line on whole pixels.
double stemEdge(double slotCentre) { return std::round(slotCentre + stemOffsetFromSlot); }

// Where one hit of a column is drawn; returns the top of its mark, where the column's stem starts.
double layoutHit(const TabGrid::Hit& hit, double x, double y0, SystemDrawing& out) {
    switch (hit.lane) {
    case Lane::crash:
        if (hit.accent) {
            out.crosses.push_back({{x - 2.2, y0 - 13.8}, 4.6, 2.2});
            out.crosses.push_back({{x + 2.2, y0 - 18.2}, 4.6, 2.2});
            return y0 - 18;
        }
        out.crosses.push_back({{x, y0 - 16}, 4.8, 2.2});
        return y0 - 16;
    case Lane::ride:
        out.crosses.push_back({{x, y0 - 8}, 3.4, 1.3});
        out.rideBells.push_back({{{x - 4.5, y0 - 21}, {x + 0.5, y0 - 21}, {x + 4.5, y0 - 25}}, 1.2});
        return y0 - 8;
    case Lane::hihat:
        out.crosses.push_back({{x, y0 - 8}, 3.4, 1.3});
        if (hit.open) out.openCircles.push_back({QRectF(x - 5.4, y0 - 13.4, 10.8, 10.8), 1.1});
        return y0 - 8;
    case Lane::hiTom: out.noteHeads.emplace_back(x, y0 + 4); return y0 + 4;
    case Lane::snare: out.noteHeads.emplace_back(x, y0 + 12); return y0 + 12;
    case Lane::floorTom: out.noteHeads.emplace_back(x, y0 + 20); return y0 + 20;
    case Lane::kick: out.noteHeads.emplace_back(x, y0 + 28); return y0 + 28;
    }
    return y0;
}

struct StemmedSlot {
    int64_t slot = 0;
    double x = 0;    // slot centre
    double top = 0;  // top of the highest mark
};

// Stems of one bar, and its beams: one primary beam per beat, a second beam between adjacent 16ths.
void layoutStemsAndBeams(const std::vector<StemmedSlot>& stemmed, double y0, SystemDrawing& out) {
    for (const auto& s : stemmed) {
        const double stemX = stemEdge(s.x) + 0.5;
        out.stems.emplace_back(stemX, s.top + stemGapAboveMark, stemX, y0 + stemFoot);
    }
    for (int64_t beat = 0; beat < 4; ++beat) {
        const StemmedSlot* previous = nullptr;
        const StemmedSlot* first = nullptr;
        const StemmedSlot* last = nullptr;
        std::vector<QRectF> secondary;
        for (const auto& s : stemmed) {
            if (s.slot < 4 * beat || s.slot >= 4 * beat + 4) continue;
            if (!first) first = &s;
            if (previous && s.slot - previous->slot == 1) {
                const double left = stemEdge(previous->x);
                secondary.emplace_back(left, y0 + secondaryBeamTop, stemEdge(s.x) - left + 1, beamThickness);
            }
            previous = last = &s;
        }
        if (!first) continue;
        const double left = stemEdge(first->x);
        out.beams.emplace_back(left, y0 + primaryBeamTop, std::max(shortestBeam, stemEdge(last->x) - left + 1),
                               beamThickness);
        out.beams.insert(out.beams.end(), secondary.begin(), secondary.end());
    }
}

}  // namespace

QSizeF pageSize(int64_t systemCount, double scale) {
    return {pageWidth * scale, (double(systemCount) * systemHeight + topMargin + bottomMargin) * scale};
}

double systemTop(int64_t system) { return double(system) * systemHeight + topMargin; }

double systemTopDrawing(int64_t system) { return Drawing::topMargin + Drawing::systemHeight * double(system); }

double slotCentreDrawing(int64_t columnInSystem) {
    const int64_t bar = columnInSystem / TabGrid::columnsPerBar;
    const int64_t slot = columnInSystem % TabGrid::columnsPerBar;
    return Drawing::firstBarX + Drawing::barWidth * double(bar) + (double(slot) + 0.5) * Drawing::slotWidth;
}

std::optional<int64_t> column(double x, double y) {
    const double row = std::floor((y - topMargin + bottomMargin) / systemHeight);
    const double across = x - firstBarX;
    // Negated comparisons so that NaN falls out too.
    if (!(row >= 0) || !(across >= 0) || !(across < systemWidth)) return std::nullopt;
    // No chart is this long; stopping here also keeps the arithmetic below from overflowing.
    if (!(row < double(TabGrid::maxColumnCount / TabGrid::columnsPerSystem))) return std::nullopt;
    // x' just below the system's width can divide to exactly 2 in floating point.
    const int64_t bar = std::min<int64_t>(static_cast<int64_t>(across / barWidth), 1);
    const int64_t slot =
        std::min<int64_t>(static_cast<int64_t>((across - double(bar) * barWidth) / slotWidth), TabGrid::columnsPerBar - 1);
    return static_cast<int64_t>(row) * TabGrid::columnsPerSystem + bar * TabGrid::columnsPerBar + slot;
}

SystemDrawing layoutSystem(const TabGrid& grid, int64_t system) {
    SystemDrawing out;
    const double y0 = systemTopDrawing(system);
    const double systemEnd = Drawing::firstBarX + 2 * Drawing::barWidth;
    for (int line = 0; line < 5; ++line) {
        const double y = y0 + Drawing::staffLineGap * line;
        out.staffLines[line] = QLineF(Drawing::firstBarX, y, systemEnd, y);
    }
    for (int line = 0; line < 3; ++line) {
        const double x = Drawing::firstBarX + Drawing::barWidth * line;
        out.barLines[line] = QLineF(x, y0, x, y0 + Drawing::staffHeight);
    }

    const auto columnCount = static_cast<int64_t>(grid.columns.size());
    for (int64_t bar = 0; bar < 2; ++bar) {
        const double barStart = Drawing::firstBarX + Drawing::barWidth * double(bar);
        const int64_t barIndex = 2 * system + bar;
        out.barNumbers[bar] = {QString::number(barIndex + 1), QPointF(barStart + 4, y0 + barNumberTop)};

        std::vector<StemmedSlot> stemmed;
        for (int64_t slot = 0; slot < TabGrid::columnsPerBar; ++slot) {
            const int64_t column = barIndex * TabGrid::columnsPerBar + slot;
            if (column >= columnCount) break;
            const auto& hits = grid.columns[static_cast<std::size_t>(column)];
            if (hits.empty()) continue;
            const double x = barStart + (double(slot) + 0.5) * Drawing::slotWidth;
            double top = y0 + stemFoot;
            for (const auto& hit : hits) top = std::min(top, layoutHit(hit, x, y0, out));
            stemmed.push_back({slot, x, top});
        }
        layoutStemsAndBeams(stemmed, y0, out);
    }
    return out;
}

std::pair<int64_t, int64_t> systemsInBand(double top, double bottom, double scale, int64_t systemCount) {
    if (!(scale > 0) || systemCount <= 0) return {0, 0};
    const double unitsPerPoint = 1 / (drawingScale * scale);
    // Clamp in floating point first: a band that is not finite must not reach the casts.
    auto clampSystem = [&](double s) { return static_cast<int64_t>(std::clamp(s, 0.0, double(systemCount))); };
    const double firstDrawing = (top * unitsPerPoint - Drawing::topMargin - lowestInk) / Drawing::systemHeight;
    const double lastDrawing = (bottom * unitsPerPoint - Drawing::topMargin - highestInk) / Drawing::systemHeight;
    if (std::isnan(firstDrawing) || std::isnan(lastDrawing)) return {0, systemCount};
    const int64_t first = clampSystem(std::floor(firstDrawing));
    const int64_t last = clampSystem(std::floor(lastDrawing) + 1);
    return {first, std::max(first, last)};
}

}  // namespace TabLayout
