// The demo-cam panel and its settings form, on a recorder with fake capture parts: what each
// shows for the stored settings and the recorder's state, which changes call the host back, and
// the sync offset's snapping and label.
#include "DemoScreenSupport.h"
#include "PlayerScreenSupport.h"
#include "ScreenTestSupport.h"
#include "Model/Settings.h"
#include "Screens/DemoCam/DemoSettings.h"
#include "Screens/DemoCamPanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVideoFrameFormat>

#include <cmath>
#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;

// The forms and panels under test are handed only the model and a callback. The tests steer them
// from outside, through the shared settings, the recorder's fake parts and the workspace.
// FirstRunShowsTheDefaults needs those shared settings to hold their defaults when a test begins.
class DemoCam : public ScreenFixture {
protected:
    void SetUp() override
    {
        // The base comes first, since the fake recorder is installed into the model that the
        // fixture provides.
        ScreenFixture::SetUp();
        fakes = installFakeRecorder(model());
    }
    DemoRecorder& recorder() { return model().recorder(); }
    static Settings& settings() { return Settings::shared(); }
    static QStringList entries(const QComboBox* choice)
    {
        QStringList texts;
        for (int i = 0; i < choice->count(); ++i)
            texts << choice->itemText(i);
        return texts;
    }
    // Picks the entry `text` as a person would (an activated entry).
    static void choose(QComboBox* choice, const QString& text)
    {
        // findText gives -1 for a missing entry. The assertion then leaves only this helper: the
        // calling test goes on with the failure recorded, so its later checks may fail as a
        // consequence.
        const int index = choice->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        choice->setCurrentIndex(index);
        // Qt sends activated only when a person picks an entry, not on setCurrentIndex, so it has
        // to be emitted by hand.
        emit choice->activated(index);
        settle();
    }
    // isVisible() is also false while a parent is hidden, so the answer means something only after
    // showAt has shown the form.
    static bool rowShown(QWidget* field) { return field->isVisible(); }

    FakeRecorderParts fakes;
    // Not passed to any form: it stands in for the desktop, recording the paths asked for in
    // `opened`, while `opens` decides whether opening succeeds.
    CountingWorkspace workspace;
};

// ---- the settings form

TEST_F(DemoCam, FirstRunShowsTheDefaults)
{
    DemoSettings form(model(), [] {});
    showAt(form, {360, 500});
    EXPECT_EQ(form.takeChoice()->currentText(), "Video + audio");
    EXPECT_EQ(form.cameraChoice()->currentText(), "Default camera");
    EXPECT_EQ(form.soundChoice()->currentText(), "What you hear (computer audio)");
    EXPECT_TRUE(rowShown(form.soundCaption()));
    EXPECT_FALSE(rowShown(form.backingSwitch()));
    EXPECT_FALSE(rowShown(form.drumsSwitch()));
    EXPECT_EQ(form.syncSlider()->value(), 0);
    EXPECT_EQ(form.syncValue()->text(), "0 ms");
    EXPECT_TRUE(form.syncCaption()->text().startsWith("Lines the sound up with the picture."));
    EXPECT_EQ(entries(form.cameraChoice()), QStringList{"Default camera"}) << "no camera found";
    EXPECT_EQ(entries(form.soundChoice()), (QStringList{"What you hear (computer audio)", "Default microphone"}));
}

TEST_F(DemoCam, ShownFormListsTheDevicesInTheirOrder)
{
    // The order is chosen so that sorting would show: by id c1 would come first, by name
    // "Built-in" would. Only keeping the given order puts "USB cam" ahead.
    fakes.capture->cameraList = {{"c2", "USB cam"}, {"c1", "Built-in"}};
    fakes.capture->micList = {{"m1", "Kit interface"}};
    DemoSettings form(model(), [] {});
    showAt(form, {360, 500});
    EXPECT_EQ(entries(form.cameraChoice()), (QStringList{"Default camera", "USB cam", "Built-in"}));
    EXPECT_EQ(entries(form.soundChoice()),
              (QStringList{"What you hear (computer audio)", "Default microphone", "Kit interface"}));
}

