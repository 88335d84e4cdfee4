#pragma once
// The player's header: "← LIBRARY", the song's title block (with the set list's now-playing line
// while one plays) and, while there is a chart, its tempo, bars and grid chips, the difficulty
// dots and the ROWS, PADS, EDIT and DEMO CAM switches. Keeps no state: it shows the screen's, the
// model's and the recorder's, refreshed on their change signals.
//
// Made by PlayerView; main thread only.
#include <QWidget>

#include <optional>

class PlainButton;
class DifficultyDots;
class PlayerView;
class QHBoxLayout;

// The title block: optional now-playing line, the title in upper case, optional artist.
class PlayerTitle : public QWidget {
public:
    explicit PlayerTitle(QWidget* parent = nullptr);
    void showTitle(const std::optional<QString>& nowPlaying, const QString& title, const std::optional<QString>& artist);
    const std::optional<QString>& nowPlaying() const { return nowPlaying_; }
    QString shownNowPlaying() const;  // the line as drawn, cut to the block's width; empty without one
    const QString& title() const { return title_; }
    const std::optional<QString>& artist() const { return artist_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QString> nowPlaying_;
    QString title_;
    std::optional<QString> artist_;
};

class PlayerHeader : public QWidget {
    Q_OBJECT
public:
    PlayerHeader(PlayerView& view, QWidget* parent);

    // The ROWS switch's next value: 3 after more than 4, else one more.
    static int nextRows(int rows);
    static QString nowPlayingText(int64_t position, int64_t total);
    static const QString rowsHelp;
    static const QString editHelp;

    // Parts, for tests.
    PlainButton* back() const { return back_; }
    PlayerTitle* titleBlock() const { return title_; }
    QWidget* rightGroup() const { return right_; }
    QStringList chipTexts() const;
    DifficultyDots* dots() const { return dots_; }
    PlainButton* rows() const { return rows_; }
    PlainButton* pads() const { return pads_; }
    PlainButton* edit() const { return edit_; }
    PlainButton* cam() const { return cam_; }

    void refresh();
    // The least width: the chips, the chart's facts, go first when the header is narrow.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshChips();
    int widthWithoutChips() const;
    void showChipsIfRoom();

    PlayerView& view_;
    PlainButton* back_;
    PlayerTitle* title_;
    QWidget* right_;
    QHBoxLayout* chipRow_;
    QWidget* chips_ = nullptr;
    DifficultyDots* dots_ = nullptr;
    PlainButton* rows_;
    PlainButton* pads_;
    PlainButton* edit_;
    PlainButton* cam_;
    QStringList shownChips_;
    std::optional<int64_t> shownLevel_;
};
