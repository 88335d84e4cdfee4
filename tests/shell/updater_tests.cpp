// The check-only updater against a loopback feed: versions compared, no traffic without a feed,
// unreadable or oversized feeds refused.
#include "App/Updater.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Answers every request with `status` and `body`, counting requests.
class LoopbackFeed : public QObject {
public:
    // Listens without naming a port, so the system picks a free one and feeds do not collide. The
    // sockets are children of `server_` and go with it.
    LoopbackFeed(int status, QByteArray body) : status_(status), body_(std::move(body))
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                ++requests;
                // Content-Length tells the client where the body ends. `disconnectFromHost` sends
                // what is still buffered before closing, so a large body is not cut short by the
                // server.
                socket->write("HTTP/1.1 " + QByteArray::number(status_) + " X\r\nContent-Length: " +
                              QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
                socket->disconnectFromHost();
            });
        });
    }
    // The port is known once the constructor has called `listen`, so each feed has its own
    // address.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server_.serverPort())); }
    int requests = 0;

private:
    QTcpServer server_;
    int status_;
    QByteArray body_;
};

// Runs one check and returns its result. The spy is attached first because `finished` may come
// during the call itself; waiting then would sit out the full 10 seconds for a second signal.
// After a timeout the count check fails and a default Result is returned.
Updater::Result check(Updater& updater)
{
    QSignalSpy finished(&updater, &Updater::finished);
    updater.checkForUpdates();
    if (finished.isEmpty())
        finished.wait(10000);
    EXPECT_EQ(finished.size(), 1);
    return finished.isEmpty() ? Updater::Result{} : finished[0][0].value<Updater::Result>();
}

TEST(Updater, ComparesTheFeedVersionWithTheRunningOne)
{
    testApp();
    // Lets the spy store the result in a QVariant, from which `check` takes it back.
    qRegisterMetaType<Updater::Result>();
    using Kind = Updater::Result::Kind;
    struct Case {
        const char* meaning;
        int status;
        QByteArray body;
        Kind kind;
    } cases[] = {
        {"newer version", 200, R"({"version":"0.2.0","url":"https://example.org/rimshade"})", Kind::available},
        {"same version", 200, R"({"version":"0.1.0","url":"https://example.org/rimshade"})", Kind::upToDate},
        {"older version", 200, R"({"version":"0.0.9"})", Kind::upToDate},
        {"not JSON", 200, "<html>", Kind::failed},
        {"no version", 200, R"({"url":"x"})", Kind::failed},
        {"server error", 404, "", Kind::failed},
        {"larger than any feed", 200, QByteArray(Updater::maxFeedBytes * 2, 'x'), Kind::failed},
    };
    for (const auto& c : cases) {
        // A new feed for each case starts the request count at 0. It is declared before the
        // updater, so it outlives the source lambda that refers to it.
        LoopbackFeed feed(c.status, c.body);
        Updater updater(QStringLiteral("0.1.0"));
        updater.setFeedSource([&] { return feed.url(); });
        const Updater::Result result = check(updater);
        EXPECT_EQ(result.kind, c.kind) << c.meaning;
        // Failures count as well: a 404 or an unreadable body must not lead to a second request.
        EXPECT_EQ(feed.requests, 1) << c.meaning;
        if (c.kind == Kind::available) {
            EXPECT_EQ(result.where.toStdString(), "https://example.org/rimshade");
            EXPECT_TRUE(result.message().contains("0.2.0"));
        }
    }
}

TEST(Updater, NoFeedMeansNoTraffic)
{
    testApp();
    // Offers 9.0, newer than the running 0.1.0, but neither source below hands out its address, so
    // a request here would mean the updater found it some other way.
    LoopbackFeed feed(200, R"({"version":"9.0"})");
    Updater updater(QStringLiteral("0.1.0"));
    updater.setFeedSource([] { return QUrl(); });
    EXPECT_EQ(check(updater).kind, Updater::Result::Kind::noFeed);
    updater.setFeedSource([] { return QUrl(QStringLiteral("file:///etc/passwd")); });
    EXPECT_EQ(check(updater).kind, Updater::Result::Kind::failed) << "only web addresses are fetched";
    // Gives a stray connection the chance to reach the feed before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(feed.requests, 0);
}

}  // namespace
