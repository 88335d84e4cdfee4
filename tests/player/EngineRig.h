#pragma once
// An engine on the manual clock with a fake output, and a song of generated stems to load.
#include "../audio/ScratchFolder.h"
#include "Audio/AudioIO.h"
#include "Player/PlayerEngine.h"
#include "PlayerFakes.h"

#include <memory>
#include <string>
#include <vector>

// Writes `seconds` of a quiet stereo ramp as a 16-bit WAV (what the engine's tests play).
inline void writeStem(const std::filesystem::path& file, double seconds)
{
    const auto frames = int64_t(seconds * AudioIO::sampleRateHz);
    std::vector<float> samples(2 * frames);
    for (int64_t i = 0; i < 2 * frames; ++i)
        samples[i] = float(i % 200) / 2000.0f;
    AudioIO::writeWAV(samples.data(), frames, file);
}

struct EngineRig {
    ScratchFolder folder;
    ManualClock clock;
    std::vector<std::string> log;
    FakeOutput* output = nullptr;
    std::unique_ptr<PlayerEngine> engine;

    EngineRig()
    {
        writeStem(folder / "drumless.wav", 3.0);
        writeStem(folder / "drums.wav", 3.0);
        writeStem(folder / "other.wav", 2.0);
        engine = std::make_unique<PlayerEngine>(clock, [this] {
            auto made = std::make_unique<FakeOutput>(clock, log);
            output = made.get();
            return made;
        });
    }

    void load(const QString& key = "A", int bpm = 120, bool drums = true)
    {
        const auto drumless = key == "A" ? folder / "drumless.wav" : folder / "other.wav";
        engine->load(key, drumless, drums ? std::optional(folder / "drums.wav") : std::nullopt, bpm);
    }
    // Commands after the first load's.
    std::vector<std::string> commandsSinceLoad() const
    {
        return {log.begin() + std::min<size_t>(2, log.size()), log.end()};
    }
};
