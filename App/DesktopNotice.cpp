#include "App/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

bool showDesktopNotice(const QString& summary, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Application name, no notice to replace, no icon, summary, body, no actions, no hints, the
    // service's own display time.
    call << QStringLiteral("Rimshade") << 0u << QString() << summary << body << QStringList() << QVariantMap() << -1;
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    return answer.type() == QDBusMessage::ReplyMessage;
}
