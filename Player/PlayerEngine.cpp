#include "Player/PlayerEngine.h"

#include "Audio/AudioIO.h"
#include "Player/SinkOutput.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double rate = AudioIO::sampleRateHz;

SteadyPlayerClock& steadyClock()
{
    static SteadyPlayerClock clock;
    return clock;
}

int64_t frameAt(double seconds) { return std::llround(seconds * rate); }

}  // namespace

PlayerEngine::PlayerEngine(QObject* parent)
    : PlayerEngine(steadyClock(), [] { return std::make_unique<SinkOutput>(); }, parent)
{
}

PlayerEngine::PlayerEngine(PlayerClock& clock, OutputFactory makeOutput, QObject* parent)
    : QObject(parent), clock_(clock), makeOutput_(std::move(makeOutput))
{
}

PlayerEngine::~PlayerEngine()
{
    // Nothing is called back from here on; the output closes its stream as it goes.
    onAudioStart_ = nullptr;
    onEnded_ = nullptr;
    stopTimers();
    output_.reset();
}

// ---- fields

void PlayerEngine::setElapsed(double value)
{
    if (value == elapsed_)
        return;
    elapsed_ = value;
    emit elapsedChanged();
}

void PlayerEngine::setDuration(double value)
{
    if (value == duration_)
        return;
    duration_ = value;
    emit durationChanged();
}

void PlayerEngine::setPlaying(bool value)
{
    if (value == playing_)
        return;
    playing_ = value;
    emit playingChanged();
}

void PlayerEngine::setCounting(bool value)
{
    if (value == counting_)
        return;
    counting_ = value;
    emit countingChanged();
}

void PlayerEngine::setCountBeat(int value)
{
    if (value == countBeat_)
        return;
    countBeat_ = value;
    emit countBeatChanged();
}

void PlayerEngine::setBpm(double value)
{
    if (value == bpm_)
        return;
    bpm_ = value;
    emit bpmChanged();
}

void PlayerEngine::setCountInOn(bool on)
{
    if (on == countInOn_)
        return;
    countInOn_ = on;
    emit countInOnChanged();
}

void PlayerEngine::setDrumsOn(bool on)
{
    const bool changed = on != drumsOn_;
    drumsOn_ = on;
    // Sent again even when unchanged: the switch always leaves the output saying what it shows.
    if (output_ && hasDrums())
        output_->setDrumsOn(on);
    if (changed)
        emit drumsOnChanged();
}

// ---- loading

void PlayerEngine::load(const QString& key, const std::filesystem::path& drumless,
                        const std::optional<std::filesystem::path>& drums, int bpm)
{
    if (loadedKey_ == key)
        return;
    stop();
    loadedKey_ = key;
    setBpm(double(bpm));
    auto stems = std::make_shared<StemPair>();
    stems->drumless = Stem::open(drumless);
    if (drums)
        stems->drums = Stem::open(*drums);
    stems_ = stems;
    if (!output_ && stems->drumless)
        output_ = makeOutput_();
    if (output_) {
        output_->setStems(stems_);
        if (stems->drums)
            output_->setDrumsOn(drumsOn_);
    }
    setDuration(stems->drumless ? double(stems->drumless->frames) / rate : 0);
    setElapsed(0);
}

void PlayerEngine::unload()
{
    stop();
    loadedKey_.reset();
    stems_.reset();
    if (output_)
        output_->setStems(std::make_shared<StemPair>());
    setDuration(0);
}

// ---- transport

void PlayerEngine::togglePlayback()
{
    if (playing_ || counting_)
        pause();
    else
        play();
}

void PlayerEngine::play()
{
    if (!loaded())
        return;
    if (countInOn_ && elapsed_ < countInWindowSeconds)
        startCountIn();
    else
        startAudio();
}

double PlayerEngine::countInPeriodSeconds() const
{
    const double period = 60 / bpm_;
    return bpm_ > 0 && std::isfinite(period) ? period : 60 / 120.0;
}

void PlayerEngine::startCountIn()
{
    setCounting(true);
    setCountBeat(1);
    countTimer_ = clock_.repeat(countInPeriodSeconds(), [this] { countInStep(); });
}

void PlayerEngine::countInStep()
{
    if (!counting_)
        return;  // a step already on its way when the count-in was paused or stopped
    const int next = countBeat_ + 1;
    if (next < 5) {
        setCountBeat(next);
        return;
    }
    // Beat 5 is never on show: the count-in ends in the same step.
    countTimer_.reset();
    setCounting(false);
    setCountBeat(next);
    startAudio();
}

void PlayerEngine::startAudio()
{
    if (!loaded() || !output_)
        return;
    const std::optional<double> soundsAt = output_->start(frameAt(elapsed_));
    timer_ = clock_.repeat(tickSeconds, [this] { tick(); });
    // A refused start still counts as playing: the first tick sees the failure and pauses.
    if (soundsAt && onAudioStart_) {
        // The handler may re-enter the engine; the copy keeps it alive while it runs.
        const AudioStartHandler handler = onAudioStart_;
        handler(*soundsAt, elapsed_);
    }
    setPlaying(true);
}

double PlayerEngine::heardSeconds() const
{
    return std::clamp(double(output_->heard().stemFrame) / rate, 0.0, duration_);
}

void PlayerEngine::tick()
{
    if (!loaded() || !playing_ || !output_)
        return;
    const PlayerOutput::Heard heard = output_->heard();
    setElapsed(std::clamp(double(heard.stemFrame) / rate, 0.0, duration_));
    const bool stopped = heard.state == PlayerOutput::State::ended || heard.state == PlayerOutput::State::failed;
    if (!stopped)
        return;
    if (elapsed_ < duration_ - endToleranceSeconds) {
        // The stream broke mid-song: stand where the listener stopped hearing it; the next play
        // reopens the stream. Silent, like every failure of the player.
        pause();
        return;
    }
    setPlaying(false);
    timer_.reset();
    if (onEnded_) {
        setElapsed(duration_);
        const std::function<void()> handler = onEnded_;
        handler();
    } else {
        stop();
    }
}

void PlayerEngine::stopTimers()
{
    timer_.reset();
    countTimer_.reset();
}

void PlayerEngine::pause()
{
    // A count-in has started no sound: the position stays where the next start begins.
    const double standAt = playing_ && loaded() && output_ ? heardSeconds() : elapsed_;
    if (output_)
        output_->pause();
    stopTimers();
    setCounting(false);
    setPlaying(false);
    setElapsed(standAt);
}

void PlayerEngine::stop()
{
    if (output_)
        output_->pause();
    stopTimers();
    setPlaying(false);
    setCounting(false);
    setElapsed(0);
}

void PlayerEngine::seek(double toTimeSeconds)
{
    double target = std::min(toTimeSeconds, duration_);
    target = std::max(target, 0.0);
    if (!(target == target))
        target = 0;
    setElapsed(target);
    if (output_ && loaded())
        output_->seek(frameAt(target));
}
