// Gaps in the sound while the machine is busy: the real player (PlayerEngine on a SinkOutput)
// plays a tone to a private PulseAudio null sink while N busy loops (each a process of its own,
// as other programs would be) take the cores, and the sink's monitor is captured:
//
//   playback_gaps_bench [N busy loops, default 0] [seconds of playback, default 300] [--server-rt]
//
// --server-rt gives the private server's threads real-time scheduling, as a desktop's sound server
// has for the threads that move the audio: without it, a server that waits for a core may itself
// leave the player's stream unread, and only a longer queue than the drums switch allows rides
// that out.
//
// A tone at 441 Hz and a quarter of full scale is never silent for more than a frame, so every run
// of silence of 5 ms or more in the capture, between the first and the last sound, is a gap (the
// stream ran dry). After that the drums switch is flipped 10 times, half a second apart; the drums
// stem is the tone inverted, so the drums on cancel to silence, and each switch is timed from the
// call to the first captured frame that answers it. That time counts from the frames captured when
// the switch was made, which lag what is sounding by the capture's own latency: it errs long.
// Prints the gaps, the switch times, the stream's underruns and the load average before and
// after; the machine may be shared, so the load goes with the figures. Run on demand.
#include "Audio/AudioIO.h"
#include "Player/PlayerEngine.h"
#include "PrivatePulse.h"
#include "TonePlayer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int64_t rate = AudioIO::sampleRateHz;
constexpr int64_t gapFrames = rate * 5 / 1000;
constexpr int switches = 10;
constexpr double switchApartSeconds = 0.5;

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void makeServerRealTime(const PrivatePulse& pulse)
{
    std::ifstream pidFile(pulse.dir() / "pulse" / "pid");
    pid_t server = 0;
    if (!(pidFile >> server))
        return;
    sched_param realTime{};
    realTime.sched_priority = 10;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task", error))
        if (sched_setscheduler(pid_t(std::atoi(task.path().filename().c_str())), SCHED_FIFO, &realTime) != 0)
            std::fprintf(stderr, "could not make the server's thread %s real-time\n", task.path().filename().c_str());
}

std::vector<pid_t> startBusyLoops(int count)
{
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();  // a program of its own, not a thread of the player's
            volatile uint64_t spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            children.push_back(pid);
    }
    return children;
}

void stopBusyLoops(const std::vector<pid_t>& children)
{
    for (const pid_t pid : children)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
}

bool silent(const int16_t* frame) { return std::abs(frame[0]) <= 1 && std::abs(frame[1]) <= 1; }

struct Gap {
    int64_t atFrame;
    int64_t frames;
};

// Runs of silence of at least 5 ms in frames [from, to) that lie between sounding frames.
std::vector<Gap> gapsIn(const std::vector<int16_t>& captured, int64_t from, int64_t to)
{
    std::vector<Gap> gaps;
    int64_t first = from;
    while (first < to && silent(&captured[2 * first]))
        ++first;
    int64_t run = 0;
    for (int64_t f = first; f < to; ++f) {
        if (silent(&captured[2 * f])) {
            ++run;
            continue;
        }
        if (run >= gapFrames)
            gaps.push_back({f - run, run});
        run = 0;
    }
    return gaps;
}

