/*
 * Builds the settings form and keeps it in step with the stored settings, which are the only state
 * that counts. A control the user changes writes its key; the settings' change signal then runs
 * refresh(), which sets every control again from storage and the recorder's device lists. Since
 * refresh() also runs for changes made elsewhere, it must not write back, so it blocks the signals
 * of the controls it sets. Whatever shows or hides a row or a wrapped text ends in fitHeight(),
 * because the form's size is fixed.
 */
#include "Screens/DemoCam/DemoSettings.h"

#include "Model/AppModel.h"
#include "Model/Settings.h"
#include "Recorder/DemoRecorder.h"
#include "Screens/Common/Workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace {

const QString videoKey = QStringLiteral("demoVideo");
const QString cameraKey = QStringLiteral("demoCamera");
const QString soundKey = QStringLiteral("demoSound");
const QString backingKey = QStringLiteral("demoBacking");
const QString drumsKey = QStringLiteral("demoOrigDrums");
const QString syncKey = QStringLiteral("demoSyncMs");
// Stored under the sound key in place of a device id; any other value there counts as a
// microphone.
const QString systemSound = QStringLiteral("system");

QLabel* caption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // The body text a step smaller. Not the platform's "smallest readable" font: without a desktop
    // theme Qt answers 12 pt for it against a 9-pt body, and the captions came out larger than the
    // rows they explain.
    QFont small = QApplication::font();
    // A font has either a point size or a pixel size, and the unset one reads -1. A 9-pt body
    // gives 7.65 pt; an 8-pt one would give 6.8 and is held at 7.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
    else if (small.pixelSize() > 0)
        small.setPixelSize(std::max(9, int(small.pixelSize() * 0.85)));
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Fills a choice with (text, value) entries and selects the entry of `current`, or none.
void fill(QComboBox* choice, const QList<std::pair<QString, QString>>& entries, const QString& current)
{
    const QSignalBlocker quiet(choice);
    choice->clear();
    for (const auto& [text, value] : entries)
        choice->addItem(text, value);
    // findData() gives -1 for a value not in the list, such as a device that is unplugged, and the
    // choice then shows nothing selected. The stored value is left as it is.
    choice->setCurrentIndex(choice->findData(current));
}

}  // namespace

DemoSettings::DemoSettings(AppModel& app, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), app_(app), onChanged_(std::move(onChanged))
{
    setFixedWidth(formWidth);
    form_ = new QFormLayout(this);
    form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form_->setLabelAlignment(Qt::AlignLeft);
    form_->setContentsMargins(16, 14, 16, 14);

    take_ = new QComboBox(this);
    take_->addItem(QStringLiteral("Video + audio"), true);
    take_->addItem(QStringLiteral("Audio only"), false);
    camera_ = new QComboBox(this);
    sound_ = new QComboBox(this);
    backing_ = new QCheckBox(this);
    drums_ = new QCheckBox(this);
    soundCaption_ = caption(this);
    soundCaption_->setText(QStringLiteral(
        "Records exactly what's in your headphones: the band from Rimshade plus your e-kit through EZdrummer (or "
        "any drum app). Other computer sounds get in too, so silence notifications."));
    switchesCaption_ = caption(this);
    switchesCaption_->setText(
        QStringLiteral("Off: the drum part is only you. It's also included if the player is set to Original when "
                       "you hit REC."));
    sync_ = new QSlider(Qt::Horizontal, this);
    // Positions count steps, so the slider can only land on multiples of 5 ms.
    sync_->setRange(-syncLimitMs / syncStepMs, syncLimitMs / syncStepMs);
    sync_->setPageStep(1);
    syncValue_ = new QLabel(this);
    syncValue_->setFixedWidth(60);
    syncValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    syncValue_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* syncRow = new QWidget(this);
    auto* syncLayout = new QHBoxLayout(syncRow);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    syncLayout->addWidget(sync_, 1);
    syncLayout->addWidget(syncValue_);
    syncCaption_ = caption(this);
    openFolder_ = new QPushButton(QStringLiteral("Open Takes Folder"), this);
    openFolderNote_ = caption(this);

    form_->addRow(QStringLiteral("Take"), take_);
    form_->addRow(QStringLiteral("Camera"), camera_);
    form_->addRow(QStringLiteral("Kit sound"), sound_);
    form_->addRow(soundCaption_);
    form_->addRow(QStringLiteral("Backing track in the take"), backing_);
    form_->addRow(QStringLiteral("Original drums in the take"), drums_);
    form_->addRow(switchesCaption_);
    form_->addRow(QStringLiteral("Sync offset"), syncRow);
    form_->addRow(syncCaption_);
    form_->addRow(openFolder_);
    form_->addRow(openFolderNote_);
    openFolderNote_->hide();

    Settings& settings = Settings::shared();
    // The choices listen to activated, which only the user's own pick sends, and not to index
    // changes made by code.
    connect(take_, &QComboBox::activated, this,
            [this, &settings] { settings.setValue(videoKey, take_->currentData().toBool()); });
    connect(camera_, &QComboBox::activated, this,
            [this, &settings] { settings.setValue(cameraKey, camera_->currentData().toString()); });
    connect(sound_, &QComboBox::activated, this,
            [this, &settings] { settings.setValue(soundKey, sound_->currentData().toString()); });
    // toggled and valueChanged, unlike activated, also fire when code sets the control, so
    // refresh() has to block them.
    connect(backing_, &QCheckBox::toggled, this, [&settings](bool on) { settings.setValue(backingKey, on); });
    connect(drums_, &QCheckBox::toggled, this, [&settings](bool on) { settings.setValue(drumsKey, on); });
    connect(sync_, &QSlider::valueChanged, this,
            [&settings](int steps) { settings.setValue(syncKey, double(steps * syncStepMs)); });
    connect(openFolder_, &QPushButton::clicked, this, [this] {
        const bool opened = openTakesFolder();
        openFolderNote_->setText(opened ? QString() : Workspace::takesFolderNotOpenedText());
        openFolderNote_->setVisible(!opened);
        // The note has just come or gone, and the fixed height does not follow by itself.
        fitHeight();
    });

    // Runs for the form's own writes too. The controls are brought up to date first, then the
    // callback is told.
    connect(&settings, &Settings::changed, this, [this](const QString& key) {
        refresh();
        if (key == videoKey || key == cameraKey || key == soundKey)
            onChanged_();
    });
    DemoRecorder& recorder = app_.recorder();
    connect(&recorder, &DemoRecorder::camerasChanged, this, &DemoSettings::refresh);
    connect(&recorder, &DemoRecorder::micsChanged, this, &DemoSettings::refresh);
    // Sets the first state without calling onChanged_, which only the settings' signal does.
    refresh();
}

void DemoSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // New lists come back through camerasChanged and micsChanged, which run refresh().
    app_.recorder().refreshDevices();
}

QString DemoSettings::syncLabel(double storedMs)
{
    // The wide clamp is there for the cast below: a double beyond the range of long long cannot be
    // converted. NaN shows as 0, and infinities take the slider's limits. Truncation turns 12.7
    // into 12 and -12.7 into -12.
    double shown = std::isfinite(storedMs) ? std::clamp(storedMs, -1e18, 1e18) : 0.0;
    if (std::isinf(storedMs))
        shown = storedMs > 0 ? syncLimitMs : -syncLimitMs;
    return QStringLiteral("%1 ms").arg(static_cast<long long>(std::trunc(shown)));
}

int DemoSettings::snappedMs(double storedMs)
{
    // Handled first, because clamp() lets NaN through and lround() has no meaningful result for
    // it.
    if (std::isnan(storedMs))
        return 0;
    const double clamped = std::clamp(storedMs, double(-syncLimitMs), double(syncLimitMs));
    // Rounds to the nearest step, halves away from zero: 12 is 2.4 steps and gives 10, 12.5 is 2.5
    // steps and gives 15. Out of range, 450 is first clamped to 300.
    return int(std::lround(clamped / syncStepMs)) * syncStepMs;
}

void DemoSettings::refresh()
{
    const Settings& settings = Settings::shared();
    const bool video = settings.boolValue(videoKey);
    const QString sound = settings.stringValue(soundKey);
    const bool microphone = sound != systemSound;
    const DemoRecorder& recorder = app_.recorder();

    {
        const QSignalBlocker quiet(take_);
        // The indexes follow the order in which the constructor added the two entries.
        take_->setCurrentIndex(video ? 0 : 1);
    }
    QList<std::pair<QString, QString>> cameras{{QStringLiteral("Default camera"), QString()}};
    for (const DemoRecorder::Device& device : recorder.cameras())
        cameras.append({device.name, device.id});
    fill(camera_, cameras, settings.stringValue(cameraKey));
    form_->setRowVisible(camera_, true);
    // An audio-only take has no use for a camera: the row stays in place but is greyed out with
    // its label.
    camera_->setEnabled(video);
    form_->labelForField(camera_)->setEnabled(video);

    QList<std::pair<QString, QString>> sounds{{QStringLiteral("What you hear (computer audio)"), systemSound},
                                              {QStringLiteral("Default microphone"), QString()}};
    for (const DemoRecorder::Device& device : recorder.mics())
        sounds.append({device.name, device.id});
    fill(sound_, sounds, sound);

    // The two kinds of sound swap rows: computer audio shows its own caption, a microphone shows
    // the two switches and theirs. Hidden switches keep their stored values.
    form_->setRowVisible(soundCaption_, !microphone);
    form_->setRowVisible(backing_, microphone);
    form_->setRowVisible(drums_, microphone);
    form_->setRowVisible(switchesCaption_, microphone);
    {
        const QSignalBlocker quietBacking(backing_);
        const QSignalBlocker quietDrums(drums_);
        backing_->setChecked(settings.boolValue(backingKey));
        drums_->setChecked(settings.boolValue(drumsKey));
    }
    const double syncMs = settings.doubleValue(syncKey);
    {
        const QSignalBlocker quiet(sync_);
        // The slider counts steps, hence the division. A stored 12 puts it at position 2, that is
        // 10 ms, while the label still reads 12 ms; with signals blocked the 12 is not overwritten
        // by the snapped value.
        sync_->setValue(snappedMs(syncMs) / syncStepMs);
    }
    syncValue_->setText(syncLabel(syncMs));
    syncCaption_->setText(
        microphone ? QStringLiteral("If your playing lands late against the band in a saved take, move this right; "
                                    "early, move it left.")
                   : QStringLiteral("Lines the sound up with the picture. If hits sound after the stick lands in a "
                                    "saved take, move this left; before, move it right."));
    fitHeight();
}

// Has to run after the texts and the row visibility are final, since it measures the form as it
// stands and fixes that height until the next call.
void DemoSettings::fitHeight()
{
    // Wrapped captions need their height for the form's one width, or they overlap the rows below.
    form_->invalidate();
    setFixedHeight(form_->totalHeightForWidth(formWidth));
}
