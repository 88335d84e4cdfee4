// The weights download against a loopback HTTP server that the test runs itself.
#include "ModelTestSupport.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Answers every request by the current reply; counts requests.
class LoopbackServer {
public:
    // The tests fill this by position, as in {200, weights, {}, false, 4096}, so a change in the
    // order of the fields changes what those replies mean.
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray location;  // for a redirect
        bool stall = false;   // send the headers and half the body, then nothing
        int pieceBytes = 0;   // send the body in pieces of this size, one per event-loop turn
    };

    // listen() without a port takes a free one, so parallel test programs don't collide. One
    // newConnection signal may stand for several waiting sockets, hence the loop until none is
    // left. The socket is the context of its own connection, so the handler goes away with it.
    LoopbackServer()
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }
    // The port is known only once the constructor has called listen(), so addresses are built on
    // demand.
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }

    std::map<QByteArray, Reply> replies;  // by request path
    // Counts complete request headers, not connections. A followed redirect therefore counts as 2.
    int requests = 0;

private:
    // readyRead may deliver a request in parts, so the bytes are gathered per socket until the
    // blank line that ends the headers. Until then the method just returns and waits for the next
    // signal.
    void answer(QTcpSocket* socket)
    {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        ++requests;
        // "GET /w.bin HTTP/1.1" split at spaces has the path at index 1. value() gives an empty
        // array when there is no such part, which then ends in the 404 reply.
        const QByteArray path = request.split(' ').value(1);
        const Reply reply = replies.count(path) ? replies[path] : Reply{404, "missing"};
        // This ends the life of what `request` refers to, so the path has to be taken out before
        // it. It also keeps a later socket at the same address from starting with old bytes.
        pending_.erase(socket);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        if (!reply.location.isEmpty())
            head += "Location: " + reply.location + "\r\n";
        // The full length is announced even when the reply will stall, so the client knows that
        // bytes are still due and keeps waiting for them.
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(head);
        if (reply.stall) {
            socket->write(reply.body.left(reply.body.size() / 2));
            return;  // the connection stays open and silent
        }
        if (reply.pieceBytes > 0)
            return sendInPieces(socket, reply.body, reply.pieceBytes);
        socket->write(reply.body);
        // Closes only after the bytes already written have been sent, so the body is not cut off.
        socket->disconnectFromHost();
    }
    // Small pieces reach the client as small reads, so its file writes stay in its write buffer.
    static void sendInPieces(QTcpSocket* socket, QByteArray rest, int pieceBytes)
    {
        // Sends one piece and leaves the rest to a timer, so the event loop runs in between and
        // the client, on the same loop, can read. A body of 300,000 bytes in pieces of 4096 takes
        // 74 turns. With the socket as the timer's context, no further piece is sent once the
        // client is gone and the socket deleted.
        socket->write(rest.left(pieceBytes));
        socket->flush();
        rest.remove(0, pieceBytes);
        if (rest.isEmpty())
            return socket->disconnectFromHost();
        QTimer::singleShot(1, socket, [socket, rest, pieceBytes] { sendInPieces(socket, rest, pieceBytes); });
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class Download : public LibraryFixture {
protected:
    // Turns the callback into a return value by running the event loop until it has fired. A wait
    // that runs out is recorded as a failure, and value_or then avoids reading an empty optional.
    ModelDownloader::Outcome ensure(ModelDownloader& downloader)
    {
        std::optional<ModelDownloader::Outcome> outcome;
        downloader.ensureModel([&](const ModelDownloader::Outcome& o) { outcome = o; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(ModelDownloader::Outcome{});
    }
};

// 200,004 bytes: far above the 1000-byte cap of one case, and split into 100,002 sent and 100,002
// withheld in the stall case.
const QByteArray kWeights = QByteArray("RSW1") + QByteArray(200000, 'w');

}  // namespace

// Each row sets the server's reply, what is already on disk and whether a digest is configured,
// then checks the outcome, the number of requests and the files left behind. A failure must leave
// neither the final file nor the partial one.
TEST_F(Download, CasesAgainstALoopbackServer)
{
    struct Case {
        const char* meaning;
        QByteArray path;
        LoopbackServer::Reply reply;
        std::optional<std::string> existing;  // a file already at the destination
        bool withDigest = true;
        std::optional<std::string> error;      // diagnostic; none: success with kWeights (or the existing file)
        int requests = 1;
        qint64 maxBytes = 1 << 30;
    };
    const std::string digestName = "/htdemucs_ft_drums-4s-f16.bin";
    const Case cases[] = {
        {"200 with a matching digest", "/w.bin", {200, kWeights}, {}, true, {}, 1},
        {"404", "/w.bin", {404, "no"}, {}, true, "download", 1},
        {"500 with the right bytes", "/w.bin", {500, kWeights}, {}, true, "download", 1},
        {"digest mismatch", "/w.bin", {200, kWeights + "x"}, {}, true, "checksum", 1},
        {"stall", "/w.bin", {200, kWeights, {}, true}, {}, true, "download", 1},
        {"redirect", "/old", {302, "", "/w.bin"}, {}, true, {}, 2},
        {"over the size cap", "/w.bin", {200, kWeights}, {}, true, "download", 1, 1000},
        {"existing verified file: no request", "/w.bin", {200, kWeights}, kWeights.toStdString(), true, {}, 0},
        {"existing damaged file: fetched again", "/w.bin", {200, kWeights}, "damaged", true, {}, 1},
        {"existing file, no digest: used as it is", "/w.bin", {200, kWeights}, "placed by hand", false, {}, 0},
        {"no digest, no file: nothing fetched", "/w.bin", {200, kWeights}, {}, false, "notConfigured", 0},
    };
    for (const Case& c : cases) {
        fs::remove_all(library());
        // The record of verified files belongs to the process, and the path is the same in each
        // case. Without this, the damaged file could pass as one verified by an earlier row.
        ModelDownloader::forgetVerifiedFiles();
        LoopbackServer server;
        // The good reply goes in first and the case's own second. For path "/w.bin" the second
        // replaces the first; for "/old" both stay, so the redirect has a target that works.
        server.replies["/w.bin"] = {200, kWeights};
        server.replies[c.path] = c.reply;
        if (c.existing)
            writeText(LibraryPaths::weightsFile(), *c.existing);
        ModelDownloader downloader;
        // A short stall limit only where the stall is the point, so a busy machine can't trip the others.
        const int stallMs = c.reply.stall ? 300 : 20000;
        downloader.setConfig({server.url(c.path), c.withDigest ? sha256(kWeights) : QString(), stallMs, c.maxBytes});
        testing::internal::CaptureStdout();
        const auto outcome = ensure(downloader);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(server.requests, c.requests) << c.meaning;
        EXPECT_FALSE(fs::exists(fs::path(LibraryPaths::weightsFile()).concat(".part"))) << c.meaning;
        if (c.error) {
            ASSERT_TRUE(outcome.error) << c.meaning;
            EXPECT_EQ(outcome.error->what(), *c.error) << c.meaning;
            EXPECT_FALSE(fs::exists(LibraryPaths::weightsFile())) << c.meaning;
            continue;
        }
        ASSERT_FALSE(outcome.error) << c.meaning << ": " << outcome.error->what();
        EXPECT_EQ(outcome.weights, LibraryPaths::weightsFile());
        // With no request, the file that was there must be untouched, as with "placed by hand".
        // After a request, the downloaded bytes must have replaced it, as with "damaged".
        const std::string expected = c.existing && c.requests == 0 ? *c.existing : kWeights.toStdString();
        EXPECT_EQ(readText(LibraryPaths::weightsFile()), expected) << c.meaning;
    }
}

// Runs the download on a 1 MiB filesystem with a little too little room, then once with enough.
// Writes may fail only when buffered bytes are flushed at the end, so the shortfalls range from
// one byte to half the file.
TEST_F(Download, AFullDiskNeverLeavesAShortFileInPlace)
{
    auto disk = SmallFilesystem::mount(library(), 1 << 20);
    if (!disk)
        GTEST_SKIP() << "no right to mount a small filesystem here";
    QByteArray weights = "RSW1";
    // Digits that vary along the file make a swapped or repeated block change the digest, which a
    // run of one letter could hide. The product stays within int: about 61,000 steps times 7919 is
    // below 500 million.
    for (int i = 0; weights.size() < 300000; ++i)
        weights += QByteArray::number(i * 7919 % 100003);
    LoopbackServer server;
    server.replies["/w.bin"] = {200, weights, {}, false, 4096};
    // Short by a byte, by less than a write buffer, by more than one, by half.
    const uint64_t shortBy[] = {1, 100, 5000, 20000, uint64_t(weights.size()) / 2};
    for (uint64_t missing : shortBy) {
        // Has to come before leaveFree(), which measures the free space as it is now. Only the
        // models folder is removed, because the library folder itself is the mount point.
        fs::remove_all(LibraryPaths::modelsDir());
        // Free space is rounded down to whole pages, so the real shortfall is at least `missing`.
        // With 4096-byte pages, asking for 299,999 bytes leaves 73 pages, or 299,008.
        disk->leaveFree(weights.size() - missing);
        ModelDownloader::forgetVerifiedFiles();
        ModelDownloader downloader;
        downloader.setConfig({server.url("/w.bin"), sha256(weights), 20000, 1 << 30});
        const auto outcome = ensure(downloader);
        ASSERT_TRUE(outcome.error) << "short by " << missing;
        EXPECT_EQ(std::string(outcome.error->what()).rfind("fileError(", 0), 0u) << outcome.error->what();
        EXPECT_FALSE(fs::exists(LibraryPaths::weightsFile())) << "short by " << missing;
        EXPECT_EQ(disk->files(), std::vector<fs::path>{}) << "short by " << missing;
    }
    // The same server and body with 64 KiB to spare must succeed, which shows that the failures
    // above came from the lack of space.
    disk->leaveFree(weights.size() + (64 << 10));
    ModelDownloader downloader;
    downloader.setConfig({server.url("/w.bin"), sha256(weights), 20000, 1 << 30});
    ASSERT_FALSE(ensure(downloader).error);
    EXPECT_EQ(readText(LibraryPaths::weightsFile()), weights.toStdString());
}

// The request count tells whether the file was accepted: it stays at 1 while the process remembers
// the path as verified. Once that is forgotten, the changed file is hashed, fails the digest and
// is fetched again, with one line of output.
TEST_F(Download, AnExistingFileIsVerifiedOncePerProcess)
{
    LoopbackServer server;
    server.replies["/w.bin"] = {200, kWeights};
    ModelDownloader downloader;
    downloader.setConfig({server.url("/w.bin"), sha256(kWeights), 20000, 1 << 30});
    EXPECT_FALSE(ensure(downloader).error);
    EXPECT_EQ(server.requests, 1);
    // Changed behind the program's back after it was verified: not hashed again this run.
    writeText(LibraryPaths::weightsFile(), "changed later");
    EXPECT_FALSE(ensure(downloader).error);
    EXPECT_EQ(server.requests, 1);
    ModelDownloader::forgetVerifiedFiles();  // as in a new process
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ensure(downloader).error);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.requests, 2);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// The server has no reply for "/gone.bin" and answers 404. The failure has to travel from the
// downloader through the worker to the track: the short diagnostic goes to standard output, the
// full sentence to the track's status message.
TEST_F(Download, AFailedDownloadFailsTheRunWithItsText)
{
    LoopbackServer server;
    writeWav(sources() / "song.wav", 0.1);
    AppModel model;
    model.downloader().setConfig({server.url("/gone.bin"), sha256(kWeights), 20000, 1 << 30});
    model.setProcessingSteps(fakeSteps());
    const QUuid id = *importNow(model, sources() / "song.wav");
    testing::internal::CaptureStdout();
    model.enqueueProcessing(*model.track(id));
    // Waits for the worker to end, not for a track state, since the track is unprocessed both
    // before and after the failed run. The capture stays open until then so that it includes the
    // worker's line.
    ASSERT_TRUE(waitUntil([&] { return !model.workerRunning(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rimshade: processing failed — download\n");
    const Track t = *model.track(id);
    EXPECT_EQ(t.state, Track::State::unprocessed);
    EXPECT_EQ(t.statusMessage, "Couldn't download the drum model. Check your internet connection and try again.");
    EXPECT_EQ(t.statusLabel(), "FAILED · RETRY");
}
