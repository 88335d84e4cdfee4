// Transcription with the models packaged as resources: the application's entry point.
#include "Audio/AudioIO.h"
#include "Audio/DrumTranscriber.h"
#include "Design/Resources.h"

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
