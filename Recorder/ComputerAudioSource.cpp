/*
 * Adapts SystemAudioTap to the ComputerAudioSource interface by forwarding each call to a tap it
 * owns, and turns the tap's two thrown error types into returned text.
 */
#include "Recorder/ComputerAudioSource.h"

#include "Recorder/SystemAudioTap.h"

namespace {

class SystemTapSource final : public ComputerAudioSource {
public:
    std::optional<QString> start(const std::filesystem::path& file) override
    {
        // An empty result means the tap started; an exception of another type still reaches the
        // caller.
        try {
            tap_.start(file);
            return std::nullopt;
        } catch (const SystemAudioTap::TapError& error) {
            return error.description();
        } catch (const SystemAudioTap::FileError& error) {
            return error.description();
        }
    }
    void stop() override { tap_.stop(); }
    std::optional<std::filesystem::path> url() const override { return tap_.url(); }
    std::optional<double> firstHostTime() const override { return tap_.firstHostTime(); }
    std::optional<QString> failure() const override { return tap_.failure(); }
    void setOnFailure(std::function<void()> callback) override { tap_.setOnFailure(std::move(callback)); }

private:
    // Held by value, so the tap outlives stop() and can still be asked for its url and first host
    // time.
    SystemAudioTap tap_;
};

}  // namespace

std::unique_ptr<ComputerAudioSource> ComputerAudioSource::systemTap() { return std::make_unique<SystemTapSource>(); }
