// A computer-audio take end to end on a private PulseAudio daemon: the recorder with the real tap
// and the real mixdown records a tone and then a backing tone played into the default output at
// known host times; the saved .m4a, decoded with FFmpeg, holds both where and as loud as they
// were played. (No camera: the capture side is the fake, with no devices.)
#include "Audio/AudioIO.h"
#include "Audio/Recorder/DemoRecorder.h"
#include "AudioProbe.h"
#include "PrivatePulse.h"
#include "PulsePlayer.h"
#include "RealTapRecorder.h"
#include "Model/LibraryPaths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The real tap, with the first-sample time of its last recording kept for the test.
class WatchedTap final : public ComputerAudioSource {
public:
    std::optional<QString> start(const std::filesystem::path& file) override { return real_->start(file); }
    void stop() override
    {
        real_->stop();
        if (real_->firstHostTime())
            lastFirst = real_->firstHostTime();
    }
    std::optional<std::filesystem::path> url() const override { return real_->url(); }
    std::optional<double> firstHostTime() const override { return real_->firstHostTime(); }
    std::optional<QString> writeError() const override { return real_->writeError(); }
    void setOnWriteError(std::function<void()> callback) override { real_->setOnWriteError(std::move(callback)); }

    std::optional<double> lastFirst;

private:
    std::unique_ptr<ComputerAudioSource> real_ = ComputerAudioSource::systemTap();
};

void spin(std::chrono::milliseconds time)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(TakeEndToEnd, AComputerAudioTakeHoldsWhatWasPlayedWhereAndAsLoudAsItWasPlayed)
{
    int argc = 1;
    char name[] = "take_end_to_end";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    PrivatePulse pulse;
    PulsePlayer tonePlayer("rs_null");
    PulsePlayer backingPlayer("rs_null");
    ASSERT_TRUE(tonePlayer.ok() && backingPlayer.ok());

    auto tap = std::make_unique<WatchedTap>();
    WatchedTap* watched = tap.get();
    DemoRecorder recorder(realTapParts(pulse.dir(), std::move(tap)));

    recorder.start("", "system", false);
    ASSERT_TRUE(recorder.running());
    recorder.startTake(computerAudioTake("End to end"));
    ASSERT_TRUE(recorder.recording()) << recorder.status().toStdString();
    spin(300ms);

    constexpr double toneAmplitude = 0.5;
    constexpr double backingAmplitude = 0.25;
    tonePlayer.play(sineTone(1000, 0.5, toneAmplitude));
    while (!tonePlayer.done())
        spin(5ms);
    spin(200ms);
    backingPlayer.play(sineTone(440, 0.5, backingAmplitude));
    while (!backingPlayer.done())
        spin(5ms);
    spin(300ms);
    recorder.stopTake();
    QElapsedTimer limit;
    limit.start();
    while (!recorder.lastTake() && limit.elapsed() < 30000)
        spin(20ms);
    ASSERT_TRUE(recorder.lastTake()) << recorder.status().toStdString();
    EXPECT_TRUE(recorder.status().startsWith("Saved \u201cEnd to end \u2013 take ")) << recorder.status().toStdString();
    ASSERT_TRUE(watched->lastFirst);

    const auto saved = LibraryPaths::fromQString(recorder.lastTake()->toLocalFile());
    EXPECT_EQ(saved.extension(), ".m4a");
    const AudioIO::InterleavedAudio heard = AudioIO::decodeInterleaved(saved);
    const double rate = AudioIO::sampleRateHz;
    struct Sound {
        const char* name;
        std::optional<double> playedAt;
        double amplitude;
        int64_t searchFrom;
    };
    const auto toneOnset = AudioProbe::onsetFrame(heard.samples, 0.1f);
    ASSERT_TRUE(toneOnset);
    const Sound sounds[] = {
        {"tone", tonePlayer.startedAt(), toneAmplitude, 0},
        {"backing", backingPlayer.startedAt(), backingAmplitude, *toneOnset + int64_t(0.6 * rate)},
    };
    for (const Sound& s : sounds) {
        ASSERT_TRUE(s.playedAt) << s.name;
        const auto onset = AudioProbe::onsetFrame(heard.samples, float(s.amplitude / 5), s.searchFrom);
        ASSERT_TRUE(onset) << s.name;
        const double errorMs = (*watched->lastFirst + double(*onset) / rate - *s.playedAt) * 1000;
        std::printf("%s heard %.1f ms after it was played\n", s.name, errorMs);
        EXPECT_NEAR(errorMs, 0, 20) << s.name;
        const int64_t middle = *onset + int64_t(0.1 * rate);
        const double level = AudioProbe::rms(heard.samples, middle, middle + int64_t(0.2 * rate));
        EXPECT_NEAR(AudioProbe::decibels(level / (s.amplitude / std::sqrt(2.0))), 0, 0.5) << s.name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(pulse.dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("rimshade-mac-")) << "the tap's file is gone";
}

}  // namespace
