#pragma once
// Names of saved takes: the song's title, " – take ", the local date and time, the extension.
// Pure functions, any thread.
#include <QDateTime>
#include <QString>

#include <filesystem>
#include <optional>

namespace TakeFileName {

// Longest file name, in UTF-8 bytes, that Linux file systems accept.
inline constexpr int maxNameBytes = 255;

// "Intro-Verse- 2 – take 2026-12-17 193000.mov" for the title "Intro/Verse: 2": "/" and ":" become
// "-", control characters go, and the title is shortened (never mid-character) so the whole name,
// with " (copy)" when `copy` > 1, fits maxNameBytes.
QString make(const QString& title, const QDateTime& when, bool movie, int copy = 1);

// `folder`/make(...) for the first copy number whose file does not exist yet.
std::filesystem::path firstFree(const std::filesystem::path& folder, const QString& title, const QDateTime& when,
                                bool movie);

}  // namespace TakeFileName
