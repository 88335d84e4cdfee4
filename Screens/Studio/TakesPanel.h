#pragma once
// The studio's panel of takes: a rounded panel holding "No takes yet." while there are none, else
// one TakeRow per take, each followed by a hairline divider (the last one too).
//
// Made and fed by StudioView; main thread only.
#include "Screens/Studio/StudioTakes.h"

#include <QWidget>

#include <functional>
#include <vector>

class OutlineButton;

class TakeRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const StudioTake&)> play;
        std::function<void(const StudioTake&)> reveal;
        std::function<void(const StudioTake&)> trash;
    };
    TakeRow(StudioTake take, const Actions& actions, QWidget* parent = nullptr);

    static constexpr qreal rowHeight = 76;  // at least
    const StudioTake& take() const { return take_; }
    OutlineButton* button(int index) const { return buttons_[size_t(index)]; }  // PLAY, SHOW IN FOLDER, MOVE TO TRASH
    QString shownName() const;  // the display name as painted, cut to one line

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF textBox() const;
    StudioTake take_;
    std::vector<OutlineButton*> buttons_;
};

class TakesPanel : public QWidget {
    Q_OBJECT
public:
    explicit TakesPanel(TakeRow::Actions actions, QWidget* parent = nullptr);

    void setTakes(const std::vector<StudioTake>& takes);
    const std::vector<TakeRow*>& rows() const { return rows_; }
    bool showsEmptyText() const { return rows_.empty(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {800, heightForWidth(800)}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    TakeRow::Actions actions_;
    std::vector<TakeRow*> rows_;
};
