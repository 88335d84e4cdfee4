// Model files the inference tests write and then load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// A path in the temporary folder; the process id keeps parallel test runs (plain and sanitizer
// builds) apart.
inline std::filesystem::path tempModelFile(const std::string& name)
{
    return std::filesystem::temp_directory_path() / ("rimshade-" + std::to_string(::getpid()) + "-" + name);
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
