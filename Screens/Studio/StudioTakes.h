#pragma once
// The studio's list of takes: the takes folder's direct entries named ".mov" or ".m4a" (any case),
// hidden ones skipped, newest first, and what a row says about each. Pure functions of the folder
// and the record; main thread (the studio lists synchronously).
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <filesystem>
#include <vector>

struct StudioTake {
    std::filesystem::path url;  // the entry in the takes folder
    QDateTime date;             // its modification time; distantPast() when unreadable
    qint64 bytes = 0;           // its size; 0 when unreadable

    bool movie() const;           // ".mov" in any case; anything else is an audio take
    QString displayName() const;  // the file name without its extension
    QString metaLine(const QLocale& locale = QLocale()) const;  // "Dec 17, 2026, 8:31 PM · 1.2 MB"

    static QDateTime distantPast();  // 1 January of year 1, 00:00 UTC
    bool operator==(const StudioTake&) const = default;
};

// The takes in `folder`, later dates first, equal dates in listing order. A folder that is missing
// or unreadable gives none; nothing is created.
std::vector<StudioTake> listTakes(const std::filesystem::path& folder);
