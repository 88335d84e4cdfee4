// Takes end to end on a private PulseAudio daemon, with the real mixdown; the saved .m4a, decoded
// with FFmpeg, holds what was played where it was played.
//  - computer audio: the real tap records a tone and then a backing tone played into the default
//    output at known host times (the capture side is the fake, with no devices);
//  - microphone: the program's own capture session (Qt Multimedia over GStreamer, no camera)
//    records a tone played into the sink whose monitor is the microphone, and the song's
//    drumless stem is mixed in where the song began.
#include "Audio/AudioIO.h"
#include "Audio/PathText.h"
#include "AudioProbe.h"
#include "EventLoopWait.h"
#include "MediaFixtures.h"
#include "PrivatePulse.h"
#include "PulsePlayer.h"
#include "RealTapRecorder.h"
#include "Recorder/DemoRecorder.h"
#include "Recorder/HostClock.h"
#include "Recorder/QtCaptureBackend.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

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
    std::optional<QString> failure() const override { return real_->failure(); }
    void setOnFailure(std::function<void()> callback) override { real_->setOnFailure(std::move(callback)); }

    std::optional<double> lastFirst;

private:
    std::unique_ptr<ComputerAudioSource> real_ = ComputerAudioSource::systemTap();
};

// The application object of one case (recordings report through its event loop).
class CaseApplication {
public:
    CaseApplication() : app_(argc_, argv_) {}

private:
    int argc_ = 1;
    char name_[16] = "take_end_to_end";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_;
};

TEST(TakeEndToEnd, AComputerAudioTakeHoldsWhatWasPlayedWhereAndAsLoudAsItWasPlayed)
{
    CaseApplication app;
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
    playWhole(tonePlayer, sineTone(1000, 0.5, toneAmplitude));
    spin(200ms);
    playWhole(backingPlayer, sineTone(440, 0.5, backingAmplitude));
    spin(300ms);
    recorder.stopTake();
    ASSERT_TRUE(waitUntil([&] { return bool(recorder.lastTake()); })) << recorder.status().toStdString();
    EXPECT_TRUE(recorder.status().startsWith("Saved \u201cEnd to end \u2013 take ")) << recorder.status().toStdString();
    ASSERT_TRUE(watched->lastFirst);

    const auto saved = PathText::fromQString(recorder.lastTake()->toLocalFile());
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

// The sound server dies in the middle of a computer-audio take: the take ends by itself with what
// was recorded, and its status says it stopped early and why, as after a full disk.
TEST(TakeEndToEnd, AComputerAudioTakeWhoseSoundServerDiesEndsWithANote)
{
    CaseApplication app;
    PrivatePulse pulse;
    PulsePlayer player("rs_null");
    ASSERT_TRUE(player.ok());
    DemoRecorder recorder(realTapParts(pulse.dir(), ComputerAudioSource::systemTap()));

    recorder.start("", "system", false);
    recorder.startTake(computerAudioTake("Server gone"));
    ASSERT_TRUE(recorder.recording()) << recorder.status().toStdString();
    player.play(noise(30.0, 0.25));
    // Killed once the tap's file holds half a second (a null sink's monitor may take a while to wake).
    const auto recorded = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(pulse.dir()))
            if (entry.path().filename().string().starts_with("rimshade-mac-"))
                bytes = entry.file_size();
        return bytes;
    };
    ASSERT_TRUE(waitUntil([&] { return recorded() > AudioIO::sampleRateHz * 2 * sizeof(float) / 2; }));
    pulse.kill();
    ASSERT_TRUE(waitUntil([&] { return !recorder.recording(); }, 10s)) << "the take went on without its sound";
    ASSERT_TRUE(waitUntil([&] { return bool(recorder.lastTake()); })) << recorder.status().toStdString();
    const QString status = recorder.status();
    EXPECT_TRUE(status.startsWith("Saved \u201cServer gone \u2013 take ")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(" \u2014 the recording stopped early: the sound server dropped the recording "
                                "(Connection terminated)"))
        << status.toStdString();
    const AudioIO::InterleavedAudio kept = AudioIO::decodeInterleaved(PathText::fromQString(recorder.lastTake()->toLocalFile()));
    EXPECT_GT(kept.frames, AudioIO::sampleRateHz / 2) << "what was recorded is in the take";
    for (const auto& entry : std::filesystem::directory_iterator(pulse.dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("rimshade-mac-")) << "the tap's file is gone";
}

