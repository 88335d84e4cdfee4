#pragma once
// The recorder's seam to the computer-audio tap: SystemAudioTap in the program, a fake in the
// tests of the recorder's transitions (which need a first-sample time they choose).
//
// start(), stop() and setOnFailure() on the main thread; the failure callback runs on the tap's own
// thread.
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class ComputerAudioSource {
public:
    virtual ~ComputerAudioSource() = default;

    // Starts recording into `file`; on failure the user-facing reason, and whatever was built
    // stays until stop().
    virtual std::optional<QString> start(const std::filesystem::path& file) = 0;
    // Ends the recording and closes the file; never fails, safe when idle.
    virtual void stop() = 0;
    // Of the current or last recording, for after stop().
    virtual std::optional<std::filesystem::path> url() const = 0;
    virtual std::optional<double> firstHostTime() const = 0;
    // Why the current recording failed (the disk is full, the sound server dropped it), once it did.
    virtual std::optional<QString> failure() const = 0;
    // Runs once per recording, on the tap's thread, when it fails. Set while no recording runs.
    virtual void setOnFailure(std::function<void()> callback) = 0;

    // The tap of the sound server's default output.
    static std::unique_ptr<ComputerAudioSource> systemTap();
};
