#include "Model/ProcessingSteps.h"

#include "Model/AppError.h"

ProcessingSteps ProcessingSteps::standard()
{
    ProcessingSteps steps;
    steps.separate = [](const SeparationJob&, const Progress&) {
        throw AppError("unavailable(separation)");
    };
    steps.transcribe = [](const std::filesystem::path&) -> TranscriptionResult {
        throw AppError("unavailable(transcription)");
    };
    return steps;
}
