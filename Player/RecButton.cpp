#include "Player/RecButton.h"

#include "Audio/Recorder/DemoRecorder.h"
#include "Design/Fonts.h"
#include "Design/Shapes.h"
#include "Design/TextStyle.h"
#include "Design/Theme.h"
#include "Player/TakeController.h"

#include <QPainter>

#include <cmath>

namespace {

TextStyle textStyle() { return {Fonts::archivoFamily, 15, QFont::Bold, 1.5}; }
constexpr qreal dot = 12;
constexpr qreal gap = 8;
constexpr qreal padX = 16;
constexpr qreal minHeight = 48;
constexpr qreal glow = 14;  // the margin the glow is painted in

}  // namespace

RecButton::RecButton(DemoRecorder& recorder, std::function<void()> toggle, QWidget* parent)
    : QAbstractButton(parent), recorder_(recorder)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] { toggle(); });
    connect(&recorder_, &DemoRecorder::runningChanged, this, &RecButton::refresh);
    connect(&recorder_, &DemoRecorder::recordingChanged, this, &RecButton::refresh);
    connect(&recorder_, &DemoRecorder::recordStartedAtChanged, this, &RecButton::refresh);
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &RecButton::refresh);
    clock_.start();
    refresh();
}

void RecButton::refresh()
{
    const bool running = recorder_.running();
    setEnabled(running);
    setToolTip(TakeController::helpText(running));
    const QString label =
        TakeController::recText(recorder_.recording(), recorder_.recordStartedAt(), QDateTime::currentDateTime());
    if (label != text()) {
        setText(label);
        updateGeometry();
    }
    update();
}

QSize RecButton::sizeHint() const
{
    // Wide enough for the longest clock of the first hour, so the transport does not jump.
    const qreal textWidth = std::max(textStyle().width(text()), textStyle().width(QStringLiteral("STOP \u00b7 00:00")));
    return QSize(int(std::ceil(2 * padX + dot + gap + textWidth + 2 * glow)), int(std::ceil(minHeight + 2 * glow)));
}

void RecButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool live = recorder_.recording();
    const auto shade = [this](const QColor& c) { return isEnabled() ? c : Shapes::disabled(c); };
    const QRectF label = QRectF(rect()).adjusted(glow, glow, -glow, -glow);
    if (live) {
        for (int ring = int(glow); ring > 0; ring -= 2) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::withOpacity(Theme::tertiary(), 0.6 * 0.07));
            painter.drawRoundedRect(label.adjusted(-ring, -ring, ring, ring), 6 + ring, 6 + ring);
        }
    }
    painter.setPen(QPen(shade(Theme::tertiary()), 1.5));
    painter.setBrush(live ? shade(Theme::tertiary()) : QColor(Qt::transparent));
    painter.drawRoundedRect(label.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);

    const qreal contentWidth = dot + gap + textStyle().width(text());
    const qreal left = label.center().x() - contentWidth / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade(live ? QColor(Qt::white) : Theme::tertiary()));
    painter.drawEllipse(QRectF(left, label.center().y() - dot / 2, dot, dot));
    textStyle().draw(painter, QRectF(left + dot + gap, label.top(), contentWidth, label.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text(), shade(live ? QColor(Qt::white) : Theme::ink()));
}
