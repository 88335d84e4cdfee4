#pragma once
// The application: starts the check-only updater, gives the self-test mode its one chance to take
// over the process, then opens the one window with its "Check for Updates…" command.
//
// Main thread only. Exactly one window per library: two would mean two models writing over each
// other's library files, so there is no new-window command, and a second start on a library that a
// running copy holds brings that copy's window forward instead of opening its own (LibraryLock),
// and says so.
#include "App/Updater.h"

#include <QMainWindow>
#include <QObject>

#include <memory>

class LibraryLock;
class QAction;
class RootView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    static constexpr QSize defaultSize{1440, 900};
    static constexpr QSize minimumContentSize{1100, 720};
    RootView* rootView() const { return root_; }

signals:
    void contentShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    RootView* root_;
};

class RimshadeApp : public QObject {
    Q_OBJECT
public:
    RimshadeApp();
    ~RimshadeApp() override;

    // Applies the theme's dark Fusion palette and registers the bundled fonts; before any widget.
    static void prepareToolkit();

    Updater& updater() { return *updater_; }
    // None when another running copy holds the library: the program then ends without a window.
    MainWindow* window() const { return window_.get(); }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }

    // What a start says when a running copy holds its library and has brought its window forward:
    // a desktop notice, or a message box where no notification service answers.
    static QString alreadyRunningText();
    static QString raisedText();

    // Once per installation: the first visible window takes the primary screen's available area.
    void fillScreenOnce();

private:
    void showUpdateResult(const Updater::Result& result);
    // Takes the library for this copy; false when another copy has it (after saying so).
    bool claimLibrary();
    void bringWindowForward();

    std::unique_ptr<Updater> updater_;
    std::unique_ptr<LibraryLock> libraryLock_;
    std::unique_ptr<MainWindow> window_;
    QAction* checkForUpdates_ = nullptr;
};
