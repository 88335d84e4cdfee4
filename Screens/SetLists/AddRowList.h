#pragma once
// The editor's add list: one AddRow per candidate track, in the given order, `spacing` apart.
//
// A library of a thousand ready tracks offers a thousand rows, and making, showing and laying out a
// widget for each cost more than the whole screen may take to open. So the list lays every row out
// from AddRow::heightFor (each track's texts measured once) and makes a row's widget only when it
// comes within a screen's height of the visible area (revealVisible, which the scrolling page calls
// on every scroll step). Heights and places are exact, so the page, its scroll bar and every row
// are where they would be with every row made. A made row stays until its track leaves the list;
// setTracks reconciles rows by track id, like the other screens' lists.
//
// Until it has been shown and placed, the list answers for its height as if every row were one
// line long (see heightForWidth), and then lays out once at its real width.
//
// Made and fed by SetListEditor; main thread only.
#include "Model/Track.h"
#include "Screens/SetLists/SetListRows.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class AddRowList : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QUuid& trackId)> add;  // a row's "+ ADD"
        // What the window shows, in the given widget's coordinates.
        std::function<QRect(const QWidget*)> visibleArea;
    };
    AddRowList(Actions actions, qreal spacing, QWidget* parent = nullptr);

    // The candidates in order; a repeated id (a hand-edited library) gets one row.
    void setTracks(const std::vector<Track>& tracks);
    const std::vector<Track>& tracks() const { return tracks_; }
    // Makes the rows that lie within a screen's height of the visible area.
    void revealVisible();

    // The row of `trackId` if it has been made (near the visible area), else null.
    AddRow* row(const QUuid& trackId) const { return rows_.value(trackId); }
    int rowsMade() const { return int(rows_.size()); }
    // Where the row of the `index`th track lies, made or not.
    QRect rowRect(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    struct Layout {
        std::vector<int> tops;
        std::vector<int> heights;
        int height = 0;  // of the whole list
    };
    const Layout& layoutAt(int width) const;
    int oneLineHeight() const;
    void relayout();
    AddRow* makeRow(const Track& track);

    Actions actions_;
    qreal spacing_;
    std::vector<Track> tracks_;
    std::vector<AddRow::Measures> measures_;  // one per track, in the same order
    QHash<QUuid, AddRow*> rows_;
    // Layouts by width since the tracks last changed: the stacks above ask for the height at
    // several widths per pass, and each answer lays out a thousand rows. A map, so that a layout
    // handed out stays in place while others are added.
    mutable std::map<int, Layout> layouts_;
    int lastHeight_ = -1;
    bool placed_ = false;  // shown, and placed by its column since
};