// The kit sound from a microphone through the program's own capture session, with no camera: the
// take is Qt's audio-only Matroska recording, mixed with the song's drumless stem where the song
// began. The kit sound may arrive late on this path (it passes the sound server and GStreamer);
// the test reports by how much and holds it to the take's tolerance.
TEST(TakeEndToEnd, AMicrophoneTakeHoldsTheKitAndTheBackingWhereTheyWerePlayed)
{
    CaseApplication app;
    PrivatePulse pulse({.microphone = true});
    PulsePlayer kit("rs_kit");            // what the microphone hears
    PulsePlayer song("rs_null");          // the player's output
    ASSERT_TRUE(kit.ok() && song.ok());
    EXPECT_EQ(QMediaDevices::defaultAudioInput().id(), "rs_mic");

    constexpr double stemToneAt = 0.25;  // into the song
    const std::filesystem::path drumless = pulse.dir() / "drumless.wav";
    MediaFixtures::stemFile(drumless, 2.0, stemToneAt, 440);

    auto capture = std::make_unique<QtCaptureBackend>();
    std::optional<double> zero;  // the last RecordingState report: the take's zero
    int entered = 0;             // more than one: the output restarted a stalled microphone
    QObject::connect(capture.get(), &CaptureBackend::recordingEntered, [&](double host) {
        zero = host;
        ++entered;
    });
    DemoRecorder::Parts parts = realMixParts(pulse.dir(), std::move(capture), ComputerAudioSource::systemTap());
    // Where the recording's first sample lay after the recording began, by the capture's clock: a
    // sound dropped as recording began shows here, and the mix must leave a gap for it.
    std::optional<double> fileLead;
    parts.mix = [&fileLead, mix = parts.mix](const TakeMixdown::Inputs& inputs) {
        if (inputs.cameraFile && inputs.cameraTimestampZeroSeconds)
            fileLead = *inputs.cameraTimestampZeroSeconds + AudioIO::startTimeSeconds(*inputs.cameraFile);
        return mix(inputs);
    };
    DemoRecorder recorder(std::move(parts));
    int started = 0;
    recorder.onRecordingStarted = [&] { ++started; };

    recorder.refreshDevices();
    ASSERT_TRUE(std::ranges::any_of(recorder.mics(), [](const CaptureDevice& d) { return d.id == "rs_mic"; }));
    // The drummer presses REC once the panel is up and the microphone live, or at once: a source
    // still starting must not shift the kit sound either.
    const struct {
        const char* when;
        std::chrono::milliseconds wait;
    } recs[] = {{"a second after the session started", 1s}, {"as the session started", 0ms}};
    for (const auto& rec : recs) {
        SCOPED_TRACE(rec.when);
        zero.reset();
        fileLead.reset();
        entered = 0;
        started = 0;
        recorder.start("", "rs_mic", false);
        ASSERT_TRUE(waitUntil([&] { return !recorder.starting(); }));
        ASSERT_TRUE(recorder.running()) << recorder.status().toStdString();
        spin(rec.wait);

        recorder.startTake(microphoneTake("Microphone take", drumless));
        ASSERT_TRUE(recorder.recording()) << recorder.status().toStdString();
        ASSERT_TRUE(waitUntil([&] { return started > 0; }, 10s)) << "the microphone's sound never reached the file";
        spin(300ms);

        constexpr double kitAmplitude = 0.5;
        playWhole(kit, sineTone(1000, 0.5, kitAmplitude));
        spin(500ms);  // a player starved by a busy machine plays the tone out late
        song.play(sineTone(440, 0.8, 0.0));  // the song's audio, silent here: only its start counts
        ASSERT_TRUE(waitUntil([&] { return bool(song.startedAt()); }));
        recorder.noteSongStart(*song.startedAt(), 0.0);
        waitUntil([&] { return song.done(); });
        spin(300ms);
        const std::optional<QUrl> earlier = recorder.lastTake();
        recorder.stopTake();
        ASSERT_TRUE(waitUntil([&] { return recorder.lastTake() != earlier; })) << recorder.status().toStdString();
        EXPECT_TRUE(recorder.status().startsWith("Saved \u201cMicrophone take \u2013 take ")) << recorder.status().toStdString();
        EXPECT_EQ(started, 1);
        ASSERT_TRUE(zero);
        ASSERT_TRUE(fileLead) << "the capture's clock did not place the recording";
        // The take's timeline starts at the recording's start, or at the file's first sample when
        // that came a little before.
        const double timelineZero = *zero + std::min(*fileLead, 0.0);

        const auto saved = PathText::fromQString(recorder.lastTake()->toLocalFile());
        EXPECT_EQ(saved.extension(), ".m4a");
        const AudioIO::InterleavedAudio heard = AudioIO::decodeInterleaved(saved);
        const double rate = AudioIO::sampleRateHz;
        const auto kitOnset = AudioProbe::onsetFrame(heard.samples, float(kitAmplitude / 5));
        ASSERT_TRUE(kitOnset) << "no kit sound in the take";
        const double backingAt = *song.startedAt() + stemToneAt - timelineZero;
        const auto backingOnset = AudioProbe::onsetFrame(heard.samples, 0.05f, int64_t((backingAt - 0.15) * rate));
        ASSERT_TRUE(backingOnset) << "no backing in the take";

        const double kitLateMs = (timelineZero + double(*kitOnset) / rate - *kit.startedAt()) * 1000;
        const double backingLateMs = (double(*backingOnset) / rate - backingAt) * 1000;
        // The level by the tone's typical peak over 10 ms stretches: a busy machine may drop a few
        // milliseconds of the capture, which would pull its RMS down, and the seam left there makes
        // the AAC encoder overshoot.
        const int64_t middle = *kitOnset + int64_t(0.1 * rate);
        const int64_t end = middle + int64_t(0.3 * rate);
        const double kitRmsDb =
            AudioProbe::decibels(AudioProbe::rms(heard.samples, middle, end) / (kitAmplitude / std::sqrt(2.0)));
        const double kitPeakDb =
            AudioProbe::decibels(AudioProbe::typicalPeak(heard.samples, middle, end, int64_t(0.01 * rate)) / kitAmplitude);
        std::printf("microphone take, REC %s: kit heard %.1f ms late, backing %.1f ms late "
                    "(kit against backing %.1f ms); kit level %+.2f dB RMS, %+.2f dB peak; recording's first sound "
                    "%.1f ms after REC; microphone restarted %d times\n",
                    rec.when, kitLateMs, backingLateMs, kitLateMs - backingLateMs, kitRmsDb, kitPeakDb,
                    *fileLead * 1000, entered - 1);
        EXPECT_NEAR(kitLateMs, 0, 75);
        EXPECT_NEAR(backingLateMs, 0, 75);
        EXPECT_NEAR(kitPeakDb, 0, 1.0) << "the microphone's sound at its own level";
        recorder.stop();
    }
}

