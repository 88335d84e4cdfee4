#include "Model/ProcessingSteps.h"

#include "Audio/DrumSeparator.h"
#include "Audio/DrumTranscriber.h"
#include "Model/AppError.h"

namespace {

// The audio layer's errors become the model's: the short text form is what the console line
// prints, the user-facing text is what the track shows. Other errors pass unchanged and leave
// the fallback text on the track.
void separateSong(const SeparationJob& job, const ProcessingSteps::Progress& progress)
{
    try {
        DrumSeparator::separate(job.song, job.weightsPath, job.drumsStem, job.drumlessStem, progress,
                                job.cancel.get());
    } catch (const SeparationError& e) {
        throw AppError(e.textForm(), QString::fromStdString(e.what()));
    }
}

TranscriptionResult transcribeSong(const TranscriptionJob& job)
{
    try {
        DrumTranscriber::Result result = DrumTranscriber::transcribe(job.song, job.cancel.get());
        return {std::move(result.notes), result.bpm, std::move(result.beats)};
    } catch (const DrumTranscriber::MissingModel& e) {
        throw AppError(e.textForm(), QString::fromStdString(e.what()));
    } catch (const SeparationError& e) {
        throw AppError(e.textForm(), QString::fromStdString(e.what()));
    }
}

}  // namespace

ProcessingSteps ProcessingSteps::standard()
{
    return {separateSong, transcribeSong, rs_release_memory};
}
