#include "App/LibraryLock.h"

#include "Model/LibraryPaths.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace {

const QByteArray raiseRequest = "raise\n";
const QByteArray raisedReply = "raised\n";
constexpr int connectTimeoutMs = 1000;
constexpr int replyTimeoutMs = 3000;

}  // namespace

LibraryLock::LibraryLock(QObject* parent)
    : QObject(parent), folder_(LibraryPaths::supportDir()), lockFile_(LibraryPaths::lockFile())
{
    // One socket per user and library; the name must stay short enough for a socket path, so the
    // folder goes in as a digest.
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(folder_, ec), ec);
    const QByteArray digest =
        QCryptographicHash::hash(LibraryPaths::toQString(canonical).toUtf8(), QCryptographicHash::Sha256).toHex();
    socketName_ = QStringLiteral("rimshade-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest.left(24)));
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == raiseRequest) {
                    emit raiseRequested();
                    socket->write(raisedReply);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

LibraryLock::~LibraryLock()
{
    server_.close();
    if (lock_)
        lock_->unlock();
}

LibraryLock::Claim LibraryLock::claim()
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        problem_ = QString::fromStdString(ec.message());
        return Claim::unavailable;
    }
    lock_ = std::make_unique<QLockFile>(LibraryPaths::toQString(lockFile_));
    // A running copy holds its library for hours: age alone never makes the lock stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        listen();
        return Claim::held;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        problem_ = lock_->error() == QLockFile::PermissionError ? QStringLiteral("no permission to write the lock file")
                                                                : QStringLiteral("the lock file could not be written");
        return Claim::unavailable;
    }
    return askHolderToRaise() ? Claim::heldElsewhereRaised : Claim::heldElsewhere;
}

void LibraryLock::listen()
{
    // A socket file left by a copy that crashed would block the name; we hold the lock, so any
    // socket of that name is a leftover.
    QLocalServer::removeServer(socketName_);
    server_.listen(socketName_);  // without it later starts still stop; they just can't raise us
}

bool LibraryLock::askHolderToRaise() const
{
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(raiseRequest);
    if (!socket.waitForBytesWritten(connectTimeoutMs))
        return false;
    QByteArray reply;
    while (!reply.endsWith('\n') && socket.waitForReadyRead(replyTimeoutMs))
        reply += socket.readAll();
    return reply == raisedReply;
}
