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

// A screen with work to end when it goes (the player stops its song, its take and the camera).
// The router calls leave() once, when the screen is taken out of view by a route change or the
// window closing, before the screen's deletion is posted; the model is still there.
class LeavingScreen {
public:
    virtual ~LeavingScreen() = default;
    virtual void leave() = 0;
};