// The recorder goes (the window closed) while a microphone take records: the take is stopped, the
// program's own capture session reports it stopped through the event loop the recorder turns
// itself, and the take is saved before the recorder is gone.
TEST(TakeEndToEnd, AMicrophoneTakeUnderWayAsTheRecorderGoesIsSaved)
{
    CaseApplication app;
    PrivatePulse pulse({.microphone = true});
    PulsePlayer kit("rs_kit");
    ASSERT_TRUE(kit.ok());
    const std::filesystem::path takes = pulse.dir() / "takes";
    {
        DemoRecorder recorder(realMixParts(pulse.dir(), std::make_unique<QtCaptureBackend>(),
                                           ComputerAudioSource::systemTap()));
        int started = 0;
        recorder.onRecordingStarted = [&] { ++started; };
        recorder.start("", "rs_mic", false);
        ASSERT_TRUE(waitUntil([&] { return !recorder.starting(); }));
        ASSERT_TRUE(recorder.running()) << recorder.status().toStdString();
        recorder.startTake(microphoneTake("Closed window", pulse.dir() / "none.wav"));
        ASSERT_TRUE(waitUntil([&] { return started > 0; }, 10s)) << "the microphone's sound never reached the file";
        playWhole(kit, sineTone(1000, 0.5, 0.5));
        spin(300ms);
    }
    ASSERT_TRUE(std::filesystem::exists(takes)) << "no take was saved";
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(takes))
        if (entry.is_regular_file())
            saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].filename().string().starts_with("Closed window \u2013 take ")) << saved[0];
    EXPECT_TRUE(AudioProbe::onsetFrame(AudioIO::decodeInterleaved(saved[0]).samples, 0.1f)) << "the kit sound is in it";
    for (const auto& entry : std::filesystem::directory_iterator(pulse.dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("rimshade-take-")) << "the recording is gone";
}

}  // namespace
