#pragma once
// A manual clock that fires due timers when a test advances it, and a fake sound output on that
// clock that records every command and can fail: the engine's tests run in virtual time.
#include "Audio/AudioIO.h"
#include "Player/PlayerClock.h"
#include "Player/PlayerOutput.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ManualClock final : public PlayerClock {
public:
    double now() const override { return now_; }

    std::unique_ptr<RepeatingTimer> repeat(double periodSeconds, std::function<void()> fire) override
    {
        auto entry = std::make_shared<Entry>(Entry{periodSeconds, now_ + periodSeconds, std::move(fire), true});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves the time to now + seconds, firing every due timer at its own time, in time order.
    void advance(double seconds)
    {
        const double target = now_ + seconds;
        for (;;) {
            std::erase_if(entries_, [](const auto& e) { return !e->alive; });
            auto next = std::min_element(entries_.begin(), entries_.end(),
                                         [](const auto& a, const auto& b) { return a->due < b->due; });
            if (next == entries_.end() || (*next)->due > target + 1e-9)
                break;
            auto entry = *next;
            now_ = entry->due;
            entry->due += entry->period;
            const auto fire = entry->fire;  // the firing may cancel its own timer
            fire();
        }
        now_ = target;
    }

    int liveTimers() const
    {
        return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->alive; }));
    }

private:
    struct Entry {
        double period;
        double due;
        std::function<void()> fire;
        bool alive;
    };
    struct Handle final : RepeatingTimer {
        explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        ~Handle() override { entry->alive = false; }
        std::shared_ptr<Entry> entry;
    };

    double now_ = 1000;  // any host time; not 0, so a time of 0 stands out as wrong
    std::vector<std::shared_ptr<Entry>> entries_;
};

// Plays in virtual time: a start sounds the start lead after the call, then the stems advance
// with the clock. Each command is appended to `log` as text, e.g. "start 44100".
class FakeOutput final : public PlayerOutput {
public:
    FakeOutput(const ManualClock& clock, std::vector<std::string>& log) : clock_(clock), log_(log) {}

    bool refuseStarts = false;

    void setStems(std::shared_ptr<const StemPair> stems) override
    {
        frames_ = stems && stems->drumless ? stems->drumless->frames : 0;
        log_.push_back("stems " + std::to_string(frames_));
        state_ = State::idle;
        standFrame_ = 0;
    }
    std::optional<double> start(int64_t stemFrame) override
    {
        if (state_ == State::failed)
            log_.push_back("reopen");
        if (refuseStarts) {
            log_.push_back("start refused");
            standFrame_ = stemFrame;
            state_ = State::failed;
            return std::nullopt;
        }
        log_.push_back("start " + std::to_string(stemFrame));
        startFrame_ = stemFrame;
        startTime_ = clock_.now() + startLeadSeconds;
        state_ = State::playing;
        return startTime_;
    }
    void pause() override
    {
        log_.push_back("pause");
        if (state_ == State::playing)
            standFrame_ = heard().stemFrame;
        if (state_ != State::failed)
            state_ = State::idle;
    }
    void seek(int64_t stemFrame) override
    {
        log_.push_back("seek " + std::to_string(stemFrame));
        if (state_ == State::playing) {
            startFrame_ = stemFrame;
            startTime_ = std::max(startTime_, clock_.now());
        }
        standFrame_ = stemFrame;
    }
    void setDrumsOn(bool on) override { log_.push_back(on ? "drums on" : "drums off"); }
    Heard heard() const override
    {
        if (state_ != State::playing)
            return {standFrame_, state_};
        const double since = std::max(0.0, clock_.now() - startTime_);
        const int64_t frame = startFrame_ + std::llround(since * AudioIO::sampleRateHz);
        if (frame >= frames_)
            return {frames_, State::ended};
        return {frame, State::playing};
    }
    // The stream breaks now (the sound server went away).
    void fail()
    {
        standFrame_ = heard().stemFrame;
        state_ = State::failed;
    }

private:
    const ManualClock& clock_;
    std::vector<std::string>& log_;
    int64_t frames_ = 0;
    State state_ = State::idle;
    int64_t startFrame_ = 0;
    double startTime_ = 0;
    int64_t standFrame_ = 0;
};
