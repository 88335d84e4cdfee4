#pragma once
// Track and set-list ids as text: written in canonical upper-case form, read strictly.
#include <QString>
#include <QUuid>

#include <optional>

// 36 characters, upper-case hexadecimal digits in groups of 8-4-4-4-12.
QString uuidText(const QUuid& id);

// Only the canonical 36-character form (either letter case); braces, missing groups and extra
// characters are rejected. The all-zero id is well formed and accepted.
std::optional<QUuid> parseUuid(const QString& text);
