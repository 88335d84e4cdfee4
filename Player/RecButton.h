#pragma once
// The transport's REC button: a dot and "REC", "STARTING…" or "STOP · 0:42" in a rounded,
// red-outlined label that fills red and glows while a take is under way. Disabled, with its help
// text saying why, while the recorder is not ready. Its clock ticks once a second from when the
// button is built. A PlainButton given its idle or recording look, so it is painted, glow
// included, as every other button. Main thread only.
#include "Design/PlainButton.h"

#include <QTimer>

#include <functional>

class DemoRecorder;

class RecButton : public PlainButton {
    Q_OBJECT
public:
    RecButton(DemoRecorder& recorder, std::function<void()> toggle, QWidget* parent = nullptr);

    QString label() const { return text(); }
    // Idle or recording.
    static ButtonLook look(bool recording);

private:
    void refresh();

    DemoRecorder& recorder_;
    QTimer clock_;
};
