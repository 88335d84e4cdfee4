#include "Audio/SeparationError.h"

SeparationError::SeparationError(Kind kind, int32_t code, const std::string& description)
    : std::runtime_error(description), kind_(kind), code_(code)
{
}

SeparationError SeparationError::native(int32_t code)
{
    return SeparationError(Kind::native, code, "Separation failed (code " + std::to_string(code) + ").");
}

SeparationError SeparationError::decodeFailed()
{
    return SeparationError(Kind::decodeFailed, 0, "Couldn't decode the audio file.");
}

std::string SeparationError::textForm() const
{
    if (kind_ == Kind::native)
        return "native(" + std::to_string(code_) + ")";
    return "decodeFailed";
}
