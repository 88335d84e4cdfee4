#pragma once
// Makes sure the separation weights file is in the library's "Models" folder: fetches it from the
// build's download address when it is missing and keeps it only when its SHA-256 digest matches
// the build's expected digest.
//
// Main thread only: the transfer runs inside QNetworkAccessManager and reports back through the
// event loop; the digest is computed as the bytes arrive, so the file is never read twice. The
// check of a file already in place (about a second for 84 MB) runs on a thread of its own.
#include "Model/AppError.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <optional>

enum class ModelError { download, checksum, notConfigured };

// The error value a run fails with: what() "download", "checksum" or "notConfigured".
AppError modelError(ModelError error);

class ModelDownloader : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString url;             // empty: no download is ever attempted
        QString sha256;          // lower-case hex; empty: a file placed by hand is used as it is
        int stallTimeoutMs = 60'000;
        qint64 maxBytes = 512ll * 1024 * 1024;  // the published file is about 84 MB
        static Config fromBuild();
    };

    struct Outcome {
        std::filesystem::path weights;  // set on success
        std::optional<AppError> error;  // set on failure
    };
    using Done = std::function<void(const Outcome&)>;

    explicit ModelDownloader(QObject* parent = nullptr);
    ~ModelDownloader() override;

    void setConfig(const Config& config) { config_ = config; }
    const Config& config() const { return config_; }

    // Calls `done` once, on the main thread, possibly before returning (file already there).
    void ensureModel(Done done);

    // Every weights file is checked against the digest once per process; tests start afresh.
    static void forgetVerifiedFiles();

private:
    void useOrReplace(const std::filesystem::path& destination, const std::optional<QString>& digest, Done done);
    void fetch(const std::filesystem::path& destination, Done done);
    void download(const std::filesystem::path& destination, Done done);

    Config config_;
    QNetworkAccessManager network_;
    QThreadPool checks_;
};
