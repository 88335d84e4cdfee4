// A song plays through the real player (PlayerEngine on a SinkOutput, a private PulseAudio
// null sink as in tests/player) while a whole song of s seconds (default 60) is separated on
// another thread, as the processing queue does:
//
//   playback_under_separation_bench [s]
//
// Every 30 ms tick (the player's own) the main thread reads the playhead; it prints the stream's
// underruns, the playhead's advance against the wall clock, and the longest time the playhead
// stood still while playing. Run on demand, never by CI.
#include "PrivatePulse.h"
#include "TonePlayer.h"
#include "Audio/AudioIO.h"
#include "Bridge/DemucsBridge.h"
#include "Player/PlayerEngine.h"
#include "demucs/parallel.hpp"
#include "tests/engine/support/weights_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    rerevurid::choose_team_wait(argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    QCoreApplication app(argc, argv);
    PrivatePulse pulse;
    if (!pulse.started()) {
        std::fprintf(stderr, "could not start a private PulseAudio server\n");
        return 1;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path()
                                         / ("rimshade-playback-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string weights = (folder / "weights.bin").string();
    rimshade::testing::writeTestWeights(weights, 4, 7);

    // The song that plays: long enough to outlast the separation, a quiet sine on both stems.
    const int64_t playFrames = int64_t((seconds * 3 + 60) * AudioIO::sampleRateHz);
    std::vector<float> tone(size_t(2 * playFrames));
    for (int64_t f = 0; f < playFrames; ++f)
        tone[size_t(2 * f)] = tone[size_t(2 * f + 1)] = 0.1f * float(std::sin(0.0627 * double(f)));
    AudioIO::writeWAV(tone.data(), playFrames, folder / "drumless.wav");
    AudioIO::writeWAV(tone.data(), playFrames, folder / "drums.wav");
    tone = {};

    TonePlayer playing(folder);
    PlayerEngine& player = playing.player;
    player.togglePlayback();

    // The song to separate, as the queue's worker thread would.
    const int64_t frames = int64_t(seconds * AudioIO::sampleRateHz);
    std::vector<float> song(size_t(2 * frames));
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (float& s : song)
        s = noise(rng);
    std::atomic<bool> done{false};
    int32_t code = -1;
    QElapsedTimer wall;
    wall.start();
    std::thread worker([&] {
        float* drums = nullptr;
        float* drumless = nullptr;
        code = rs_separate_drums(weights.c_str(), song.data(), frames, &drums, &drumless, nullptr, nullptr);
        std::free(drums);
        std::free(drumless);
        done = true;
    });

    const double startPlayhead = player.elapsed();
    double lastPlayhead = startPlayhead, lastMove = 0.0, longestStill = 0.0;
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const double now = double(wall.nsecsElapsed()) * 1e-9;
        if (player.elapsed() != lastPlayhead) {
            lastPlayhead = player.elapsed();
            lastMove = now;
        }
        longestStill = std::max(longestStill, now - lastMove);
    }
    worker.join();
    const double took = double(wall.nsecsElapsed()) * 1e-9;
    std::printf("separation of %.0f s: code %d, %.2f s while playing\n", seconds, code, took);
    std::printf("playhead: %.2f s of song in %.2f s of wall time; longest still while playing %.3f s\n",
                lastPlayhead - startPlayhead, took, longestStill);
    std::printf("underruns: %lld\n", playing.underruns());
    player.stop();
    std::filesystem::remove_all(folder);
    return 0;
}
