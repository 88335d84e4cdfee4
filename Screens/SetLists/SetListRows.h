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

#include <QAbstractButton>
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

class AddRow : public QAbstractButton {
    Q_OBJECT
public:
    AddRow(std::function<void()> add, QWidget* parent = nullptr);

    static const QString addText;  // "+ ADD"
    void setTrack(const Track& track);
    const Track& track() const { return track_; }
    const QString& meta() const { return meta_; }
    // The "+ ADD" button, painted by the row: only it takes clicks. A thousand rows with a child
    // button each cost twice the widgets to build.
    QRectF addRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return addRect().contains(pos); }

private:
    struct Widths {
        qreal title;
        qreal artist;
    };
    Widths widths(qreal width) const;
    QString artistText() const;
    static QSizeF addSize();

    Track track_;
    QString meta_;
    // The texts' natural widths, measured when the track changes.
    qreal titleWidth_ = 0;
    qreal artistWidth_ = 0;
    qreal metaWidth_ = 0;
    // Measuring wrapped text is the costly part of a layout pass over a thousand rows, and the
    // stacks above ask for the height several times per pass.
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};
