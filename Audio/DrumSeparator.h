#pragma once
// The application's whole road of one separation: decode the imported song, let the engine split
// it, and write the drums and drumless stems.
//
// Called on a background thread of the caller's choosing (the processing worker, the self-test);
// everything, the engine and its progress reports included, runs synchronously on that thread.
#include "Audio/SeparationError.h"
#include "Bridge/DemucsBridge.h"

#include <filesystem>
#include <functional>
#include <string>

namespace DrumSeparator {

// One engine report: the fraction of the whole job done (0 to 1, passed on unclamped) and a short
// stage text (empty when the engine gave none). Called on the separating thread; it must not
// throw, since it is called from inside the engine.
using ProgressHandler = std::function<void(double fraction, const std::string& text)>;

// The engine's entry point. Tests pass fakes with the same contract.
using Engine = decltype(&rs_separate_drums);

// Decodes `originalFile`, separates it with the weights at `modelPath` and writes both stems (16-bit
// WAV, as long as the decoded song). Throws the decoding errors of AudioIO before the engine runs,
// SeparationError::native with the engine's result code when it fails (code 0 when it claims success
// without handing back both stems), and AudioFileError when a stem can't be written; the drumless
// stem isn't attempted once the drums stem has failed. The engine's buffers are freed on every path.
void separate(const std::filesystem::path& originalFile, const std::string& modelPath,
              const std::filesystem::path& drumsFile, const std::filesystem::path& drumlessFile,
              ProgressHandler progress, Engine engine = &rs_separate_drums);

}  // namespace DrumSeparator
