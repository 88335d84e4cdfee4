#pragma once
// A stand-in for a screen that is not built yet: its title and, for track screens, the track id.
// Transparent, so the stage shows through. Main thread only.
#include "Screens/Common/TrackScreen.h"

#include <QLabel>
#include <QWidget>

class PlaceholderScreen : public QWidget, public TrackScreen {
    Q_OBJECT
public:
    PlaceholderScreen(QString title, std::optional<QUuid> trackID, QWidget* parent = nullptr);

    void showTrack(const std::optional<QUuid>& trackID) override;
    const std::optional<QUuid>& trackID() const { return trackID_; }
    QString title() const { return title_; }

private:
    void refresh();

    QString title_;
    std::optional<QUuid> trackID_;
    QLabel* label_;
};
