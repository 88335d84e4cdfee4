#pragma once
// The right-hand column of the set-lists screen: the set list selected for editing (the model's
// editSet) in a panel, or the dashed box "SELECT A SET LIST OR CREATE ONE" when none is.
//
// The panel: the name field (every edit renames and saves at once), "▶ PLAY SET" and "DELETE";
// the songs in play order with ▲ ▼ ✕, or a dashed box; "ADD SONGS" and one row per ready track the
// set does not hold, or a line saying there are none. Every click is one model call.
//
// sync() reconciles with the model on every change: song rows by position, add rows by track id,
// and the name field keeps its widget, focus and caret (its text is set only when the model's
// name differs, or when another set is shown). Made by SetListsView; main thread only.
#include "Model/SetList.h"
#include "Model/Track.h"

#include <QHash>
#include <QWidget>

#include <optional>
#include <vector>

class AppModel;
class AddRow;
class DashedBox;
class PlainButton;
class QLineEdit;
class SongRow;
class StackColumn;
class TextLabel;

class SetListEditor : public QWidget {
    Q_OBJECT
public:
    explicit SetListEditor(AppModel& app, QWidget* parent = nullptr);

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
    const std::vector<AddRow*>& addRows() const { return addOrder_; }
    AddRow* addRow(const QUuid& trackId) const { return addRows_.value(trackId); }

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
    void syncAddRows(const SetList& set);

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
    QHash<QUuid, AddRow*> addRows_;
    std::vector<AddRow*> addOrder_;
    int lastHeight_ = -1;
};
