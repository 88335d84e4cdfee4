/*
 * Keeps a record/stop button in step with the recorder. Every recorder signal and a one-second
 * timer lead to the same refresh, which reads the recorder's state afresh and sets enabled state,
 * tooltip, label and look from it, so no copy of that state is held here and the order of the
 * signals doesn't matter.
 */
#include "Player/RecButton.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Player/TakeController.h"
#include "Recorder/DemoRecorder.h"

RecButton::RecButton(DemoRecorder& recorder, std::function<void()> toggle, QWidget* parent)
    : PlainButton(TakeController::recText(false, {}, {}), look(false), std::move(toggle), parent), recorder_(recorder)
{
    connect(&recorder_, &DemoRecorder::runningChanged, this, &RecButton::refresh);
    connect(&recorder_, &DemoRecorder::recordingChanged, this, &RecButton::refresh);
    connect(&recorder_, &DemoRecorder::recordStartedAtChanged, this, &RecButton::refresh);
    // No recorder signal is tied to passing time, so this tick is what moves the clock in the
    // label.
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &RecButton::refresh);
    clock_.start();
    refresh();
}

// Runs in the constructor's base initialiser, before any member exists, so it must depend on its
// argument alone.
ButtonLook RecButton::look(bool recording)
{
    const QColor red = Theme::tertiary(), white = Qt::white;
    ButtonLook look{.text = {Fonts::archivoFamily, 15, QFont::Bold, 1.5},
                    .textColour = recording ? white : Theme::ink(),
                    .padX = 16,
                    .cornerRadius = 6,
                    .fill = recording ? red : QColor(Qt::transparent),
                    .stroke = red,
                    .strokeWidth = 1.5,
                    .glow = Theme::withOpacity(red, recording ? 0.6 : 0),
                    .glowRadius = 14,
                    .icon = ButtonLook::Icon::dot,
                    .iconHeight = 12,
                    .iconColour = recording ? white : red,
                    .iconGap = 8};
    // Wide enough for the longest clock of the first hour, so the transport does not jump.
    look.minimum = {PlainButton::labelSize(QStringLiteral("STOP \u00b7 00:00"), look).width(), 48};
    return look;
}

void RecButton::refresh()
{
    const bool running = recorder_.running();
    setEnabled(running);
    setToolTip(TakeController::helpText(running));
    const QString label =
        TakeController::recText(recorder_.recording(), recorder_.recordStartedAt(), QDateTime::currentDateTime());
    // The size hint is announced as changed only with new text, which spares the surrounding
    // layout a pass on ticks that change nothing.
    if (label != text()) {
        setText(label);
        updateGeometry();
    }
    setLook(look(recorder_.recording()));
}
