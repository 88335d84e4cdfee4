#include "Audio/DrumSeparator.h"

#include "Audio/AudioIO.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// What the engine's opaque user pointer points at for the length of one call.
struct CallBox {
    DrumSeparator::ProgressHandler handler;
    const std::atomic<bool>* cancel;
};

// The engine's C callbacks, on the separating thread.
void reportProgress(float fraction, const char* message, void* user)
{
    if (!user)
        return;
    const auto& box = *static_cast<const CallBox*>(user);
    if (box.handler)
        box.handler(double(fraction), message ? std::string(message) : std::string());
}

int32_t askCancelled(void* user)
{
    const auto* box = static_cast<const CallBox*>(user);
    return box && box->cancel && box->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// The engine allocates its drums buffer with malloc and hands it over.
struct FreeWithC {
    void operator()(float* buffer) const { std::free(buffer); }
};
using EngineBuffer = std::unique_ptr<float, FreeWithC>;

// Measured with the separation benchmark: about 0.7 GB whatever the length (weights, one
// segment's activations and workspaces, the transforms), with room for the decoder's own.
constexpr uint64_t fixedNeedBytes = uint64_t(1) << 30;
// The decoded song (8 bytes a frame, the drumless stem afterwards) and the drums (8), or the
// decoder's buffer while it grows (the old and the new copy, 24 at the worst moment).
constexpr uint64_t bytesPerFrame = 24;

MemoryAllowance separationAllowance(uint64_t availableBytes)
{
    return {availableBytes, fixedNeedBytes, bytesPerFrame};
}

int64_t framesOf(double seconds) { return int64_t(std::ceil(std::max(seconds, 0.0) * AudioIO::sampleRateHz)); }

}  // namespace

namespace DrumSeparator {

uint64_t memoryNeed(double seconds)
{
    return separationAllowance(0).needBytes(framesOf(seconds));
}

std::optional<SeparationError> memoryRefusal(double seconds, uint64_t availableBytes)
{
    return separationAllowance(availableBytes).refusal(framesOf(seconds));
}

AudioIO::InterleavedAudio decodeWithin(const std::filesystem::path& originalFile, uint64_t availableBytes)
{
    if (auto refusal = memoryRefusal(AudioIO::durationSeconds(originalFile), availableBytes))
        throw *refusal;
    return AudioIO::decodeInterleaved(originalFile, separationAllowance(availableBytes));
}

void separate(const std::filesystem::path& originalFile, const std::string& modelPath,
              const std::filesystem::path& drumsFile, const std::filesystem::path& drumlessFile,
              ProgressHandler progress, const std::atomic<bool>* cancel, Engine engine)
{
    // A song too long for this computer is refused before its samples take the memory, rather
    // than the whole application being killed halfway through.
    const std::optional<uint64_t> available = availableMemoryBytes();
    AudioIO::InterleavedAudio song =
        available ? decodeWithin(originalFile, *available) : AudioIO::decodeInterleaved(originalFile);
    const int64_t frames = song.frames;

    CallBox box{std::move(progress), cancel};
    float* drumsOut = nullptr;
    // On success the song's own samples become the drumless stem: no second copy of the song.
    const int32_t code =
        engine(modelPath.c_str(), song.samples.data(), frames, &drumsOut, &reportProgress, &askCancelled, &box);
    const EngineBuffer drums(drumsOut);

    if (code == RS_ERR_CANCELLED)
        throw SeparationError::cancelled();
    if (code == RS_ERR_INVALID_SAMPLES)
        throw SeparationError::invalidSamples();
    if (code != RS_SEPARATE_OK || !drums)
        throw SeparationError::native(code);
    AudioIO::writeWAV(drums.get(), frames, drumsFile);
    AudioIO::writeWAV(song.samples.data(), frames, drumlessFile);
}

}  // namespace DrumSeparator
