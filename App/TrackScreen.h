#pragma once
// What the root view needs of a screen that shows one track (the processing screen, the player).
// When the route changes to another id of the same kind the root view keeps the screen, with its
// view state, and hands it the new id; the screen reloads by itself. Main thread only.
#include <QUuid>

#include <optional>

class TrackScreen {
public:
    virtual ~TrackScreen() = default;
    virtual void showTrack(const std::optional<QUuid>& trackID) = 0;
};
