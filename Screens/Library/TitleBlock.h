#pragma once
// The library's heading: "THE LIBRARY", the description under it (wrapping when the width is
// short) and, at the trailing edge on the description's last baseline, the track count and the
// queue suffix. One painted widget whose height follows its width.
//
// Made and fed by LibraryView on the main thread.
#include "Design/TextStyle.h"

#include <QWidget>

class TitleBlock : public QWidget {
    Q_OBJECT
public:
    explicit TitleBlock(QWidget* parent = nullptr);

    static const QString title;
    static const QString description;
    static QString countText(size_t tracks);       // "5 TRACKS", whatever the number
    static QString queueText(size_t waiting);      // " · 2 IN THE QUEUE", empty for none

    void setCounts(size_t tracks, size_t waiting);
    QString shownCount() const { return countText(tracks_); }
    QString shownQueue() const { return queueText(waiting_); }
    // The counts' baseline and the description's last baseline, in widget coordinates (equal).
    qreal countsBaseline() const;
    qreal descriptionLastBaseline() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {1000, heightForWidth(1000)}; }
    // The height at a width that keeps the description on one line: the layout asks
    // heightForWidth for the real one. A height for the current width would stay in the layout's
    // cache from before the first layout, when the block is narrow and its text wraps at every
    // word, and make the page that much taller than its content.
    QSize minimumSizeHint() const override { return {0, oneLineHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int oneLineHeight() const;
    qreal countsWidth() const;
    qreal descriptionWidth(qreal width) const;

    size_t tracks_ = 0;
    size_t waiting_ = 0;
};