TEST_F(DemoCam, OnlyTakeKindCameraAndKitSoundCallTheHost)
{
    fakes.capture->cameraList = {{"c1", "Cam"}};
    fakes.capture->micList = {{"m1", "Mic"}};
    int calls = 0;
    DemoSettings form(model(), [&] { ++calls; });
    showAt(form, {360, 500});
    // Filling the choices from the store also changes their current entries. That must not count
    // as a change by the user, or merely opening the form would call the host.
    EXPECT_EQ(calls, 0) << "the values in force when shown call nothing";

    choose(form.takeChoice(), "Audio only");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(form.cameraChoice()->isEnabled());
    EXPECT_EQ(settings().stringValue("demoCamera"), "") << "the disabled camera keeps its value";

    // Two calls, taking the count from 1 to 3: one for the take kind, one for the camera. Video
    // has to come back first because the camera choice is disabled for audio only.
    choose(form.takeChoice(), "Video + audio");
    choose(form.cameraChoice(), "Cam");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(settings().stringValue("demoCamera"), "c1");

    // One pick gives one call, but it also swaps rows: the two switches appear, the sound caption
    // goes and the sync caption changes its wording for a microphone.
    choose(form.soundChoice(), "Mic");
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(settings().stringValue("demoSound"), "m1");
    EXPECT_TRUE(rowShown(form.backingSwitch()));
    EXPECT_TRUE(form.backingSwitch()->isChecked());
    EXPECT_FALSE(form.drumsSwitch()->isChecked());
    EXPECT_TRUE(form.switchesCaption()->text().startsWith("Off: the drum part is only you."));
    EXPECT_TRUE(form.syncCaption()->text().startsWith("If your playing lands late against the band"));
    EXPECT_FALSE(rowShown(form.soundCaption()));

    // Both switches are set to the opposite of their starting state (backing on, drums off), so
    // the check after they are hidden can tell kept values from restored defaults.
    form.drumsSwitch()->setChecked(true);
    form.backingSwitch()->setChecked(false);
    // The slider counts steps of 5 ms, not milliseconds: -3 is stored as -15.0 and labelled "-15
    // ms".
    form.syncSlider()->setValue(-3);
    settle();
    EXPECT_EQ(calls, 4) << "switches and the slider call nothing";
    EXPECT_EQ(settings().doubleValue("demoSyncMs"), -15.0);
    EXPECT_EQ(form.syncValue()->text(), "-15 ms");

    choose(form.soundChoice(), "What you hear (computer audio)");
    EXPECT_EQ(calls, 5);
    EXPECT_FALSE(rowShown(form.backingSwitch()));
    EXPECT_TRUE(settings().boolValue("demoOrigDrums")) << "hidden switches keep their values";
    EXPECT_FALSE(settings().boolValue("demoBacking"));

    // There is no settle() before the checks, so the form has to follow the store and call the
    // host before setValue returns.
    settings().setValue("demoVideo", false);  // written elsewhere: the form follows and calls too
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(form.takeChoice()->currentText(), "Audio only");
}

TEST_F(DemoCam, AnUnknownStoredDeviceSelectsNothingAndStays)
{
    // Both ids are stored before the form exists and neither is among the fake devices, as when a
    // device has been unplugged since the last run.
    settings().setValue("demoCamera", "unplugged");
    settings().setValue("demoSound", "gone-mic");
    fakes.capture->cameraList = {{"c1", "Cam"}};
    DemoSettings form(model(), [] {});
    showAt(form, {360, 500});
    // Index -1 is Qt's "nothing selected". Falling back to the first entry would show the default
    // camera while the store still names another one.
    EXPECT_EQ(form.cameraChoice()->currentIndex(), -1);
    EXPECT_EQ(form.soundChoice()->currentIndex(), -1);
    EXPECT_EQ(settings().stringValue("demoCamera"), "unplugged");
    EXPECT_TRUE(rowShown(form.backingSwitch())) << "an unknown id is still a microphone";
}

