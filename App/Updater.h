#pragma once
// The "Check for Updates…" service: a check-only updater.
//
// It fetches a small JSON feed, {"version": "1.2.0", "url": "https://…"}, compares the version
// with the running one and says where the update is. It never downloads or runs anything else.
// The feed address is the stored setting "updateFeedURL"; while it is empty no request is made.
// Main thread only; the network reply is handled on the main thread's event loop.
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <functional>

class QNetworkAccessManager;

class Updater : public QObject {
    Q_OBJECT
public:
    struct Result {
        enum class Kind { noFeed, upToDate, available, failed };
        Kind kind = Kind::noFeed;
        QString latestVersion;  // available, upToDate
        QString where;          // available: the feed's "url", shown as plain text
        QString error;          // failed

        QString message() const;  // the text the dialog shows
    };

    explicit Updater(QString currentVersion, QObject* parent = nullptr);

    // The feed address for each check; by default the stored setting "updateFeedURL".
    void setFeedSource(std::function<QUrl()> source) { feedSource_ = std::move(source); }

    // Starts a check (the menu command); `finished` reports the outcome. A check that is already
    // running is not started twice.
    void checkForUpdates();
    bool isChecking() const { return reply_ != nullptr; }

    // Parses a feed against the running version; exposed for tests.
    static Result evaluate(const QByteArray& feed, const QString& currentVersion);

    static constexpr qint64 maxFeedBytes = 64 * 1024;
    static constexpr int timeoutMs = 15000;

signals:
    void checkStarted();
    void finished(const Updater::Result& result);

private:
    void complete(const Result& result);

    QString currentVersion_;
    std::function<QUrl()> feedSource_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
};
Q_DECLARE_METATYPE(Updater::Result)
