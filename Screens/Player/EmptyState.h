#pragma once
// What the player shows in place of the chart when there is none: "No tab yet" and why, centred
// in all the space it gets. Made by PlayerView on the main thread.
#include <QWidget>

class EmptyState : public QWidget {
public:
    explicit EmptyState(QWidget* parent = nullptr);

    static const QString title;
    const QString& reason() const { return reason_; }
    void setReason(const QString& reason);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString reason_;
};
