/*
 * Builds the name of a saved take and finds one not yet used in a folder. firstFree() calls make()
 * with rising copy numbers, and make() cuts only the title, so the date, copy number and extension
 * survive whole.
 */
#include "Recorder/TakeFileName.h"

#include "Audio/PathText.h"

namespace TakeFileName {

namespace {

QString cleanTitle(const QString& title)
{
    // Control characters are dropped without a replacement, so a title of nothing else comes out
    // empty.
    QString clean;
    for (const QChar c : title) {
        if (c.category() == QChar::Other_Control)
            continue;
        clean += (c == u'/' || c == u':') ? QChar(u'-') : c;
    }
    return clean;
}

// Drops whole characters (surrogate pairs together) from the end until the text fits `bytes`.
QString cutToBytes(QString text, qsizetype bytes)
{
    while (!text.isEmpty() && text.toUtf8().size() > bytes)
        text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
    return text;
}

}  // namespace

QString make(const QString& title, const QDateTime& when, bool movie, int copy)
{
    QString tail = QStringLiteral(" \u2013 take ") + when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    if (copy > 1)
        tail += QStringLiteral(" (%1)").arg(copy);
    tail += movie ? QStringLiteral(".mov") : QStringLiteral(".m4a");
    // Sizes count UTF-8 bytes: a plain ".mov" tail takes 31, the dash being 3 of them, which
    // leaves 224 for the title.
    return cutToBytes(cleanTitle(title), maxNameBytes - tail.toUtf8().size()) + tail;
}

std::filesystem::path firstFree(const std::filesystem::path& folder, const QString& title, const QDateTime& when,
                                bool movie)
{
    for (int copy = 1;; ++copy) {
        const std::filesystem::path candidate = folder / PathText::fromQString(make(title, when, movie, copy));
        std::error_code error;
        // symlink_status() looks at the entry itself, so a dangling link counts as taken.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
    }
}

}  // namespace TakeFileName
