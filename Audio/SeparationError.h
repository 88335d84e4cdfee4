#pragma once
// What can go wrong between an imported song and its two stems: the audio can't be turned into
// samples, holds samples that are no numbers, is too long for the memory the computer has, the
// run was cancelled, or the separation engine returned a failure code. what() is the user-facing
// text that a failed processing run leaves on the track; textForm() is the short form printed to
// the log.
#include <cstdint>
#include <stdexcept>
#include <string>

class SeparationError : public std::runtime_error {
public:
    enum class Kind { native, decodeFailed, invalidSamples, notEnoughMemory, cancelled };

    // The engine returned `code` (0 when it reported success but handed back no buffer).
    static SeparationError native(int32_t code);
    static SeparationError decodeFailed();
    // The decoded song holds NaN or infinite samples, which the engine refuses.
    static SeparationError invalidSamples();
    // Separating the song would need about `neededBytes`; only `availableBytes` are free.
    static SeparationError notEnoughMemory(uint64_t neededBytes, uint64_t availableBytes);
    // The run was asked to stop; it wrote nothing.
    static SeparationError cancelled();

    Kind kind() const { return kind_; }
    // The engine's result code; 0 for the other kinds.
    int32_t code() const { return code_; }
    // "native(3)", "decodeFailed", "invalidSamples", "notEnoughMemory" or "cancelled".
    std::string textForm() const;

private:
    SeparationError(Kind kind, int32_t code, const std::string& description);

    Kind kind_;
    int32_t code_;
};

// An audio file that can't be opened, read, created or written: the operating system's own
// reason, with the file's path. Distinct from SeparationError so callers can tell a missing or
// unwritable file from audio that doesn't decode.
struct AudioFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