TEST_F(DemoCam, SyncOffsetSnapsAndLabels)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double stored;
        int snapped;
        QString label;
    };
    // Snapping goes to the nearest 5 ms: 12 / 5 = 2.4 gives 2 steps, so 10, while 13 / 5 = 2.6
    // gives 3, so 15. Values beyond the range are held at 300 or -300, and NaN becomes 0. The
    // label isn't snapped: it drops the fraction, so -15.9 reads "-15 ms" and 12 stays "12 ms".
    // Infinities are labelled as the range's ends, but a huge finite value is cut at 10^18.
    const Case cases[] = {
        {0, 0, "0 ms"},          {-15, -15, "-15 ms"},   {-15.9, -15, "-15 ms"}, {12, 10, "12 ms"},
        {13, 15, "13 ms"},       {300, 300, "300 ms"},   {-302, -300, "-302 ms"}, {nan, 0, "0 ms"},
        {inf, 300, "300 ms"},    {-inf, -300, "-300 ms"}, {1e300, 300, "1000000000000000000 ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DemoSettings::snappedMs(c.stored), c.snapped) << c.stored;
        EXPECT_EQ(DemoSettings::syncLabel(c.stored), c.label) << c.stored;
    }
    // What the store holds is read as a double; a text that is no number reads as the default.
    settings().setValue("demoSyncMs", "-15.5");
    // -15.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(settings().doubleValue("demoSyncMs"), -15.5);
    settings().setValue("demoSyncMs", "soon");
    EXPECT_EQ(settings().doubleValue("demoSyncMs"), 0.0);

    DemoSettings form(model(), [] {});
    showAt(form, {360, 500});
    // The store still holds "soon" when this form opens. Asking the slider for its own ends checks
    // that they match the ±300 ms at which snapping stops.
    form.syncSlider()->setValue(form.syncSlider()->maximum());
    EXPECT_EQ(form.syncValue()->text(), "300 ms");
    form.syncSlider()->setValue(form.syncSlider()->minimum());
    EXPECT_EQ(form.syncValue()->text(), "-300 ms");
}

TEST_F(DemoCam, OpenTakesFolderCreatesAndOpensIt)
{
    DemoSettings form(model(), [] {});
    showAt(form, {360, 500});
    form.openFolderButton()->click();
    EXPECT_TRUE(fs::is_directory(LibraryPaths::takesDir()));
    // Comparing the whole list also proves that one click opens the folder once.
    EXPECT_EQ(workspace.opened, std::vector<fs::path>{LibraryPaths::takesDir()});
    EXPECT_FALSE(form.openFolderNote()->isVisible());
}

TEST_F(DemoCam, OpenTakesFolderSaysSoWhenNothingOpensIt)
{
    DemoSettings form(model(), [] {});
    showAt(form, {360, 500});
    workspace.opens = false;
    form.openFolderButton()->click();
    settle();
    EXPECT_TRUE(form.openFolderNote()->isVisible());
    EXPECT_EQ(form.openFolderNote()->text(), Workspace::takesFolderNotOpenedText());
    EXPECT_TRUE(form.openFolderNote()->text().contains(LibraryPaths::toQString(LibraryPaths::takesDir())));
    // Below the button and inside the form, which grew for it.
    EXPECT_GE(form.openFolderNote()->geometry().top(), form.openFolderButton()->geometry().bottom());
    // geometry() is relative to the parent widget, so this comparison relies on the note being
    // placed in the form's own coordinates. The settle() above lets the layout make room first.
    EXPECT_LE(form.openFolderNote()->geometry().bottom(), form.height());

    workspace.opens = true;
    form.openFolderButton()->click();
    settle();
    EXPECT_FALSE(form.openFolderNote()->isVisible()) << "a later open that works takes the note away";
}

