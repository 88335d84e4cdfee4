#pragma once
// The application's whole road of one separation: decode the imported song, let the engine split
// it, and write the drums and drumless stems.
//
// Called on a background thread of the caller's choosing (the processing worker, the self-test);
// everything, the engine and its progress reports included, runs synchronously on that thread.
#include "Audio/AudioIO.h"
#include "Audio/SeparationError.h"
#include "Bridge/DemucsBridge.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace DrumSeparator {

// One engine report: the fraction of the whole job done (0 to 1, passed on unclamped) and a short
// stage text (empty when the engine gave none). Called on the separating thread; it must not
// throw, since it is called from inside the engine.
using ProgressHandler = std::function<void(double fraction, const std::string& text)>;

// The engine's entry point. Tests pass fakes with the same contract.
using Engine = decltype(&rs_separate_drums_in_place);

// Decodes `originalFile`, separates it with the weights at `modelPath` and writes both stems (16-bit
// WAV, as long as the decoded song). A song longer than the free memory can take is refused with
// SeparationError::notEnoughMemory, before decoding or as soon as decoding gets there. Throws the decoding errors of AudioIO before
// the engine runs, SeparationError::invalidSamples for a song with NaN or infinite samples,
// SeparationError::cancelled when `cancel` was set before a segment (no stem is written then),
// SeparationError::native with the engine's result code when it fails otherwise (code 0 when it
// claims success without handing back the drums), and AudioFileError when a stem can't be
// written; the drumless stem isn't attempted once the drums stem has failed. The engine's buffer
// is freed on every path. `cancel` may be set from any thread.
void separate(const std::filesystem::path& originalFile, const std::string& modelPath,
              const std::filesystem::path& drumsFile, const std::filesystem::path& drumlessFile,
              ProgressHandler progress, const std::atomic<bool>* cancel = nullptr,
              Engine engine = &rs_separate_drums_in_place);

// About how many bytes separating a song of `seconds` takes at its peak: the network, one
// segment's working set, and per frame the decoded samples (which become the drumless stem) and
// the drums, or the decoder's growing buffer while it runs.
uint64_t memoryNeed(double seconds);

// The refusal for a song of `seconds` when `availableBytes` can't hold memoryNeed(seconds); none
// when it fits.
std::optional<SeparationError> memoryRefusal(double seconds, uint64_t availableBytes);

// The song decoded for separating it within `availableBytes`: refused with memoryRefusal when
// its length as the file tells it needs more, and stopped with the same error as soon as the
// decoded samples do (a header may understate the length). Throws AudioIO's errors otherwise.
AudioIO::InterleavedAudio decodeWithin(const std::filesystem::path& originalFile, uint64_t availableBytes);

}  // namespace DrumSeparator
