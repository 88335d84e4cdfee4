/*
 * Converts paths to QString and back through QFile's encoding, so both directions agree on the
 * bytes.
 */
#include "Audio/PathText.h"

#include <QFile>

namespace PathText {

QString toQString(const std::filesystem::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.native())); }
std::filesystem::path fromQString(const QString& s) { return std::filesystem::path(QFile::encodeName(s).toStdString()); }

}  // namespace PathText
