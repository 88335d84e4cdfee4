#pragma once
// The text of a file path for Qt and for messages, and back: the one conversion between
// std::filesystem paths and QString (the file system's encoding, as QFile uses it). Any thread.
#include <QString>

#include <filesystem>

namespace PathText {

QString toQString(const std::filesystem::path& p);
std::filesystem::path fromQString(const QString& s);

}  // namespace PathText