// ---- the panel

TEST_F(DemoCam, PanelShowsPictureOrPlaceholderAndFollowsTheRecording)
{
    DemoCamPanel panel(model(), [] {});
    showAt(panel, {380, 300});
    // Two separate states: the placeholder takes the picture's place for audio only, whereas a
    // preview without a frame is still the preview, only black.
    EXPECT_FALSE(panel.showsPlaceholder()) << "first run: the camera picture";
    EXPECT_FALSE(panel.preview()->showsPicture()) << "black before the session runs";
    EXPECT_FALSE(panel.showsRecBadge());
    EXPECT_TRUE(panel.statusLines().isEmpty());
    // Kept to compare with the audio-only height below, at the same width, so that switching modes
    // doesn't make the panel jump.
    const int quiet = panel.heightForWidth(380);

    // Audio only: the placeholder even with a camera running, the area keeps its size.
    fakes.startCameraSession(recorder());
    // The host callback is empty here, so nothing restarts the recorder. The placeholder must
    // therefore come from the setting and not from the session's state.
    settings().setValue("demoVideo", false);
    settle();
    EXPECT_TRUE(panel.showsPlaceholder());
    EXPECT_EQ(panel.heightForWidth(380), quiet);

    // A take: the badge, the button disabled; without a camera the status speaks.
    settings().setValue("demoVideo", true);
    // The last argument asks for no video, so the take can begin without a camera. The TakeContext
    // below agrees with it: its sixth value is the video flag (false), its seventh says the sound
    // is the computer's (true).
    recorder().start("", "system", false);
    recorder().startTake(TakeContext{"Song", {}, {}, true, false, false, true, 0});
    settle();
    EXPECT_TRUE(recorder().recording());
    EXPECT_TRUE(panel.showsRecBadge());
    EXPECT_FALSE(panel.settingsButton()->isEnabled());
    recorder().stop();
    settle();
    EXPECT_FALSE(panel.showsRecBadge());
    EXPECT_TRUE(panel.settingsButton()->isEnabled());
}

TEST_F(DemoCam, PanelStatusIsCutAtThreeLines)
{
    DemoCamPanel panel(model(), [] {});
    showAt(panel, {380, 300});
    recorder().start("", "system", true);  // no camera: the recorder says so
    settle();
    ASSERT_EQ(recorder().status(), DemoRecorder::noCameraText());
    // Joining with spaces restores the message only because it fits within the line limit. A text
    // that was cut would not compare equal.
    EXPECT_EQ(panel.statusLines().join(' '), DemoRecorder::noCameraText());

    // A mix that fails names the error and the folder: a long text.
    fakes.tap->writeFile = [](const fs::path& file) { std::ofstream(file) << "not audio"; };
    fakes.tap->firstHost = 1.0;
    recorder().startTake(TakeContext{QString(200, u'x'), {}, {}, true, false, false, true, 0});
    recorder().stopTake();
    // The mix finishes after stopTake() has returned, so the failure has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return recorder().status().startsWith("Couldn't save"); }));
    settle();
    const QStringList lines = panel.statusLines();
    // Fatal on purpose: back() on an empty list is undefined. The ellipsis checked next tells a
    // cut text from one that happens to fill the lines exactly.
    ASSERT_EQ(lines.size(), DemoCamPanel::statusMaxLines);
    EXPECT_TRUE(lines.back().endsWith(u'\u2026'));
}

