#include "Audio/DrumSeparator.h"

#include "Audio/AudioIO.h"

#include <cstdlib>
#include <memory>

namespace {

// What the engine's opaque user pointer points at for the length of one call.
struct ProgressBox {
    DrumSeparator::ProgressHandler handler;
};

// The engine's C callback, on the separating thread.
void reportProgress(float fraction, const char* message, void* user)
{
    if (!user)
        return;
    const auto& box = *static_cast<const ProgressBox*>(user);
    if (box.handler)
        box.handler(double(fraction), message ? std::string(message) : std::string());
}

// The engine allocates its output buffers with malloc and hands them over.
struct FreeWithC {
    void operator()(float* buffer) const { std::free(buffer); }
};
using EngineBuffer = std::unique_ptr<float, FreeWithC>;

}  // namespace

namespace DrumSeparator {

void separate(const std::filesystem::path& originalFile, const std::string& modelPath,
              const std::filesystem::path& drumsFile, const std::filesystem::path& drumlessFile,
              ProgressHandler progress, Engine engine)
{
    AudioIO::InterleavedAudio song = AudioIO::decodeInterleaved(originalFile);
    const int64_t frames = song.frames;

    ProgressBox box{std::move(progress)};
    float* drumsOut = nullptr;
    float* drumlessOut = nullptr;
    const int32_t code =
        engine(modelPath.c_str(), song.samples.data(), frames, &drumsOut, &drumlessOut, &reportProgress, &box);
    const EngineBuffer drums(drumsOut), drumless(drumlessOut);
    // The song, the engine's copy of it and both stems would otherwise all be held at once.
    song = {};

    if (code != RS_SEPARATE_OK || !drums || !drumless)
        throw SeparationError::native(code);
    AudioIO::writeWAV(drums.get(), frames, drumsFile);
    AudioIO::writeWAV(drumless.get(), frames, drumlessFile);
}

}  // namespace DrumSeparator
