#include "Model/ProcessingSteps.h"

#include "Audio/DrumSeparator.h"
#include "Model/AppError.h"

namespace {

// The separator's errors become the model's: the short text form is what the console line
// prints, the engine's user-facing text is what the track shows.
void separateSong(const SeparationJob& job, const ProcessingSteps::Progress& progress)
{
    try {
        DrumSeparator::separate(job.song, job.weightsPath, job.drumsStem, job.drumlessStem, progress);
    } catch (const SeparationError& e) {
        throw AppError(e.textForm(), QString::fromStdString(e.what()));
    }
}

}  // namespace

ProcessingSteps ProcessingSteps::standard()
{
    ProcessingSteps steps;
    steps.separate = separateSong;
    steps.transcribe = [](const std::filesystem::path&) -> TranscriptionResult {
        throw AppError("unavailable(transcription)");
    };
    return steps;
}
