#pragma once
// The two heavy steps of processing a song, as replaceable functions so the queue can be
// exercised with fakes. Both run on a background thread, receive copies of their inputs and
// never touch AppModel; they report failure by throwing (AppError when the failure has a
// user-facing text, any std::exception otherwise).
#include "Audio/NoteEvent.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TranscriptionResult {
    std::vector<NoteEvent> notes;
    int64_t bpm = 0;
    std::vector<double> beatTimesSeconds;
};

struct SeparationJob {
    std::filesystem::path song;
    std::string weightsPath;
    std::filesystem::path drumsStem;
    std::filesystem::path drumlessStem;
    // Set from the main thread to stop the run before its next segment; it then writes nothing.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

struct TranscriptionJob {
    std::filesystem::path song;
    // Set from the main thread to stop the run at its next step; it then returns no result.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

struct ProcessingSteps {
    // Called on the separation thread once per engine report: fraction of the whole job, text.
    using Progress = std::function<void(double fraction, const std::string& message)>;

    // Decodes the song, separates it and writes both stems (replacing older files).
    std::function<void(const SeparationJob& job, const Progress& progress)> separate;
    // Transcribes the imported song itself (not the drums stem).
    std::function<TranscriptionResult(const TranscriptionJob& job)> transcribe;
    // Hands back to the system the memory the steps freed but the allocator kept (gigabytes after a
    // queue of songs). Called on a background thread each time the queue has run empty; may be empty.
    std::function<void()> releaseMemory;

    // The program's own separator and transcriber.
    static ProcessingSteps standard();
};
