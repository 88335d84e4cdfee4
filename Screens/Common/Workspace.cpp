#include "Screens/Common/Workspace.h"

#include "Model/LibraryPaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace {

QUrl fileUrl(const std::filesystem::path& file) { return QUrl::fromLocalFile(LibraryPaths::toQString(file)); }

bool showInFileManager(const std::filesystem::path& file)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(file).toString()} << QString();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

Workspace Workspace::desktop()
{
    Workspace workspace;
    workspace.open = [](const std::filesystem::path& target) { QDesktopServices::openUrl(fileUrl(target)); };
    workspace.reveal = [](const std::filesystem::path& file) {
        if (!showInFileManager(file))
            QDesktopServices::openUrl(fileUrl(file.parent_path()));
    };
    workspace.moveToTrash = [](const std::filesystem::path& file) {
        QFile entry(LibraryPaths::toQString(file));
        return entry.moveToTrash();
    };
    return workspace;
}

Workspace& Workspace::shared()
{
    static Workspace workspace = desktop();
    return workspace;
}

void openTakesFolder()
{
    std::error_code ignored;
    std::filesystem::create_directories(LibraryPaths::takesDir(), ignored);
    Workspace::shared().open(LibraryPaths::takesDir());
}
