#pragma once
// One stage of the processing screen: a rounded card with the stage's number badge, its name, the
// line naming the tool, a thin progress bar and a short status at the trailing edge. Fill, border
// and status colour follow the state; an `upcoming` card is drawn as a whole at 60 % opacity. A
// `failed` card (the stage a failed run reached) shows its error under the tool line.
//
// Pure display: the processing screen makes three once and hands them new values in place
// (setValues), so a progress report repaints a bar and rebuilds nothing. The name, tool line and
// error wrap, so the height follows the width. Main thread only.
#include "Design/TextStyle.h"

#include <QColor>
#include <QWidget>

class StageCard : public QWidget {
    Q_OBJECT
public:
    enum class State { queued, active, done, upcoming, failed };

    struct Look {
        QColor fill;
        QColor border;
        QColor status;
        qreal opacity;
    };
    static Look look(State state);

    StageCard(QString number, QString name, QString tool, QWidget* parent = nullptr);

    // `progress` is the filled fraction of the bar (not clamped: the screen passes 0…1); `error`
    // shows only in the failed look.
    void setValues(State state, double progress, const QString& status, const QString& error = {});

    State state() const { return state_; }
    double progress() const { return progress_; }
    const QString& status() const { return status_; }
    const QString& number() const { return number_; }
    const QString& name() const { return name_; }
    const QString& tool() const { return tool_; }
    QString shownError() const { return state_ == State::failed ? error_ : QString(); }

    static constexpr qreal cornerRadius = 14;
    static constexpr qreal borderWidth = 1.5;
    static constexpr qreal badgeSide = 36;
    static constexpr qreal barHeight = 5;
    static constexpr qreal statusMinWidth = 44;
    static TextStyle numberStyle();
    static TextStyle nameStyle();
    static TextStyle toolStyle();
    static TextStyle statusStyle();

    // Geometry at the widget's current size, for painting and for tests.
    QRectF badgeRect() const;
    QRectF statusRect() const;
    QRectF barRect() const;
    QRectF barFillRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {760, heightForWidth(760)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Geometry {
        QRectF badge, name, tool, error, bar, status;
        qreal height;
    };
    Geometry layout(qreal width) const;
    qreal statusWidth() const;
    void paintCard(QPainter& painter) const;

    QString number_;
    QString name_;
    QString tool_;
    State state_ = State::queued;
    double progress_ = 0;
    QString status_;
    QString error_;
};
