/*
 * Fills a set of replaceable handlers with the desktop's own services and words the messages for
 * when they fail. Callers reach the handlers through shared(), so replacing one there changes what
 * later calls do, openTakesFolder() included.
 */
#include "Screens/Common/Workspace.h"

#include "Model/LibraryPaths.h"
#include "Screens/Common/DesktopTrash.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace {

QUrl fileUrl(const std::filesystem::path& file) { return QUrl::fromLocalFile(LibraryPaths::toQString(file)); }

bool showInFileManager(const std::filesystem::path& file)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(file).toString()} << QString();
    // Blocks the calling thread for up to 3000 ms. An error reply, which is also what a timeout or
    // a missing service gives, is not a ReplyMessage and counts as failure.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

Workspace Workspace::desktop()
{
    Workspace workspace;
    workspace.open = [](const std::filesystem::path& target) { return QDesktopServices::openUrl(fileUrl(target)); };
    workspace.reveal = [](const std::filesystem::path& file) {
        // The folder is opened only when the D-Bus call failed; the result is false only when both
        // ways fail.
        return showInFileManager(file) || QDesktopServices::openUrl(fileUrl(file.parent_path()));
    };
    workspace.moveToTrash = DesktopTrash::moveToTrash;
    return workspace;
}

Workspace& Workspace::shared()
{
    // Built on the first call and then kept, so a handler replaced through the returned reference
    // stays replaced.
    static Workspace workspace = desktop();
    return workspace;
}

QString Workspace::notOpenedText(const std::filesystem::path& file)
{
    return QStringLiteral("No application could open \u201c%1\u201d.").arg(LibraryPaths::toQString(file.filename()));
}

QString Workspace::notShownText(const std::filesystem::path& file)
{
    return QStringLiteral("No file manager could show \u201c%1\u201d.").arg(LibraryPaths::toQString(file.filename()));
}

QString Workspace::notTrashedText(const std::filesystem::path& file)
{
    return QStringLiteral("Couldn't move \u201c%1\u201d to the trash.").arg(LibraryPaths::toQString(file.filename()));
}

QString Workspace::takesFolderNotOpenedText()
{
    return QStringLiteral("No file manager could open the takes folder, %1.").arg(LibraryPaths::toQString(LibraryPaths::takesDir()));
}

bool openTakesFolder()
{
    std::error_code ignored;
    // The error_code overload reports a failure without throwing, so opening is still tried.
    std::filesystem::create_directories(LibraryPaths::takesDir(), ignored);
    return Workspace::shared().open(LibraryPaths::takesDir());
}
