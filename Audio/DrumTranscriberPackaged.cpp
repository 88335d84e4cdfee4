// Transcription with the models packaged as resources: the application's entry point.
#include "Audio/AudioIO.h"
#include "Audio/DrumTranscriber.h"
#include "Design/Resources.h"

namespace {

// What transcribing takes beside the song: two small models and their working sets, with room.
constexpr uint64_t fixedNeedBytes = uint64_t(256) << 20;
// The decoder's buffer while it grows (the old and the new copy of 8 bytes a frame, 24 at the
// worst moment) is the peak; the mono song and the spectrograms after it take less.
constexpr uint64_t bytesPerFrame = 24;

}  // namespace

namespace DrumTranscriber {

std::unique_ptr<inference::InferenceModel> loadPackagedModel(const std::string& resourceName)
{
    const auto file = Resources::modelFile(resourceName);
    if (!file)
        throw MissingModel(resourceName);
    return inference::loadModel(*file);
}

Result transcribe(const std::filesystem::path& audioURL, StopFlag stop)
{
    // A file whose header understates its length stops decoding once the memory would run out,
    // instead of the whole application being killed.
    std::optional<MemoryAllowance> allowance;
    if (const std::optional<uint64_t> available = availableMemoryBytes())
        allowance = MemoryAllowance{*available, fixedNeedBytes, bytesPerFrame};
    const std::vector<float> samples = AudioIO::decodeMono(audioURL, allowance);
    if (stop && stop->load(std::memory_order_relaxed))
        throw Cancelled();
    return transcribe(samples, loadPackagedModel, stop);
}

}  // namespace DrumTranscriber
