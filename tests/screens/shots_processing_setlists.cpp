// Screenshots of the processing and set-lists screens in every state that matters, for a person to
// look at beside the screens' descriptions. Not a test: run by hand under Xvfb, for example
//   xvfb-run -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb RIMSHADE_SHOTS_DIR=/tmp/shots \
//       build/tests/screens/processing_setlists_shots
// Each state is saved at 1440×900 and at 1100×720, with the header above the screen as the
// window shows it.
#include "ScreenTestSupport.h"

#include "App/Header.h"
#include "App/Navigation.h"
#include "App/RootView.h"
#include "Design/Theme.h"
#include "Model/AppError.h"
#include "Model/LibraryJson.h"
#include "Model/UuidText.h"
#include "Screens/SetListsView.h"
#include "Screens/ProcessingView.h"

#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>

namespace {

// The window's content without the model it would make: header, rule and one screen on the stage.
class Frame : public QWidget {
public:
    Frame(QWidget* screen, Screen section)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new AppHeader(this);
        header->setSection(section);
        column->addWidget(header);
        column->addWidget(new Rule(this));
        column->addWidget(screen, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Theme::paintStage(painter, rect());
    }
};

QString outDir()
{
    const QString dir = qEnvironmentVariable("RIMSHADE_SHOTS_DIR", QDir::tempPath() + "/rimshade-shots");
    QDir().mkpath(dir);
    return dir;
}

class Shots : public ScreenFixture {
protected:
    // Saves `screen` framed at both window sizes; `before` runs after each resize (a scroll).
    void save(QWidget* screen, Screen section, const QString& name, const std::function<void()>& before = {})
    {
        Frame frame(screen, section);
        for (QSize size : {QSize(1440, 900), QSize(1100, 720)}) {
            showAt(frame, size);
            if (before)
                before();
            settle();
            const QString file = QStringLiteral("%1/%2-%3x%4.png").arg(outDir(), name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(frame.grab().save(file)) << file.toStdString();
        }
        screen->setParent(nullptr);
    }
    void saveProcessing(const std::optional<QUuid>& id, const QString& name)
    {
        ProcessingView view(model(), id);
        save(&view, Screen::library, name);
    }
};

TEST_F(Shots, Processing)
{
    seedLibrary();
    // The queued track's transcription waits, so stage 2 can be seen active.
    auto held = std::make_shared<std::atomic<bool>>(false);
    ProcessingSteps steps = fakeSteps(312);
    const QUuid queued = id(Seed::queued), requeued = id(Seed::requeued);
    auto fake = steps.transcribe;
    steps.transcribe = [=](const TranscriptionJob& job) {
        const fs::path& song = job.song;
        if (song.stem().string() == uuidText(queued).toStdString())
            while (!*held)
                QThread::msleep(2);
        if (song.stem().string() == uuidText(requeued).toStdString())
            throw AppError("held transcription fails", QStringLiteral("The tab could not be written."));
        return fake(job);
    };
    saveProcessing(id(Seed::processing), "processing-stage1-43");
    saveProcessing(id(Seed::queued), "processing-queued");
    saveProcessing(id(Seed::failed), "processing-failed-stage1");
    saveProcessing(id(Seed::readyFull), "processing-ready");
    saveProcessing(QUuid::createUuid(), "processing-unknown");

    // The held separation is inside the old steps; the next runs take these.
    model().setProcessingSteps(steps);
    releaseGate();
    ASSERT_TRUE(waitUntil([&] {
        const Track t = track(Seed::queued);
        return t.state == Track::State::processing && t.stageIndex == 2;
    }));
    saveProcessing(id(Seed::queued), "processing-stage2-active");
    *held = true;
    ASSERT_TRUE(waitUntil([&] {
        const Track t = track(Seed::requeued);
        return t.state == Track::State::unprocessed && !t.statusMessage.isEmpty();
    }));
    saveProcessing(id(Seed::requeued), "processing-failed-stage2");
    saveProcessing(id(Seed::queued), "processing-ready-312");
}

TEST_F(Shots, SetLists)
{
    seedLibrary();
    AppModel& app = model();
    {
        SetListsView view(app);
        save(&view, Screen::setlists, "setlists-none");
    }
    app.newSetlist();
    app.renameSetlist(app.setlists()[0].id, "Friday Rehearsal");
    app.addSong(id(Seed::readyFull), app.setlists()[0].id);
    app.addSong(id(Seed::hardExtreme), app.setlists()[0].id);
    app.addSong(id(Seed::readyBare), app.setlists()[0].id);
    app.newSetlist();
    app.setEditSetId(app.setlists()[0].id);
    {
        SetListsView view(app);
        save(&view, Screen::setlists, "setlists-editor");
    }
    for (int i = 0; i < 28; ++i)
        app.newSetlist();
    app.setEditSetId(app.setlists()[0].id);
    {
        SetListsView view(app);
        save(&view, Screen::setlists, "setlists-many-top");
        save(&view, Screen::setlists, "setlists-many-scrolled",
             [&] { view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum()); });
    }
}

TEST_F(Shots, ManyCandidatesScrolledToTheMiddle)
{
    const std::vector<Track> tracks = readyTracks(300, 200, 7);
    seedTracks(tracks);
    AppModel& app = model();
    app.newSetlist();
    for (size_t i = 0; i < 3; ++i)
        app.addSong(tracks[i].id, app.setlists()[0].id);
    SetListsView view(app);
    save(&view, Screen::setlists, "setlists-candidates-middle",
         [&] { view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2); });
}

TEST_F(Shots, SeededSetLists)
{
    seedLibrary();
    qputenv("RIMSHADE_SEED_SETLIST", "1");
    AppModel app;
    qunsetenv("RIMSHADE_SEED_SETLIST");
    SetListsView view(app);
    save(&view, Screen::setlists, "setlists-seeded-missing");
}

}  // namespace
