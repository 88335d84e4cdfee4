#pragma once
// One running copy of the application per library folder. Two copies on one library would each
// keep their own model and write their own library.json over the other's, so the imports of one
// would vanish. The copy that starts first holds a lock file in the library folder for as long as
// it runs and listens on a local socket; a later start finds the lock taken, asks the holder over
// that socket to bring its window to the front, and then does not open a window of its own.
//
// Main thread only. The lock is a QLockFile, which the system also locks with flock(): a copy
// that crashed leaves a file that the next start takes over, and a living holder is never mistaken
// for a dead one.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <filesystem>
#include <memory>

class LibraryLock : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        held,                // this copy holds the library: open the window
        heldElsewhereRaised, // another copy holds it and has brought its window to the front
        heldElsewhere,       // another copy holds it and could not be reached
        unavailable,         // no lock could be made (folder not writable): the library is not guarded
    };

    // The library folder of this start (LibraryPaths::supportDir()).
    explicit LibraryLock(QObject* parent = nullptr);
    ~LibraryLock() override;

    Claim claim();
    // Why the lock could not be made, for Claim::unavailable.
    const QString& problem() const { return problem_; }

signals:
    // Another start asked for this copy's window.
    void raiseRequested();

private:
    bool askHolderToRaise() const;
    void listen();

    std::filesystem::path folder_;
    std::filesystem::path lockFile_;
    QString socketName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    QString problem_;
};
