#pragma once
// The demo-cam settings form of the panel's popover: take kind, camera, kit sound, the backing
// and original-drums switches of a microphone take, the sync offset and "Open Takes Folder" (with a
// line under it when nothing could open the folder).
// Every control writes its stored setting at once (Model/Settings); the form keeps nothing.
//
// It refreshes the recorder's device lists each time it is shown and calls `onChanged` once per
// change of "demoVideo", "demoCamera" or "demoSound" (whoever writes them) from then on; the
// other three keys call nothing, the player reads them when a take starts. Main thread only.
#include <QWidget>

#include <functional>

class AppModel;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QSlider;

class DemoSettings : public QWidget {
    Q_OBJECT
public:
    DemoSettings(AppModel& app, std::function<void()> onChanged, QWidget* parent = nullptr);

    static constexpr int formWidth = 360;
    static constexpr int syncStepMs = 5;
    static constexpr int syncLimitMs = 300;

    // The sync label of a stored value: truncated toward zero, "-15 ms"; a value no slider can
    // give (not finite, beyond the range) shows the nearest end.
    static QString syncLabel(double storedMs);
    // The slider position (a multiple of the step, within the range) of a stored value.
    static int snappedMs(double storedMs);

    // Parts, for tests.
    QComboBox* takeChoice() const { return take_; }
    QComboBox* cameraChoice() const { return camera_; }
    QComboBox* soundChoice() const { return sound_; }
    QCheckBox* backingSwitch() const { return backing_; }
    QCheckBox* drumsSwitch() const { return drums_; }
    QSlider* syncSlider() const { return sync_; }
    QLabel* syncValue() const { return syncValue_; }
    QLabel* soundCaption() const { return soundCaption_; }
    QLabel* switchesCaption() const { return switchesCaption_; }
    QLabel* syncCaption() const { return syncCaption_; }
    QPushButton* openFolderButton() const { return openFolder_; }
    QLabel* openFolderNote() const { return openFolderNote_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();  // every control from the stored settings and the recorder's lists
    void fitHeight();

    AppModel& app_;
    std::function<void()> onChanged_;
    QFormLayout* form_;
    QComboBox* take_;
    QComboBox* camera_;
    QComboBox* sound_;
    QCheckBox* backing_;
    QCheckBox* drums_;
    QSlider* sync_;
    QLabel* syncValue_;
    QLabel* soundCaption_;
    QLabel* switchesCaption_;
    QLabel* syncCaption_;
    QPushButton* openFolder_;
    QLabel* openFolderNote_;
};
