/*
 * Makes sure the drum model's weights file is in place and reports its path, or an error, through
 * the caller's callback. ensureModel accepts a present file at once or has its digest computed on
 * a pool thread; useOrReplace then keeps it or removes it and goes on to fetch. fetch checks the
 * configuration and the folder before download streams the data into a partial file, hashing it on
 * the way, and moves it into place once the digest matches. Apart from the digest computation,
 * everything runs on the object's own thread.
 */
#include "Model/ModelDownloader.h"

#include "Model/LibraryPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

#ifndef RIMSHADE_WEIGHTS_URL
#define RIMSHADE_WEIGHTS_URL ""
#endif
#ifndef RIMSHADE_WEIGHTS_SHA256
#define RIMSHADE_WEIGHTS_SHA256 ""
#endif

namespace {

// Paths whose digest has matched during this process. All downloaders share the set, so a later
// ensureModel need not hash the large file again until forgetVerifiedFiles clears it.
QSet<QString>& verifiedFiles()
{
    static QSet<QString> files;  // main thread only
    return files;
}

// Hashes the file through the device in pieces, without loading it whole. No value means it could
// not be opened or read.
std::optional<QString> fileDigest(const fs::path& file)
{
    QFile f(LibraryPaths::toQString(file));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

AppError fileError(const std::string& what, const fs::path& file, const std::error_code& ec)
{
    return AppError("fileError(" + what + " " + file.string() + ": " + ec.message() + ")");
}

}  // namespace

AppError modelError(ModelError error)
{
    switch (error) {
    // Errors with a short code and a text for the user; notConfigured leaves the switch and uses
    // the final return, which so covers every path.
    case ModelError::download:
        return AppError("download", "Couldn't download the drum model. Check your internet connection and try again.");
    case ModelError::checksum:
        return AppError("checksum", "The downloaded drum model didn't match what Rimshade expects. Try again later.");
    case ModelError::notConfigured:
        break;
    }
    return AppError("notConfigured",
                    "This build of Rimshade has no download address for the drum model. Place the file "
                    "htdemucs_ft_drums-4s-f16.bin in the library's Models folder and try again.");
}

ModelDownloader::Config ModelDownloader::Config::fromBuild()
{
    Config config;
    config.url = QStringLiteral(RIMSHADE_WEIGHTS_URL);
    // Digests are compared as text and toHex() writes lower case, so a configured "AB12" would
    // never equal a computed "ab12" without this.
    config.sha256 = QStringLiteral(RIMSHADE_WEIGHTS_SHA256).toLower();
    return config;
}

ModelDownloader::ModelDownloader(QObject* parent) : QObject(parent), config_(Config::fromBuild())
{
    // Redirects are followed, but not from https down to http.
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void ModelDownloader::forgetVerifiedFiles() { verifiedFiles().clear(); }

// Blocks until a running digest is finished. A result still queued at that point is dropped by Qt
// with this object, and its callback is never called.
ModelDownloader::~ModelDownloader()
{
    // A running file check posts back to this object.
    checks_.waitForDone();
}

// The callback may run before this returns, when the answer is known at once, or later from the
// event loop; callers must be ready for both.
void ModelDownloader::ensureModel(Done done)
{
    const fs::path destination = LibraryPaths::weightsFile();
    std::error_code ec;
    if (!fs::exists(destination, ec))
        return fetch(destination, std::move(done));
    // Without a digest the file was placed by hand and is trusted as it is.
    if (config_.sha256.isEmpty() || verifiedFiles().contains(LibraryPaths::toQString(destination)))
        return done({destination, std::nullopt});
    // Hashing a large file would freeze the window, so it runs on the pool. The body works on
    // captured copies and uses this only as the address for its result.
    checks_.start([this, destination, done = std::move(done)] {
        const std::optional<QString> digest = fileDigest(destination);
        // The queued call brings the result back to this object's thread, where verifiedFiles()
        // may be touched.
        QMetaObject::invokeMethod(
            this, [this, destination, digest, done] { useOrReplace(destination, digest, done); }, Qt::QueuedConnection);
    });
}

void ModelDownloader::useOrReplace(const fs::path& destination, const std::optional<QString>& digest, Done done)
{
    // A file that could not be read has no digest, which compares unequal, so it is replaced like
    // a mismatching one.
    if (digest == config_.sha256) {
        verifiedFiles().insert(LibraryPaths::toQString(destination));
        return done({destination, std::nullopt});
    }
    // A damaged or outdated file would fail every run for good: replace it.
    printFailureLine("drum model check", "digest mismatch, fetching " + destination.filename().string() + " again");
    std::error_code ec;
    // A failed removal is not reported here; download tries again just before it moves the new
    // file into place.
    fs::remove(destination, ec);
    fetch(destination, std::move(done));
}

void ModelDownloader::fetch(const fs::path& destination, Done done)
{
    // No address, or nothing to verify a download against: never touch the network.
    if (config_.url.isEmpty() || config_.sha256.isEmpty())
        return done({{}, modelError(ModelError::notConfigured)});
    std::error_code ec;
    fs::create_directories(LibraryPaths::modelsDir(), ec);
    // A folder that already exists is not an error for create_directories.
    if (ec)
        return done({{}, fileError("create", LibraryPaths::modelsDir(), ec)});
    download(destination, std::move(done));
}

void ModelDownloader::download(const fs::path& destination, Done done)
{
    // The partial file lies in the same folder as the destination, so the final rename stays
    // within one file system. concat adds the suffix to the name itself, giving "name.bin.part"
    // and not a new path component.
    const fs::path partial = fs::path(destination).concat(".part");
    // The handlers below run after this function has returned, so the state they have in common is
    // held by shared pointers.
    auto file = std::make_shared<QFile>(LibraryPaths::toQString(partial));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return done({{}, AppError("fileError(open " + partial.string() + ": " + file->errorString().toStdString() + ")")});

    QNetworkRequest request{QUrl(config_.url)};
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = network_.get(request);
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto failed = std::make_shared<bool>(false);  // stalled, over the size cap or not written
    auto writeError = std::make_shared<QString>();  // why the file could not be written
    // As a child of the reply the timer is deleted with it and cannot fire for a finished
    // download.
    auto stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(config_.stallTimeoutMs);
    connect(stall, &QTimer::timeout, reply, [reply, failed] {
        *failed = true;
        // abort() makes the reply emit finished, so clean-up and the callback stay in that one
        // handler. The flag is set first because the handler may run inside this call.
        reply->abort();
    });
    stall->start();

    const qint64 maxBytes = config_.maxBytes;
    connect(reply, &QNetworkReply::readyRead, this, [reply, file, hash, failed, writeError, stall, maxBytes] {
        // Each arrival restarts the countdown, so the limit applies to silence, not to the length
        // of the whole download.
        stall->start();
        const QByteArray chunk = reply->readAll();
        // Tested before writing, so the file never passes the cap: with a cap of 100, 90 bytes
        // written and a chunk of 20, the sum of 110 stops the download.
        const bool tooLarge = file->size() + chunk.size() > maxBytes;
        if (tooLarge || file->write(chunk) != chunk.size()) {
            // Going over the cap leaves writeError empty, so it is reported as a failed download
            // and not as a file error.
            if (!tooLarge)
                *writeError = file->errorString();
            *failed = true;
            reply->abort();
            return;
        }
        // Only chunks that were accepted by the file are hashed, in the order they arrived.
        hash->addData(chunk);
    });
    // Once the request has started, success, network failure, stall and write error all end here,
    // and each path calls done once.
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, hash, failed, writeError, partial, destination, done] {
        reply->deleteLater();
        // The digest covers the bytes received, not the bytes on disk: the last of them may still
        // sit in the file's buffer, and on a nearly full disk their flush fails. Only a file that
        // was flushed and synced without error may be checked and moved into place.
        if (writeError->isEmpty() && !*failed) {
            // flush() hands Qt's buffer to the system and fsync() then waits for the disk, so the
            // order matters.
            if (!file->flush())
                *writeError = file->errorString();
            else if (::fsync(file->handle()) != 0)
                *writeError = QString::fromLocal8Bit(std::strerror(errno));
        }
        file->close();
        std::error_code ec;
        // The write error is tested first: it also aborted the reply, and would otherwise be
        // reported as a connection problem.
        if (!writeError->isEmpty()) {
            fs::remove(partial, ec);
            return done({{}, AppError("fileError(write " + partial.string() + ": " + writeError->toStdString() + ")")});
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only status 200 carries the complete file; a 206, for example, is not a network error
        // but holds just a part.
        if (*failed || reply->error() != QNetworkReply::NoError || status != 200) {
            fs::remove(partial, ec);
            return done({{}, modelError(ModelError::download)});
        }
        // Checked while the data is still under its partial name, so a mismatch never reaches the
        // destination.
        if (QString::fromLatin1(hash->result().toHex()) != config_.sha256) {
            fs::remove(partial, ec);
            return done({{}, modelError(ModelError::checksum)});
        }
        fs::remove(destination, ec);
        // On success rename clears ec, so what the removal above left in it does not count as a
        // failure.
        fs::rename(partial, destination, ec);
        if (ec) {
            // The error is built before the clean-up, because remove() overwrites ec.
            AppError error = fileError("move", partial, ec);
            fs::remove(partial, ec);
            return done({{}, error});
        }
        // The digest was matched during the download, so the next ensureModel can skip hashing
        // this file.
        verifiedFiles().insert(LibraryPaths::toQString(destination));
        done({destination, std::nullopt});
    });
}
