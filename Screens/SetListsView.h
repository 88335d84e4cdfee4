#pragma once
// The set-lists screen: the title block over two columns, the rail of set lists (SetListRail) and
// the editor of the selected one (SetListEditor). It keeps no state: the set lists, the selection
// and every change live in the model, and each click or edit is one model call, saved at once.
//
// On every change of the set lists, the selection or the tracks, the rail and the editor reconcile
// their widgets with the model; nothing is rebuilt, so focus, caret and scroll position survive
// every keystroke. The whole page scrolls vertically when it is taller than the window, so the last
// card, "+ NEW SET LIST" and the last rows' buttons can always be reached.
//
// Made by makeScreen (App/Screens.cpp) for the set-lists route; main thread only.
#include "Model/SetList.h"
#include "Model/Track.h"

#include <QScrollArea>

#include <optional>
#include <vector>

class AppModel;
class SetListEditor;
class SetListRail;
class StackColumn;

class SetListsView : public QScrollArea {
    Q_OBJECT
public:
    explicit SetListsView(AppModel& app, QWidget* parent = nullptr);
    ~SetListsView() override;

    static const QString title;
    static const QString subtitle;

    // "128 BPM · 3:41": the tempo and the duration that the track has, joined; empty without a track.
    static QString metaLine(const std::optional<Track>& track);
    // The 1-based position with at least two digits: "01", "09", "100".
    static QString badgeText(int index);
    // The ready tracks of the library, in its order, that `set` does not hold.
    static std::vector<Track> candidates(const std::vector<Track>& tracks, const SetList& set);

    SetListRail* rail() const { return rail_; }
    SetListEditor* editor() const { return editor_; }

    void refresh();

protected:
    void scrollContentsBy(int dx, int dy) override;

private:
    AppModel& app_;
    StackColumn* page_;
    SetListRail* rail_;
    SetListEditor* editor_;
};
