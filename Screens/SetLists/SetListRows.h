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
// Both are painted widgets, made and fed in place on the main thread: song rows (with child
// buttons) by SetListEditor, add rows by AddRowList, which makes them only near the visible area.
#include "Model/Track.h"

#include <QAbstractButton>
#include <QHash>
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

    // The natural widths of a row's three texts. Shaping them is the costly part of laying out a
    // thousand rows, so the add list measures each track once and keeps the result.
    struct Measures {
        qreal title = 0;
        qreal artist = 0;
        qreal meta = 0;
    };
    // Measures tracks, shaping each distinct text once: artists and meta lines repeat across a
    // library.
    class Measurer {
    public:
        Measures operator()(const Track& track);

    private:
        QHash<QString, qreal> titles_, artists_, metas_;
    };
    // The height of the row showing `track` at `width`: the list lays every row out with it before
    // (or without ever) making the row's widget.
    static int heightFor(const Track& track, const Measures& measures, int width);

    void setTrack(const Track& track);
    const Track& track() const { return track_; }
    const QString& meta() const { return meta_; }
    // The "+ ADD" button, painted by the row: only it takes clicks.
    QRectF addRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightFor(track_, measures_, width); }
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return addRect().contains(pos); }

private:
    struct Widths {
        qreal title;
        qreal artist;
    };
    static Widths widths(const Measures& measures, qreal width);
    QString artistText() const;
    static QSizeF addSize();
    static const QImage& outline(QSize size, qreal pixelRatio);

    Track track_;
    QString meta_;
    Measures measures_;
};
