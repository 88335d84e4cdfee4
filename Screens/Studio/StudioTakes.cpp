/*
 * Turns the takes folder into sorted records, and a record into the texts shown for it; only
 * listTakes() reads the disk, the rest works from the stored values.
 */
#include "Screens/Studio/StudioTakes.h"

#include "Model/LibraryPaths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

bool StudioTake::movie() const
{
    return QFileInfo(LibraryPaths::toQString(url)).suffix().toLower() == QLatin1String("mov");
}

QString StudioTake::displayName() const { return LibraryPaths::toQString(url.stem()); }

QString StudioTake::metaLine(const QLocale& locale) const
{
    // The date's pattern is fixed, while month names, time and number format follow the locale. SI
    // units count in thousands: 1,234,567 bytes read as 1.2 MB.
    const QString when = locale.toString(date, QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
                         + locale.toString(date.time(), QLocale::ShortFormat);
    return when + QStringLiteral(" \u00b7 ") + locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QDateTime StudioTake::distantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC); }

std::vector<StudioTake> listTakes(const std::filesystem::path& folder)
{
    // System: a dangling link named like a take is listed too, with what can be read of it.
    const QFileInfoList entries = QDir(LibraryPaths::toQString(folder))
                                      .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Unsorted);
    std::vector<StudioTake> takes;
    for (const QFileInfo& entry : entries) {
        const QString suffix = entry.suffix().toLower();
        if (suffix != QLatin1String("mov") && suffix != QLatin1String("m4a"))
            continue;
        // Invalid for an entry whose time can't be read, such as a dangling link.
        const QDateTime modified = entry.lastModified();
        takes.push_back({LibraryPaths::fromQString(entry.filePath()),
                         modified.isValid() ? modified : StudioTake::distantPast(),
                         entry.exists() ? entry.size() : 0});
    }
    // Stable, so equal dates keep their listing order; distantPast() puts undated takes after
    // those with ordinary dates.
    std::stable_sort(takes.begin(), takes.end(),
                     [](const StudioTake& a, const StudioTake& b) { return a.date > b.date; });
    return takes;
}
