#pragma once
// Plays into a sink of the private daemon from a thread of its own: silence in 10 ms blocks
// (which also keeps a null sink's monitor flowing), and on request a sound, noting on the host
// clock when its first sample is heard: the time of writing plus what the server still has to
// play before it. That holds only while the stream never ran dry: on a busy machine this thread may
// stall for longer than the stream's 20 ms, and the sound then starts that much later than noted,
// which steady() tells.
#include "EventLoopWait.h"
#include "Recorder/HostClock.h"

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class PulsePlayer {
public:
    static constexpr int rateHz = 44100;
    static constexpr int blockFrames = 441;
    static constexpr double bufferSeconds = 0.02;

    explicit PulsePlayer(const std::string& sink)
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rateHz, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(bufferSeconds * 1e6), &spec));
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "rimshade-test", PA_STREAM_PLAYBACK, sink.c_str(), "test", &spec, nullptr,
                                &attributes, &error);
        if (stream_)
            thread_ = std::thread([this] { run(); });
    }

    ~PulsePlayer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (stream_)
            pa_simple_free(stream_);
    }

    bool ok() const { return stream_ != nullptr; }

    // Interleaved stereo at 44.1 kHz, played from the next block on.
    void play(std::vector<float> interleaved)
    {
        std::lock_guard lock(mutex_);
        queued_ = std::move(interleaved);
        startedAt_.reset();
        steady_ = true;
        done_ = false;
    }

    std::optional<double> startedAt() const
    {
        std::lock_guard lock(mutex_);
        return startedAt_;
    }
    bool done() const { return done_; }
    // Whether the stream was fed without a pause longer than it holds, from the write before the
    // sound's first block to its last: otherwise the sound may have started later than startedAt().
    bool steady() const { return steady_; }

private:
    void run()
    {
        std::vector<float> block(blockFrames * 2);
        size_t played = 0;
        double lastWrite = HostClock::nowSeconds();
        while (!stop_) {
            std::fill(block.begin(), block.end(), 0.0f);
            bool sounding = false;
            {
                std::lock_guard lock(mutex_);
                if (!queued_.empty() && !done_) {
                    sounding = true;
                    if (!startedAt_) {
                        played = 0;
                        int error = 0;
                        const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
                        startedAt_ = HostClock::nowSeconds() + double(latency) / 1e6;
                    }
                    const size_t count = std::min(block.size(), queued_.size() - played);
                    std::copy_n(queued_.begin() + std::ptrdiff_t(played), count, block.begin());
                    played += count;
                    if (played >= queued_.size())
                        done_ = true;
                }
            }
            int error = 0;
            if (pa_simple_write(stream_, block.data(), block.size() * sizeof(float), &error) < 0)
                return;
            // A write returns when the stream has room again: between two returns the server played
            // what the stream held, and more than that means it ran dry.
            const double now = HostClock::nowSeconds();
            if (sounding && now - lastWrite > bufferSeconds)
                steady_ = false;
            lastWrite = now;
        }
    }

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<float> queued_;
    std::optional<double> startedAt_;
    std::atomic<bool> steady_{true};
    std::atomic<bool> done_{false};
};

// Plays `sound` on `player` and waits until its last sample has been written.
inline void playWhole(PulsePlayer& player, std::vector<float> sound)
{
    player.play(std::move(sound));
    waitUntil([&] { return player.done(); });
}

// A sine of `seconds` at `amplitude` on both channels, at 44.1 kHz.
inline std::vector<float> sineTone(double hz, double seconds, double amplitude)
{
    std::vector<float> samples(size_t(seconds * PulsePlayer::rateHz) * 2);
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        const float v = float(amplitude * std::sin(2 * M_PI * hz * double(i) / PulsePlayer::rateHz));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    return samples;
}

// Noise of `seconds` at `amplitude` (peak) on both channels, at 44.1 kHz: a sound that no encoder
// makes small.
inline std::vector<float> noise(double seconds, double amplitude)
{
    std::vector<float> samples(size_t(seconds * PulsePlayer::rateHz) * 2);
    uint32_t state = 12345;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = float(amplitude * (double(state >> 8) / double(1u << 23) - 1.0));
    }
    return samples;
}