TEST_F(DemoCam, PopoverFormSwitchesToAudioOnlyInPlaceAndStopBlanksThePicture)
{
    fakes.capture->cameraList = {{"c1", "Cam"}};
    int calls = 0;
    DemoCamPanel panel(model(), [&] { ++calls; });
    showAt(panel, {380, 300});
    recorder().start("", "system", true);
    // The test plays the camera's part: it answers the pending start, then delivers one frame. The
    // frame's content doesn't matter, as the preview only has to have one.
    fakes.capture->answerStart(true);
    fakes.capture->showFrame(QVideoFrame(QVideoFrameFormat(QSize(16, 9), QVideoFrameFormat::Format_RGBA8888)));
    EXPECT_TRUE(panel.preview()->showsPicture());
    recorder().stop();
    // Checked without settle(): the picture must be gone by the time stop() returns.
    EXPECT_FALSE(panel.preview()->showsPicture()) << "a stopped session leaves the picture black";

    click(panel.settingsButton(), panel.settingsButton()->rect().center());
    ASSERT_TRUE(panel.showSettings());
    // The form is reached through a pointer that is dereferenced next, so a missing one must end
    // the test here.
    ASSERT_TRUE(panel.settingsForm());
    choose(panel.settingsForm()->takeChoice(), "Audio only");
    EXPECT_TRUE(panel.showsPlaceholder());
    EXPECT_TRUE(panel.showSettings()) << "the popover stays open";
    // Exactly one call also shows that opening the popover and filling its form called nothing.
    EXPECT_EQ(calls, 1) << "the host's callback went through the form";
    panel.setShowSettings(false);
    settle();
    EXPECT_FALSE(panel.showSettings());
}

// ---- the panel in the player

class DemoCamInThePlayer : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        first = addTrack({.title = QStringLiteral("First")});
        second = addTrack({.title = QStringLiteral("Second")});
        fakes = installFakeRecorder(model(), saveNamedAfterTheSong);
        // Set before any view is made, so that the player comes up with its demo-cam panel; the
        // test needs camPanel() to be there.
        Settings::shared().setValue("demoCamOn", true);
    }
    DemoRecorder& recorder() { return model().recorder(); }

    QUuid first, second;
    FakeRecorderParts fakes;
};

// "Saved …" tells of the take just recorded; on the next song it would speak of another song's
// take, so the player's next song takes it away. What the recorder says of its devices stays.
TEST_F(DemoCamInThePlayer, TheSavedMessageStaysWithItsSong)
{
    // Both ways to the next song are crossed with both kinds of message. In these rows
    // messageStays is the opposite of saved, whichever way the song changes.
    struct Case {
        const char* name;
        bool newScreen;   // the next song in a new player screen, or in the same one
        bool saved;       // a take saved, or the session's own message
        bool messageStays;
    } cases[] = {
        {"the next song in the same screen", false, true, false},
        {"the next song in a new screen", true, true, false},
        {"a device message in the same screen", false, false, true},
        {"a device message in a new screen", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(first);
        showAt(*view, {1440, 860});
        if (c.saved) {
            fakes.recordComputerAudioTake(recorder(), QStringLiteral("First"));
            ASSERT_TRUE(recorder().status().startsWith(QStringLiteral("Saved")));
        } else {
            recorder().start("", "system", true);  // no camera: the recorder says so
            settle();
            ASSERT_EQ(recorder().status(), DemoRecorder::noCameraText());
        }
        // A copy taken before the song changes, to compare with the status afterwards.
        const QString said = recorder().status();
        ASSERT_TRUE(view->camPanel());
        EXPECT_EQ(view->camPanel()->statusLines().join(' '), said);

        if (c.newScreen) {
            // The old screen is destroyed before the next is made. The recorder belongs to the
            // model and outlives both, so its status carries over unless the player clears it.
            view.reset();
            view = makeView(second);
            showAt(*view, {1440, 860});
        } else {
            view->showTrack(second);
        }
        settle();
        EXPECT_EQ(recorder().status().toStdString(), c.messageStays ? said.toStdString() : "");
        // Asked for again, because in the new-screen cases the earlier panel went with its view.
        ASSERT_TRUE(view->camPanel());
        EXPECT_EQ(view->camPanel()->statusLines().isEmpty(), !c.messageStays);
        view.reset();
        // The four cases share one recorder, so the session is ended here and the next case starts
        // its own.
        recorder().stop();
    }
}

}  // namespace
