// The player on a private PulseAudio null sink: a playing set list rolls through its songs by
// itself and stops at its end (or at an entry it cannot play), and the real program, opened on a
// library under Xvfb with RIMSHADE_START_PLAYER and RIMSHADE_AUTOPLAY, plays the drumless stem
// frame for frame. Real time: these run alone (RUN_SERIAL).
#include "PrivatePulse.h"
#include "Audio/AudioIO.h"
#include "PlayerScreenSupport.h"

#include <QProcess>

#include <random>

namespace {

constexpr int64_t rate = AudioIO::sampleRateHz;

// One server for the whole program: the sound system connects to it once.
PrivatePulse& pulse()
{
    static PrivatePulse server;
    return server;
}

class PlayerOnSink : public PlayerFixture {
protected:
    void SetUp() override
    {
        screenTestApp();  // the server's capture process needs the application object
        pulse();
        PlayerFixture::SetUp();
        ASSERT_TRUE(pulse().started());
    }
    // A player screen with the real engine that follows the route, as the window's router does.
    std::unique_ptr<PlayerView> realView(const QUuid& id)
    {
        auto view = std::make_unique<PlayerView>(model(), id);
        view->setStartCapture([] {});
        QObject::connect(&model(), &AppModel::routeChanged, view.get(),
                         [this, v = view.get()] { v->showTrack(model().route().track); });
        return view;
    }
    QUuid playSet(const std::vector<QUuid>& songs)
    {
        AppModel& app = model();
        app.newSetlist();
        for (const QUuid& id : songs)
            app.addSong(id, *app.editSetId());
        return *app.editSetId();
    }
};

TEST_F(PlayerOnSink, APlayingSetListRollsThroughItsSongsAndStops)
{
    const QUuid a = addTrack(), b = addTrack(), c = addTrack();
    const QUuid set = playSet({a, b, c});
    auto view = realView(a);
    std::vector<QUuid> opened;
    QObject::connect(view.get(), &PlayerView::trackChanged, [&] {
        if (view->trackID() && (opened.empty() || opened.back() != *view->trackID()))
            opened.push_back(*view->trackID());
    });
    model().playSetlist(*model().setlist(set));  // the route names the first song, which is open
    view->showTrack(model().route().track);
    ASSERT_FALSE(view->engine().playing()) << "the screen was opened before the set began";
    view->engine().togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return !model().playSetId(); })) << "the set ends by itself";
    EXPECT_EQ(opened, (std::vector<QUuid>{b, c}));
    EXPECT_FALSE(view->engine().playing());
    EXPECT_EQ(view->engine().elapsed(), 0.0);
}

TEST_F(PlayerOnSink, AnEntryWithNoLibraryTrackStopsPlayback)
{
    const QUuid a = addTrack();
    const QUuid ghost = QUuid::createUuid();
    const QUuid set = playSet({a});
    auto view = realView(a);
    // A song deleted from the library stays in no set list; this one names an id no track has.
    SetList withGhost = *model().setlist(set);
    withGhost.songs.push_back(ghost);
    model().setSetlists({withGhost});
    model().playSetlist(withGhost);
    view->engine().togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return view->trackID() == ghost; }, std::chrono::seconds(10)));
    EXPECT_FALSE(view->engine().playing());
    EXPECT_FALSE(view->engine().loaded());
    EXPECT_EQ(view->engine().duration(), 0.0);
}

// A private X server for the program under test.
class Xvfb {
public:
    Xvfb()
    {
        for (int n = 90 + getpid() % 400; n < 990 && display_.isEmpty(); n += 7) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
                continue;
            server_.start("Xvfb", {QStringLiteral(":%1").arg(n), "-nolisten", "tcp", "-screen", "0", "1600x1000x24"});
            if (!server_.waitForStarted(5000))
                return;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (waitUntil([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(5)))
                display_ = QStringLiteral(":%1").arg(n);
        }
    }
    ~Xvfb()
    {
        server_.terminate();
        server_.waitForFinished(3000);
    }
    const QString& display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

TEST_F(PlayerOnSink, TheProgramOpensThePlayerAndPlaysTheDrumlessStem)
{
    Xvfb x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    PlayerTrackSpec spec;
    spec.stemSeconds = 0;  // written below: seeded noise
    const QUuid id = addTrack(spec);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const int64_t frames = 4 * rate;
    std::vector<float> dry(2 * frames);
    std::vector<int16_t> drumless(2 * frames);
    for (int64_t i = 0; i < 2 * frames; ++i) {
        dry[i] = noise(random);
        drumless[i] = AudioIO::toPcm16(dry[i]);
    }
    AudioIO::writeWAV(dry.data(), frames, LibraryPaths::drumlessStem(id));
    // The track record names the stem now that it exists.
    auto tracks = *LibraryJson::decodeTracks(*LibraryJson::readFile(LibraryPaths::libraryFile()));
    tracks.front().drumlessFileName = LibraryPaths::toQString(LibraryPaths::drumlessStem(id).filename());
    LibraryJson::writeAtomically(LibraryPaths::libraryFile(), LibraryJson::encodeTracks(tracks));

    ASSERT_TRUE(pulse().startCapture());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("RIMSHADE_START_PLAYER", "");
    env.insert("RIMSHADE_AUTOPLAY", "");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(RIMSHADE_TEST_BINARY_DIR "/App/Rimshade"), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // The program starts, opens the player and plays the 4-s song to its end.
    const bool listened = pulse().waitForMoreFrames(8 * rate);
    app.terminate();
    app.waitForFinished(5000);
    ASSERT_TRUE(listened);

    // Every sounding frame continues a run of consecutive frames of the drumless stem.
    const auto captured = pulse().samples();
    const size_t capturedFrames = captured.size() / 2;
    int64_t runs = 0, mismatched = 0, expected = -1;
    std::vector<std::string> starts;  // capture frame -> stem frame of each run
    for (size_t f = 0; f < capturedFrames; ++f) {
        const int16_t* frame = &captured[2 * f];
        if (std::abs(frame[0]) <= 1 && std::abs(frame[1]) <= 1)
            continue;
        if (expected >= 0 && expected < frames && frame[0] == drumless[2 * expected]
            && frame[1] == drumless[2 * expected + 1]) {
            ++expected;
            continue;
        }
        int64_t found = -1;
        for (int64_t s = 0; f + 8 <= capturedFrames && found < 0 && s + 8 <= frames; ++s)
            if (std::equal(frame, frame + 16, drumless.begin() + 2 * s))
                found = s;
        if (found < 0) {
            ++mismatched;
            expected = -1;
            continue;
        }
        ++runs;
        starts.push_back(std::to_string(f) + "->" + std::to_string(found) + " after " + std::to_string(expected));
        EXPECT_TRUE(expected < 0 ? found == 0 : found > expected) << "from the top, never back: " << starts.back();
        expected = found + 1;
    }
    EXPECT_EQ(mismatched, 0) << "every sounding frame is a frame of the drumless stem";
    // One run from the top; on a machine loaded far beyond its cores the sound server has been
    // seen to skip a few milliseconds (one more run, forward), which this does not hide.
    EXPECT_GE(runs, 1) << "the player opened and played by itself";
    if (runs > 1)
        std::printf("frames skipped on the way: %s\n", testing::PrintToString(starts).c_str());
    EXPECT_EQ(expected, frames) << "to the song's last frame";
}

}  // namespace
