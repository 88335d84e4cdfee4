/*
 * Turns the playing position into six lit flags and fades each pad towards its flag. Signals from
 * the engine and the screen lead to refresh, which computes the flags afresh and starts a fade
 * only for pads that changed. The running fades write the glow levels that paintEvent blends
 * colours from, so painting never looks at the chart itself.
 */
#include "Screens/Player/PadStrip.h"

#include "Design/Fonts.h"
#include "Design/Glow.h"
#include "Design/TextStyle.h"
#include "Design/Theme.h"
#include "Screens/PlayerView.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr qreal sidePadding = 30, verticalPadding = 12, spacing = 12, padHeight = 50, radius = 6, glowRadius = 14;
TextStyle labelStyle() { return {Fonts::archivoFamily, 13.75, QFont::Bold, 2}; }

// Linear blend of each channel: t 0 gives from, 1 gives to, and 0.25 between red 0.2 and 0.6 gives
// 0.3. Alpha is not blended; the result is opaque.
QColor mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

}  // namespace

const std::array<PadStrip::Pad, 6>& PadStrip::pads()
{
    using L = TabGrid::Lane;
    static const std::array<Pad, 6> table{{
        {"KICK", {L::kick}},
        {"SNARE", {L::snare}},
        {"HI-HAT", {L::hihat}},
        {"TOMS", {L::hiTom, L::floorTom}},
        {"RIDE", {L::ride}},
        {"CRASH", {L::crash}},
    }};
    return table;
}

std::optional<int64_t> PadStrip::padColumn(const TabGrid& grid, double elapsedSeconds)
{
    const double column = grid.timeline.column(elapsedSeconds);
    // Tested before rounding: a column that is no finite number lights nothing.
    if (!std::isfinite(column) || std::abs(column) > double(TabGrid::maxColumnCount))
        return std::nullopt;
    // Column 7.5 gives 8, and -0.4 gives 0, so the first column already counts just before its
    // time. At -0.5 the result is -1, which litPads turns down.
    return int64_t(std::round(column));
}

std::array<bool, 6> PadStrip::litPads(const TabGrid& grid, double elapsedSeconds, bool playing)
{
    std::array<bool, 6> lit{};
    const std::optional<int64_t> column = padColumn(grid, elapsedSeconds);
    // The order matters: the column is tested for presence before it is read, and for being
    // negative before it is cast to an unsigned index below.
    if (!playing || !column || *column < 0 || *column >= int64_t(grid.columns.size()))
        return lit;
    for (const TabGrid::Hit& hit : grid.columns[size_t(*column)])
        for (size_t p = 0; p < pads().size(); ++p)
            for (TabGrid::Lane lane : pads()[p].lanes)
                lit[p] = lit[p] || lane == hit.lane;
    return lit;
}

PadStrip::PadStrip(PlayerView& view, QWidget* parent) : QWidget(parent), view_(view)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (size_t p = 0; p < fades_.size(); ++p) {
        fades_[p] = std::make_unique<QVariantAnimation>();
        fades_[p]->setDuration(90);
        fades_[p]->setEasingCurve(QEasingCurve::OutQuad);
        // p is captured by value because the handler runs long after the loop. The repainted area
        // reaches 30 beyond the pad, as the glow is drawn outside its box.
        connect(fades_[p].get(), &QVariantAnimation::valueChanged, this, [this, p](const QVariant& value) {
            glow_[p] = value.toDouble();
            update(padRect(int(p)).toAlignedRect().adjusted(-30, -30, 30, 30));
        });
    }
    PlayerEngine& engine = view_.engine();
    connect(&engine, &PlayerEngine::elapsedChanged, this, &PadStrip::refresh);
    connect(&engine, &PlayerEngine::playingChanged, this, &PadStrip::refresh);
    connect(&view_, &PlayerView::gridChanged, this, &PadStrip::refresh);
    refresh();
}

QSize PadStrip::sizeHint() const { return {600, int(padHeight + 2 * verticalPadding)}; }
QSize PadStrip::minimumSizeHint() const { return {0, sizeHint().height()}; }

QRectF PadStrip::padRect(int index) const
{
    // Two side paddings and five gaps come off first: width 600 leaves 480, so pads are 80 wide
    // and pad 1 starts at 122. At 120 or less the pads have no width, never a negative one.
    const qreal available = width() - 2 * sidePadding - 5 * spacing;
    const qreal padWidth = std::max<qreal>(0, available / 6);
    return {sidePadding + index * (padWidth + spacing), verticalPadding, padWidth, padHeight};
}

void PadStrip::refresh()
{
    if (!view_.grid())
        return;
    const std::array<bool, 6> now = litPads(*view_.grid(), view_.engine().elapsed(), view_.engine().playing());
    for (size_t p = 0; p < now.size(); ++p) {
        // The position changes far more often than the lights; without this test each change would
        // restart the fades.
        if (now[p] == lit_[p])
            continue;
        lit_[p] = now[p];
        fades_[p]->stop();
        // Starts from the level drawn now, so a pad that goes dark halfway through lighting, say
        // at 0.4, fades from 0.4 to 0 without a jump.
        fades_[p]->setStartValue(glow_[p]);
        fades_[p]->setEndValue(now[p] ? 1.0 : 0.0);
        fades_[p]->start();
    }
}

void PadStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TextStyle style = labelStyle();
    for (size_t p = 0; p < pads().size(); ++p) {
        const QRectF box = padRect(int(p));
        const double t = glow_[p];
        Glow::paintRoundedRect(painter, box, radius, Theme::withOpacity(Theme::accent(), 0.5 * t), glowRadius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(mix(Theme::panelSolid(), Theme::accent(), t));
        painter.drawRoundedRect(box, radius, radius);
        style.drawElided(painter, box, Qt::AlignCenter, QString::fromUtf8(pads()[p].label),
                         mix(Theme::ink(), Theme::accentInk(), t));
    }
}
