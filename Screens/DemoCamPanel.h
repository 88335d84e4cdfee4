#pragma once
// The demo-cam side panel of the player: "DEMO CAM", the REC badge while a take records, the
// settings button with its popover (DemoSettings), the camera picture or the audio-only
// placeholder in a 16:9 area, and the recorder's status (at most three lines).
//
// It starts and stops nothing: it observes the recorder (recording, status) and the stored
// "demoVideo", and hands the host's callback to the settings form. The host gives the width;
// the height follows it. Main thread only.
#include <QPointer>
#include <QImage>
#include <QWidget>

#include <functional>

class AppModel;
class DemoRecorder;
class DemoSettings;
class QAbstractButton;
class QVideoSink;

// The recorder's live picture, aspect-filled (cropped, never letterboxed) over black. It gets a
// preview sink from the recorder when made; after the recorder's stop() it stays black. Each
// picture is converted when it arrives and only the image is kept: a camera frame's memory may be
// taken back by the camera's source later (PipeWire's does when a take starts), so a repaint must
// never read an old frame. The conversion is FrameImage's, on the CPU (see there why).
class CameraPreview : public QWidget {
    Q_OBJECT
public:
    CameraPreview(DemoRecorder& recorder, QWidget* parent = nullptr);
    bool showsPicture() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVideoSink* sink_;
    QImage image_;
};

class DemoCamPanel : public QWidget {
    Q_OBJECT
public:
    DemoCamPanel(AppModel& app, std::function<void()> onSettingsChanged, QWidget* parent = nullptr);

    static const QString title;
    static const QString audioOnlyText;
    static constexpr qreal padding = 14;
    static constexpr qreal spacing = 8;
    static constexpr int statusMaxLines = 3;

    bool showSettings() const { return popover_ != nullptr; }
    void setShowSettings(bool show);
    // The status as the panel shows it: its lines, the third cut with "…" when there are more.
    QStringList statusLines() const;
    QRectF pictureRect() const;

    // Parts, for tests.
    QAbstractButton* settingsButton() const { return settingsButton_; }
    CameraPreview* preview() const { return preview_; }
    DemoSettings* settingsForm() const;
    bool showsRecBadge() const;
    bool showsPlaceholder() const { return preview_ == nullptr; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {380, heightForWidth(380)}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void place();
    qreal headerHeight() const;
    qreal statusHeight(qreal width) const;

    AppModel& app_;
    DemoRecorder& recorder_;
    std::function<void()> onSettingsChanged_;
    QAbstractButton* settingsButton_;
    CameraPreview* preview_ = nullptr;
    QPointer<QWidget> popover_;
};
