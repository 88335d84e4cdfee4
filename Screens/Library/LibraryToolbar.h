#pragma once
// The row between the library's title block and its tracks: "+ ADD SONGS", "ADD A FOLDER",
// "CLEAR QUEUE" while the queue holds anything, then at the trailing edge the "Sort" picker and
// the "List"/"Grid" segments.
//
// The pickers show the stored settings (sync, under QSignalBlocker, never writes) and store a
// value only when the user chooses one: the sort picker on `activated`, the segments on a click.
// An unknown stored value selects nothing. Made by LibraryView on the main thread.
#include <QAbstractButton>
#include <QWidget>

#include <functional>

class OutlineButton;
class QComboBox;

// "+ ADD SONGS": the accent-filled button.
class AddSongsButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AddSongsButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// Two exclusive segments that may also show none selected (an unknown stored layout).
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(QStringList titles, QWidget* parent = nullptr);
    int selected() const { return selected_; }
    void setSelected(int index);  // -1: none; emits nothing
    QStringList titles() const { return titles_; }
    QRect segmentRect(int index) const;

signals:
    void activated(int index);  // the user clicked segment `index`

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStringList titles_;
    int selected_ = -1;
};

class LibraryToolbar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> addSongs;
        std::function<void()> addFolder;
        std::function<void()> clearQueue;
    };
    explicit LibraryToolbar(Actions actions, QWidget* parent = nullptr);

    // Shows the stored settings and the queue state; stores and calls nothing.
    void sync(const QString& storedSort, const QString& storedLayout, bool queueEmpty);

    AddSongsButton* addSongsButton() const { return addSongs_; }
    OutlineButton* addFolderButton() const { return addFolder_; }
    OutlineButton* clearQueueButton() const { return clearQueue_; }
    QComboBox* sortPicker() const { return sort_; }
    SegmentedControl* layoutPicker() const { return layout_; }

private:
    AddSongsButton* addSongs_;
    OutlineButton* addFolder_;
    OutlineButton* clearQueue_;
    QComboBox* sort_;
    SegmentedControl* layout_;
};
