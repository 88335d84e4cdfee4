/*
 * Runs one update check at a time. checkForUpdates() reads the feed address, starts a GET and
 * returns; the reply's handler later gives the body to evaluate(). Outcomes leave through
 * complete(), which emits finished before checkForUpdates() returns if the address is empty or
 * unusable.
 */
#include "App/Updater.h"

#include "Model/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

QString Updater::Result::message() const
{
    switch (kind) {
    case Kind::noFeed: return QStringLiteral("No update feed is set, so Rimshade did not check for updates.");
    case Kind::upToDate: return QStringLiteral("Rimshade is up to date.");
    case Kind::available:
        // The two-argument arg() fills both places in one pass, so a "%2" inside the feed's
        // version text stays as it is.
        return QStringLiteral("Rimshade %1 is available.\nGet it from: %2").arg(latestVersion, where);
    case Kind::failed: return QStringLiteral("Couldn't check for updates: %1").arg(error);
    }
    return {};
}

Updater::Updater(QString currentVersion, QObject* parent)
    : QObject(parent), currentVersion_(std::move(currentVersion)), feedSource_([] {
          // Read anew at each check, so a changed setting counts from the next one; an address of
          // blanks only trims to empty and gives noFeed.
          return QUrl(Settings::shared().stringValue(QStringLiteral("updateFeedURL")).trimmed());
      })
{
}

Updater::Result Updater::evaluate(const QByteArray& feed, const QString& currentVersion)
{
    Result result;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(feed, &parseError);
    const QJsonObject object = document.object();
    const QString version = object.value(QStringLiteral("version")).toString();
    const QVersionNumber latest = QVersionNumber::fromString(version);
    // A missing version, or one that isn't a JSON string, reads as empty text and so as a null
    // version number, which fails here.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || latest.isNull()) {
        result.kind = Result::Kind::failed;
        result.error = QStringLiteral("the update feed is not readable");
        return result;
    }
    result.latestVersion = version;
    // Segments compare as numbers: 1.10.0 is newer than 1.9.0, though it sorts lower as text.
    if (QVersionNumber::compare(latest, QVersionNumber::fromString(currentVersion)) <= 0) {
        result.kind = Result::Kind::upToDate;
        return result;
    }
    result.kind = Result::Kind::available;
    result.where = object.value(QStringLiteral("url")).toString();
    return result;
}

void Updater::checkForUpdates()
{
    if (reply_)
        return;
    emit checkStarted();
    const QUrl feed = feedSource_();
    if (feed.isEmpty()) {
        complete({});  // no address: no traffic at all
        return;
    }
    if (!feed.isValid() || (feed.scheme() != "https" && feed.scheme() != "http")) {
        complete({Result::Kind::failed, {}, {}, QStringLiteral("the update feed address is not a web address")});
        return;
    }
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(feed);
    request.setTransferTimeout(timeoutMs);
    // Redirects may go from http to https but not back.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->get(request);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();  // a feed is a few bytes; anything larger is not ours
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is still emitting this signal, so it can't be deleted directly; its body is
        // read below.
        reply->deleteLater();
        // Cleared before complete(), so a slot on finished sees isChecking() false and may start
        // another check.
        reply_ = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            const QString why = reply->error() == QNetworkReply::OperationCanceledError
                                    ? QStringLiteral("the update feed is too large")
                                    : reply->errorString();
            complete({Result::Kind::failed, {}, {}, why});
            return;
        }
        complete(evaluate(reply->readAll(), currentVersion_));
    });
}

void Updater::complete(const Result& result) { emit finished(result); }
