#pragma once
// The transport along the foot of the player: a bar back, play/pause, a bar forward, the REC
// button's slot (while DEMO CAM is on), the time, the 4-COUNT switch, the set list's position
// with its previous and next buttons (while one plays), the seek bar and the original-drums
// switch. Keeps no state: it shows the engine, the recorder and the model, following their change
// signals; a tick repaints only the time label and the seek fill.
//
// Made by PlayerView; main thread only.
#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class PlainButton;
class PlayerView;
class QHBoxLayout;

// The time as "m:ss" of the position, then " / " and the song's length.
class TimeLabel : public QWidget {
public:
    explicit TimeLabel(QWidget* parent);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// The progress bar: a track capsule and an accent fill; a release seeks to where it happened.
class SeekBar : public QWidget {
    Q_OBJECT
public:
    explicit SeekBar(QWidget* parent);
    static constexpr qreal barHeight = 10;
    static constexpr qreal fillGlowRadius = 5;
    // elapsed / duration while the duration is above 0, else 0.
    static double progress(double elapsed, double duration);
    void setProgress(double progress);
    double shownProgress() const { return progress_; }
    QRectF barRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // At the release: the x of the release over the bar's width (any value: the engine clamps).
    void released(double fraction);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double progress_ = 0;
};

// "SET 2/5" and "NEXT: …" between "‹" and "›".
class SetIndicator : public QWidget {
    Q_OBJECT
public:
    SetIndicator(std::function<void(int)> step, QWidget* parent);
    void showSet(int64_t position, int64_t total, const std::optional<QString>& nextTitle);
    QString setText() const;
    const std::optional<QString>& nextTitle() const { return next_; }
    QString shownNext() const;  // the NEXT line as drawn (elided to 110 pt); empty without one
    PlainButton* previous() const { return previous_; }
    PlainButton* next() const { return nextButton_; }

private:
    class Texts;
    PlainButton* previous_;
    Texts* texts_;
    PlainButton* nextButton_;
    int64_t position_ = 0, total_ = 0;
    std::optional<QString> next_;
};

// The original-drums switch: title and caption, then a sliding switch.
class DrumsToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit DrumsToggle(QWidget* parent);
    void showOn(bool on);
    bool shownOn() const { return on_; }
    QString title() const;
    static const QString caption;
    double knobPosition() const { return knob_; }  // 0 left … 1 right, as drawn now
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    bool on_ = false;
    double knob_ = 0;
    QVariantAnimation slide_;
};

// Below the width that holds every control in one row (DEMO CAM's REC and a running set list's
// indicator take much of it), the seek bar and the drums switch move to a second row under the
// others, so that no control is squeezed below its text.
class TransportBar : public QWidget {
    Q_OBJECT
public:
    TransportBar(PlayerView& view, QWidget* parent);

    static constexpr int barPadding = 30;    // left and right
    static constexpr int itemSpacing = 16;
    static constexpr int lowerPadding = 16;  // under the second row

    // One bar at `bpm`: 16 columns of a quarter beat, a tempo below 1 counting as 1.
    static double barSeconds(double bpm);

    QWidget* recSlot() const { return recSlot_; }
    PlainButton* barBack() const { return back_; }
    PlainButton* play() const { return play_; }
    PlainButton* barForward() const { return forward_; }
    TimeLabel* time() const { return time_; }
    PlainButton* countIn() const { return countIn_; }
    SetIndicator* setIndicator() const { return set_; }
    SeekBar* seekBar() const { return seek_; }
    DrumsToggle* drums() const { return drums_; }

    // The least width with the seek bar and the drums switch in a second row.
    QSize minimumSizeHint() const override;
    bool twoRows() const { return lowerRow_->isVisibleTo(this); }

    // The play/pause button's press: ends a take while one records, else plays or pauses.
    void playPressed();
    void stepSet(int step);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int upperRowWidth() const;
    int oneRowWidth() const;
    void arrangeRows();
    void placeSeekAndDrums(bool twoRows);
    void refreshTime();
    void refreshState();
    void refreshSet();

    PlayerView& view_;
    QHBoxLayout* row_;
    QWidget* lowerRow_;
    PlainButton* back_;
    PlainButton* play_;
    PlainButton* forward_;
    QWidget* recSlot_;
    TimeLabel* time_;
    PlainButton* countIn_;
    SetIndicator* set_;
    SeekBar* seek_;
    DrumsToggle* drums_;
};
