// The shared screen fixture itself: its settings store is private and fresh, and every seeded
// track reaches the state the fixture promises.
#include "ScreenTestSupport.h"

#include "Design/Fonts.h"
#include "Model/Settings.h"

#include <QLocale>

namespace {

// Checks the ground that tests built on the shared screen fixture rely on. The two settings tests
// work as a pair: the first leaves a changed layout in the store, the second expects the default.
// The other two seed the library, where one track's separation is held part-way: one test lets it
// go and waits for the track to become ready, the other hands it progress values and leaves it
// unfinished.
class Fixture : public ScreenFixture {};

}  // namespace

TEST_F(Fixture, PrivateSettingsWithTheScreenFilledAndTheBundledFonts)
{
    EXPECT_TRUE(Settings::shared().boolValue("didFillScreen"));
    EXPECT_EQ(Settings::shared().stringValue("libraryLayout"), "list");
    Settings::shared().setValue("libraryLayout", "grid");
    EXPECT_TRUE(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(QDir::tempPath()));
    EXPECT_EQ(QLocale().name(), "en_US");
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    for (auto resolved : Fonts::registerBundled())
        EXPECT_TRUE(resolved);
}

TEST_F(Fixture, SettingsStartClearedInEveryTest)
{
    // The test before stored "grid"; this one starts from the defaults again.
    EXPECT_EQ(Settings::shared().stringValue("libraryLayout"), "list");
}

TEST_F(Fixture, SeededTracksReachEveryState)
{
    seedLibrary();
    using S = Track::State;
    struct Case {
        Seed seed;
        S state;
        const char* status;
    } cases[] = {
        {Seed::readyFull, S::ready, "▶ READY"},
        {Seed::readyBare, S::ready, "▶ READY"},
        {Seed::fresh, S::unprocessed, "CLICK TO PROCESS"},
        {Seed::failed, S::unprocessed, "FAILED · RETRY"},
        {Seed::processing, S::processing, "WORKING 43%"},
        {Seed::queued, S::queued, "QUEUED"},
        {Seed::requeued, S::queued, "QUEUED"},
        {Seed::easyExtreme, S::ready, "▶ READY"},
        {Seed::hardExtreme, S::ready, "▶ READY"},
        {Seed::hugeDifficulty, S::ready, "▶ READY"},
        {Seed::negativeDifficulty, S::ready, "▶ READY"},
    };
    for (const auto& c : cases) {
        const Track t = track(c.seed);
        EXPECT_EQ(t.state, c.state) << t.title.toStdString();
        EXPECT_EQ(t.statusLabel(), QString::fromUtf8(c.status)) << t.title.toStdString();
    }
    // The stage survives requeueing even though the label is plain "QUEUED".
    EXPECT_EQ(track(Seed::requeued).stageIndex, 2);
    // A negative index is kept as stored; only painting wraps it, so -1 modulo 5 becomes sticker
    // 4.
    EXPECT_EQ(track(Seed::easyExtreme).colorIndex, -1);
    // Close to the top of a signed 64-bit integer (about 9.22e18), so a narrower type on the way
    // would change it.
    EXPECT_EQ(track(Seed::hugeDifficulty).difficulty, 9'000'000'000'000'000'000LL);
    EXPECT_FALSE(track(Seed::readyBare).bpm || track(Seed::readyBare).durationSeconds
                 || track(Seed::readyBare).difficulty || track(Seed::readyBare).notesFileName);
    EXPECT_FALSE(model().notes(track(Seed::readyFull)).empty());
    // The queue holds waiting tracks only, in order; the one being processed is not in it.
    EXPECT_EQ(model().processingQueue(), (std::deque<QUuid>{id(Seed::queued), id(Seed::requeued)}));

    // Must come after the table above: once released, the track leaves "WORKING 43%".
    releaseGate();
    EXPECT_TRUE(waitUntil([&] { return track(Seed::processing).state == S::ready; }));
}

TEST_F(Fixture, HeldSeparationReportsWhatTheTestHandsIt)
{
    seedLibrary();
    // Halves round away from zero (12.5 gives 13, 99.5 gives 100) and values outside 0 to 1 are
    // clamped. The closing 0.5 shows that the label can fall again after 100%.
    struct Case {
        double reported;
        const char* status;
    } cases[] = {
        {0.125, "WORKING 13%"},
        {0.995, "WORKING 100%"},
        {-3, "WORKING 0%"},
        {7, "WORKING 100%"},
        {0.5, "WORKING 50%"},
    };
    for (const auto& c : cases) {
        // Stops at a failed report, since the label would then still show the case before.
        ASSERT_TRUE(reportProgress(c.reported)) << c.reported;
        EXPECT_EQ(track(Seed::processing).statusLabel(), QString::fromUtf8(c.status)) << c.reported;
    }
    // Reporting 100% or more does not finish a track; its state changes only when the separation
    // ends.
    EXPECT_EQ(track(Seed::processing).state, Track::State::processing);
}
