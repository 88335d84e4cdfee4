// The application's entry to transcription: the song file in, the packaged models loaded
// from the resources folder.
#include "Audio/AudioIO.h"
#include "Audio/DrumTranscriber.h"
#include "Audio/Resources.h"

namespace DrumTranscriber {

std::unique_ptr<inference::InferenceModel> loadPackagedModel(const std::string& resourceName)
{
    const auto file = Resources::modelFile(resourceName);
    if (!file)
        throw MissingModel(resourceName);
    return inference::loadModel(*file);
}

Result transcribe(const std::filesystem::path& audioURL)
{
    return transcribe(AudioIO::decodeMono(audioURL), loadPackagedModel);
}

}  // namespace DrumTranscriber