// The first frame at or after `from` that starts 10 ms of the switch's answer: silence when the
// drums went on, sound when they went off; -1 when none follows.
int64_t answerOf(const std::vector<int16_t>& captured, int64_t from, bool drumsOn)
{
    const int64_t frames = int64_t(captured.size() / 2);
    constexpr int64_t steady = rate / 100;
    int64_t run = 0;
    for (int64_t f = from; f < frames; ++f) {
        // Sound is a frame that is not silent, or any frame within a tone's zero crossing.
        const bool answers = drumsOn ? silent(&captured[2 * f]) : !silent(&captured[2 * f]) || run > 0;
        run = answers ? run + 1 : 0;
        if (run >= steady)
            return f - run + 1;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int loops = argc > 1 ? std::atoi(argv[1]) : 0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 300.0;
    const bool serverRealTime = argc > 3 && std::string(argv[3]) == "--server-rt";
    QCoreApplication app(argc, argv);
    PrivatePulse pulse;
    if (!pulse.started()) {
        std::fprintf(stderr, "could not start a private PulseAudio server\n");
        return 1;
    }
    if (serverRealTime)
        makeServerRealTime(pulse);
    const std::filesystem::path folder = pulse.dir() / "song";
    std::filesystem::create_directories(folder);
    const int64_t songFrames = int64_t((seconds + switches * switchApartSeconds + 5) * double(rate));
    {
        std::vector<float> tone(size_t(2 * songFrames));
        for (int64_t f = 0; f < songFrames; ++f)
            tone[size_t(2 * f)] = tone[size_t(2 * f + 1)] = 0.25f * float(std::sin(2 * M_PI * 441.0 * double(f) / double(rate)));
        AudioIO::writeWAV(tone.data(), songFrames, folder / "drumless.wav");
        for (float& s : tone)
            s = -s;
        AudioIO::writeWAV(tone.data(), songFrames, folder / "drums.wav");
    }

    TonePlayer playing(folder);
    PlayerEngine& player = playing.player;
    if (!pulse.startCapture()) {
        std::fprintf(stderr, "could not start the capture\n");
        return 1;
    }
    pulse.waitForMoreFrames(rate / 5);

    const std::string loadBefore = loadAverage();
    const std::vector<pid_t> busy = startBusyLoops(loops);
    spin(std::chrono::seconds(2));  // the loops take their cores before the song starts
    const int64_t playFrom = pulse.capturedFrames();
    player.togglePlayback();
    // In steps: each wait has a guard of its own for a capture that stopped.
    while (pulse.capturedFrames() - playFrom < int64_t(seconds * double(rate)))
        if (!pulse.waitForMoreFrames(std::min<int64_t>(10 * rate, int64_t(seconds * double(rate)))))
            break;
    const int64_t playTo = std::min<int64_t>(pulse.capturedFrames(), playFrom + int64_t(seconds * double(rate)));

    std::vector<std::pair<int64_t, bool>> flips;
    for (int i = 0; i < switches; ++i) {
        const bool on = !player.drumsOn();
        flips.emplace_back(pulse.capturedFrames(), on);
        player.setDrumsOn(on);
        pulse.waitForMoreFrames(int64_t(switchApartSeconds * double(rate)));
    }
    const std::string loadAfter = loadAverage();
    stopBusyLoops(busy);
    player.stop();
    pulse.waitForMoreFrames(rate / 5);

    const std::vector<int16_t> captured = pulse.samples();
    const std::vector<Gap> gaps = gapsIn(captured, playFrom, playTo);
    int64_t longest = 0;
    for (const Gap& g : gaps)
        longest = std::max(longest, g.frames);
    std::printf("busy loops %d%s, %.0f s played; load before %s, after %s\n", loops, serverRealTime ? ", server real-time" : "", double(playTo - playFrom) / double(rate),
                loadBefore.c_str(), loadAfter.c_str());
    std::printf("gaps >= 5 ms: %zu, longest %.1f ms; underruns %lld\n", gaps.size(), 1000.0 * double(longest) / double(rate),
                playing.underruns());
    for (const Gap& g : gaps)
        std::printf("  gap at %.3f s: %.1f ms\n", double(g.atFrame - playFrom) / double(rate), 1000.0 * double(g.frames) / double(rate));
    std::vector<double> heardAfterMs;
    for (const auto& [at, on] : flips) {
        const int64_t answer = answerOf(captured, at, on);
        heardAfterMs.push_back(answer < 0 ? -1 : 1000.0 * double(answer - at) / double(rate));
    }
    std::printf("drums switch heard after (ms, from the frames captured at the call):");
    for (const double ms : heardAfterMs)
        std::printf(" %.0f", ms);
    std::printf("; longest %.0f\n", *std::max_element(heardAfterMs.begin(), heardAfterMs.end()));
    return 0;
}
