#pragma once
// The painted pieces of the processing screen other than the stage cards: the title row
// ("COOKING YOUR TRACK", the track's title and the big percentage) and the ready card ("CHART'S
// READY.", the stats line and the glowing "OPEN PLAYER ▶").
//
// Made once by ProcessingView and handed new texts in place; main thread only.
#include "Design/TextStyle.h"

#include <QWidget>

#include <functional>

class PlainButton;

class ProcessingTitle : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingTitle(QWidget* parent = nullptr);

    static const QString heading;  // "COOKING YOUR TRACK"
    static TextStyle headingStyle();
    static TextStyle titleStyle();
    static TextStyle percentStyle();

    void setTexts(const QString& title, const QString& percent);
    const QString& title() const { return title_; }
    const QString& percent() const { return percent_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {760, heightForWidth(760)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal leftWidth(qreal width) const;

    QString title_;
    QString percent_;
};

class DoneCard : public QWidget {
    Q_OBJECT
public:
    DoneCard(std::function<void()> openPlayer, QWidget* parent = nullptr);

    static const QString heading;  // "CHART'S READY."
    static TextStyle headingStyle();
    static TextStyle statsStyle();
    static constexpr qreal padding = 18;
    static constexpr qreal cornerRadius = 6;

    void setStats(const QString& stats);
    const QString& stats() const { return stats_; }
    PlainButton* openButton() const { return open_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {760, heightForWidth(760)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    qreal textWidth(qreal width) const;
    qreal textHeight(qreal width) const;

    QString stats_;
    PlainButton* open_;
};
