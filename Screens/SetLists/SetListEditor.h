#pragma once
// The right-hand column of the set-lists screen: the set list selected for editing (the model's
// editSet) in a panel, or the dashed box "SELECT A SET LIST OR CREATE ONE" when none is.
//
// The panel: the name field (every edit renames and saves at once), "▶ PLAY SET" and "DELETE";
// the songs in play order with ▲ ▼ ✕, or a dashed box; "ADD SONGS" and one row per ready track the
// set does not hold, or a line saying there are none. Every click is one model call.
//
// sync() reconciles with the model on every change: song rows by position, add rows by track id
// (AddRowList, which makes them only near the visible area), and the name field keeps its widget,
// focus and caret (its text is set only when the model's name differs, or when another set is
// shown). Made by SetListsView; main thread only.
#include "Model/SetList.h"
#include "Model/Track.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class AppModel;
class AddRow;
class AddRowList;
class DashedBox;
class PlainButton;
class QLineEdit;
class SongRow;
class StackColumn;
class TextLabel;

class SetListEditor : public QWidget {
    Q_OBJECT
public:
    // `visibleArea` tells what the window shows of a widget, in its coordinates.
    SetListEditor(AppModel& app, std::function<QRect(const QWidget*)> visibleArea, QWidget* parent = nullptr);

    void sync();

    static constexpr qreal nameMaxWidth = 320;
    static const QString noSetCaption;    // "SELECT A SET LIST OR CREATE ONE"
    static const QString noSongsCaption;  // "NO SONGS YET — ADD SOME BELOW"
    static const QString allAddedText;    // "ALL READY TRACKS ARE IN THIS SET"

    // Parts, for tests and the benchmark.
    bool showsPanel() const;
    DashedBox* placeholder() const { return placeholder_; }
    QLineEdit* nameField() const { return name_; }
    PlainButton* playButton() const { return play_; }
    PlainButton* deleteButton() const { return delete_; }
    DashedBox* noSongsBox() const { return noSongs_; }
    TextLabel* allAddedLabel() const { return allAdded_; }
    const std::vector<SongRow*>& songRows() const { return songRows_; }
    AddRowList* addList() const { return addList_; }
    // The add row of `trackId` once it has been made (near the visible area), else null.
    AddRow* addRow(const QUuid& trackId) const;
    // Makes the add rows that have come near the visible area; the page calls it as it scrolls.
    void revealVisible();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {800, heightForWidth(800)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    void syncSongs(const SetList& set);

    AppModel& app_;
    std::optional<QUuid> shownId_;
    DashedBox* placeholder_;
    StackColumn* panel_;
    QWidget* header_;
    QLineEdit* name_;
    PlainButton* play_;
    PlainButton* delete_;
    DashedBox* noSongs_;
    TextLabel* heading_;
    TextLabel* allAdded_;
    std::vector<SongRow*> songRows_;
    AddRowList* addList_;
    int lastHeight_ = -1;
};
