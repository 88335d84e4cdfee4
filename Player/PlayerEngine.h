#pragma once
// Plays one processed song as its two stems at once, the drumless mix and the separated drums,
// locked frame for frame in one output stream; the drums are switched in and out by their gain
// alone, so switching never costs sync. Before a start from the very top it can run a visual
// four-beat count-in at the song's tempo (it makes no sound). While playing it copies the heard
// position into `elapsed` every 0.03 s, detects the end of the song, and tells its owner at
// which host-clock time and song position each start sounds (the demo-take recorder lines takes
// up with it).
//
// Main thread only. The player screen creates one engine with the screen and keeps it while the
// screen stays; a set list rolling on reloads the same engine. Each field has one change signal
// that fires only when the value changes (a NaN always counts as a change). Timers and the host
// clock come through a PlayerClock, the sound through a PlayerOutput made at the first load;
// tests hand in a manual clock and a fake output. Callbacks come last in each step and may
// re-enter the engine (a set list loads its next song from inside onEnded).
#include "Player/PlayerClock.h"
#include "Player/PlayerOutput.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class PlayerEngine final : public QObject {
    Q_OBJECT
public:
    using OutputFactory = std::function<std::unique_ptr<PlayerOutput>()>;

    // The real engine: steady_clock, precise QTimers and a PulseAudio stream.
    explicit PlayerEngine(QObject* parent = nullptr);
    // `clock` must outlive the engine; `makeOutput` runs once, at the first load.
    PlayerEngine(PlayerClock& clock, OutputFactory makeOutput, QObject* parent = nullptr);
    ~PlayerEngine() override;  // releases stems, timers and callbacks; calls nothing back

    static constexpr double tickSeconds = 0.03;
    // A start closer to the top than this runs the count-in (when it is on).
    static constexpr double countInWindowSeconds = 0.05;
    // An end is an end when the heard position is this close to the duration.
    static constexpr double endToleranceSeconds = 0.06;

    // ---- observable fields
    double elapsed() const { return elapsed_; }
    double duration() const { return duration_; }
    bool playing() const { return playing_; }
    bool drumsOn() const { return drumsOn_; }
    void setDrumsOn(bool on);
    bool countInOn() const { return countInOn_; }
    void setCountInOn(bool on);
    bool counting() const { return counting_; }
    int countBeat() const { return countBeat_; }
    double bpm() const { return bpm_; }
    const std::optional<QString>& loadedKey() const { return loadedKey_; }
    bool hasDrums() const { return stems_ && stems_->drums; }
    bool loaded() const { return stems_ && stems_->drumless; }

    // (host-clock seconds at which the audio begins, song position it begins from)
    using AudioStartHandler = std::function<void(double hostSeconds, double positionSeconds)>;
    void setOnAudioStart(AudioStartHandler handler) { onAudioStart_ = std::move(handler); }
    void setOnEnded(std::function<void()> handler) { onEnded_ = std::move(handler); }

    // ---- operations
    // Same key as loaded: nothing at all happens. Another key: stops, then opens the stems (a
    // stem that won't open stays absent, silently).
    void load(const QString& key, const std::filesystem::path& drumless,
              const std::optional<std::filesystem::path>& drums, int bpm);
    // Stops and forgets the song: nothing loaded, duration 0 (a screen that cannot load its song).
    void unload();
    void togglePlayback();  // pause while playing or counting in, else play
    void pause();
    void stop();
    void seek(double toTimeSeconds);

    // The count-in's beat period: 60 / bpm, at 120 bpm when the tempo has no period (0 or below).
    double countInPeriodSeconds() const;

signals:
    void elapsedChanged();
    void durationChanged();
    void playingChanged();
    void drumsOnChanged();
    void countInOnChanged();
    void countingChanged();
    void countBeatChanged();
    void bpmChanged();

private:
    void play();
    void startCountIn();
    void countInStep();
    void startAudio();
    void tick();
    void stopTimers();

    void setElapsed(double value);
    void setDuration(double value);
    void setPlaying(bool value);
    void setCounting(bool value);
    void setCountBeat(int value);
    void setBpm(double value);
    double heardSeconds() const;

    PlayerClock& clock_;
    OutputFactory makeOutput_;
    std::unique_ptr<PlayerOutput> output_;
    std::shared_ptr<const StemPair> stems_;

    double elapsed_ = 0;
    double duration_ = 0;
    bool playing_ = false;
    bool drumsOn_ = false;
    bool countInOn_ = false;
    bool counting_ = false;
    int countBeat_ = 0;
    double bpm_ = 120;
    AudioStartHandler onAudioStart_;
    std::function<void()> onEnded_;
    std::unique_ptr<RepeatingTimer> timer_;
    std::unique_ptr<RepeatingTimer> countTimer_;
    std::optional<QString> loadedKey_;
};
