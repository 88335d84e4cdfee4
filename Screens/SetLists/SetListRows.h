#pragma once
// The editor's two kinds of row.
//
// SongRow: one entry of the edited set at a position: its badge ("01"), the track's title and
// artist ("—" and nothing for a track no longer in the library), the meta line and the ▲ ▼ ✕
// buttons, which call back with the row's position at the moment of the click.
//
// AddRow: one ready track that the set does not hold yet: its title (wrapping), "· " and the
// artist, the meta line and "+ ADD", in a dashed outline.
//
// Both are painted widgets with child buttons, made and fed in place by SetListEditor; main thread
// only.
#include "Model/Track.h"

#include <QWidget>

#include <functional>
#include <optional>

class PlainButton;

class SongRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(int index, int step)> move;
        std::function<void(int index)> remove;
    };
    SongRow(Actions actions, QWidget* parent = nullptr);

    void setEntry(int index, const std::optional<Track>& track);
    int index() const { return index_; }
    QString badge() const;
    QString title() const;
    QString artist() const;
    const QString& meta() const { return meta_; }
    PlainButton* upButton() const { return up_; }
    PlainButton* downButton() const { return down_; }
    PlainButton* removeButton() const { return remove_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int index_ = 0;
    std::optional<Track> track_;
    QString meta_;
    PlainButton* up_;
    PlainButton* down_;
    PlainButton* remove_;
};

class AddRow : public QWidget {
    Q_OBJECT
public:
    AddRow(std::function<void()> add, QWidget* parent = nullptr);

    void setTrack(const Track& track);
    const Track& track() const { return track_; }
    const QString& meta() const { return meta_; }
    PlainButton* addButton() const { return add_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    struct Widths {
        qreal title;
        qreal artist;
    };
    Widths widths(qreal width) const;
    QString artistText() const;

    Track track_;
    QString meta_;
    PlainButton* add_;
};
