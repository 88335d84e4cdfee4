#pragma once
// The transport's REC button: a dot and "REC", "STARTING…" or "STOP · 0:42" in a rounded,
// red-outlined label that fills red and glows while a take is under way. Disabled, with its help
// text saying why, while the recorder is not ready. Its clock ticks once a second from when the
// button is built. Main thread only.
#include <QAbstractButton>
#include <QTimer>

#include <functional>

class DemoRecorder;

class RecButton : public QAbstractButton {
    Q_OBJECT
public:
    RecButton(DemoRecorder& recorder, std::function<void()> toggle, QWidget* parent = nullptr);

    QString label() const { return text(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    DemoRecorder& recorder_;
    QTimer clock_;
};
