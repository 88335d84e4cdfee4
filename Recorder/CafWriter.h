#pragma once
// Writes interleaved 32-bit float audio into a Core Audio Format file as it arrives.
//
// The data chunk is declared "to the end of the file" (size -1) when the file is opened, so a
// recording cut short (the program killed, the disk full) is still a readable file; a clean
// close() writes the real size. The first write error is kept and every later write is refused,
// so the caller can end the recording at once and keep what was written.
//
// Used by the computer-audio tap on its sound-server thread only (one writer per recording).
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

class CafWriter {
public:
    CafWriter() = default;
    ~CafWriter();
    CafWriter(const CafWriter&) = delete;
    CafWriter& operator=(const CafWriter&) = delete;

    // Creates (or replaces) the file and writes the header. Returns the system's error text on failure.
    std::optional<QString> open(const std::filesystem::path& file, double sampleRateHz, int channels);
    // Appends whole frames. False once a write has failed (see writeError()).
    bool write(const float* interleaved, int64_t frames);
    // Appends `frames` frames of silence (a gap the sound server reported).
    bool writeSilence(int64_t frames);
    // Writes the data chunk's real size and closes. Safe to call more than once.
    void close();

    bool isOpen() const { return fd_ >= 0; }
    const std::optional<QString>& writeError() const { return writeError_; }
    int64_t framesWritten() const { return framesWritten_; }

private:
    bool writeBytes(const void* data, size_t bytes);

    int fd_ = -1;
    int channels_ = 0;
    int64_t framesWritten_ = 0;
    int64_t dataSizeOffset_ = 0;
    std::optional<QString> writeError_;
};
