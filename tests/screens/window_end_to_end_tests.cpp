// The real window, under Xvfb, with the real separation engine on a generated weights file and a
// generated song: the processing screen follows the run to its ready card, a damaged weights file
// shows as a failed stage, and a set list built on screen plays and survives a restart.
//
// Run by CTest through xvfb-run (see CMakeLists.txt); every step is a click on the window.
#include "ScreenTestSupport.h"

#include "App/Header.h"
#include "App/RimshadeApp.h"
#include "App/RootView.h"
#include "Design/PlainButton.h"
#include "Design/Resources.h"
#include "Model/LibraryJson.h"
#include "Screens/Library/TrackList.h"
#include "Screens/Library/TrackRow.h"
#include "Screens/LibraryView.h"
#include "Screens/Processing/ProcessingParts.h"
#include "Screens/ProcessingView.h"
#include "Screens/SetLists/SetListEditor.h"
#include "Screens/SetLists/SetListRail.h"
#include "Screens/SetLists/SetListRows.h"
#include "Screens/SetListsView.h"
#include "tests/engine/support/weights_writer.h"

#include <iostream>

namespace {

using State = Track::State;

class WindowEndToEnd : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        fs::create_directories(LibraryPaths::modelsDir());
        rimshade::testing::writeTestWeights(LibraryPaths::weightsFile().string(), 4, 11);
        writeWav(sources() / "Window Song.wav", 1.5, "Window Song", "Xvfb Band");
    }

    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = std::make_unique<MainWindow>();
        AppModel& app = window->rootView()->app();
        app.downloader().setConfig(noDownload());
        // Transcription needs the packaged drum models; without them a fake stands in.
        ProcessingSteps steps = ProcessingSteps::standard();
        if (!Resources::modelFile("DrumHits") || !Resources::modelFile("Beats"))
            steps.transcribe = fakeSteps(12).transcribe;
        app.setProcessingSteps(steps);
        showAt(*window, MainWindow::defaultSize);
        return window;
    }
    template <typename Screen>
    static Screen* current(MainWindow& window)
    {
        return dynamic_cast<Screen*>(window.rootView()->router().current());
    }
    // Clicks the library row of `id`, which queues the track and opens its processing screen.
    static void clickRow(MainWindow& window, const QUuid& id)
    {
        auto* library = current<LibraryView>(window);
        ASSERT_TRUE(library);
        settle();
        TrackRow* row = library->list()->row(id);
        ASSERT_TRUE(row);
        library->ensureWidgetVisible(row);
        click(row, row->rect().center());
    }
    static void press(PlainButton* button) { click(button, button->labelRect().center().toPoint()); }
    static void choose(MainWindow& window, Screen section)
    {
        NavPill* pill = window.rootView()->header()->pills()[size_t(section)];
        click(pill, pill->rect().center());
    }
};

TEST_F(WindowEndToEnd, ASongIsFollowedToItsChartAndASetListOfItSurvivesARestart)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb";
    QUuid songId;
    {
        auto window = openWindow();
        AppModel& app = window->rootView()->app();
        songId = *importNow(app, sources() / "Window Song.wav");
        clickRow(*window, songId);
        auto* view = current<ProcessingView>(*window);
        ASSERT_TRUE(view);

        // What the screen shows after each change of the tracks: the active card and the number.
        struct Seen {
            int active;
            QString percent;
        };
        std::vector<Seen> seen;
        QObject::connect(&app, &AppModel::realTracksChanged, view, [&] {
            int active = 0;
            for (int stage = 1; stage <= 3; ++stage)
                if (view->card(stage)->state() == StageCard::State::active)
                    active = stage;
            seen.push_back({active, view->title()->percent()});
        });
        ASSERT_TRUE(waitUntil([&] { return app.track(songId)->state == State::ready; }, std::chrono::minutes(10)));
        settle();

        std::vector<int> stage1Percents;
        bool sawStage2 = false;
        for (const Seen& s : seen) {
            if (s.active == 1)
                stage1Percents.push_back(s.percent.chopped(1).toInt());
            sawStage2 = sawStage2 || s.active == 2;
        }
        std::cout << "stage 1 showed:";
        for (int percent : stage1Percents)
            std::cout << ' ' << percent << '%';
        std::cout << (sawStage2 ? ", then stage 2" : "") << '\n';
        EXPECT_TRUE(std::is_sorted(stage1Percents.begin(), stage1Percents.end()));
        ASSERT_FALSE(stage1Percents.empty());
        EXPECT_LT(stage1Percents.front(), stage1Percents.back()) << "the percentage climbs during stage 1";
        EXPECT_TRUE(sawStage2);
        for (int stage = 1; stage <= 3; ++stage)
            EXPECT_EQ(view->card(stage)->status(), "DONE");
        EXPECT_EQ(view->title()->percent(), "100%");
        ASSERT_FALSE(view->doneCard()->isHidden());

        // The hit count is the number of entries of the notes file written.
        const Track ready = *app.track(songId);
        auto notes = LibraryJson::decodeNotes(
            QByteArray::fromStdString(readText(LibraryPaths::stemsDir() / ready.notesFileName->toStdString())));
        ASSERT_TRUE(notes);
        EXPECT_EQ(view->doneCard()->stats(), ProcessingView::statsLine(notes->size(), ready.bpm));

        press(view->doneCard()->openButton());
        EXPECT_EQ(app.route(), Route::player(songId));

        // A damaged weights file: the next song's run fails, and its screen says so.
        writeText(LibraryPaths::weightsFile(), "damaged weights");
        const QUuid second = *importNow(app, sources() / "Window Song.wav");
        choose(*window, Screen::library);
        clickRow(*window, second);
        auto* failing = current<ProcessingView>(*window);
        ASSERT_TRUE(failing);
        ASSERT_TRUE(waitUntil([&] { return !app.workerRunning(); }, std::chrono::minutes(10)));
        settle();
        EXPECT_EQ(failing->card(1)->status(), "FAILED");
        EXPECT_EQ(failing->card(1)->state(), StageCard::State::failed);
        EXPECT_FALSE(failing->card(1)->shownError().isEmpty());
        EXPECT_TRUE(failing->doneCard()->isHidden());

        // A new set list holding the song, played with "▶ PLAY SET".
        choose(*window, Screen::setlists);
        auto* sets = current<SetListsView>(*window);
        ASSERT_TRUE(sets);
        press(sets->rail()->newButton());
        AddRow* add = sets->editor()->addRow(songId);
        ASSERT_TRUE(add);
        click(add, add->addRect().center().toPoint());
        ASSERT_EQ(sets->editor()->songRows().size(), 1u);
        press(sets->editor()->playButton());
        EXPECT_EQ(app.route(), Route::player(songId));
        EXPECT_TRUE(app.playSetId());
    }

    // A restart: a new window reads the library folder again.
    auto window = openWindow();
    choose(*window, Screen::setlists);
    auto* sets = current<SetListsView>(*window);
    ASSERT_TRUE(sets);
    ASSERT_EQ(sets->rail()->cardsInOrder().size(), 1u);
    EXPECT_EQ(sets->rail()->cardsInOrder()[0]->name(), "New set list");
    EXPECT_EQ(sets->rail()->cardsInOrder()[0]->summary(), "1 SONG · 0:02");
    ASSERT_EQ(sets->editor()->songRows().size(), 1u);
    EXPECT_EQ(sets->editor()->songRows()[0]->title(), "Window Song");
}

}  // namespace
