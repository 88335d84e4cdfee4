/*
 * Takes the program from toolkit set-up to one visible window. prepareToolkit comes first; the
 * constructor then passes the self-test and the library claim before it builds any window. If the
 * claim fails, window_ stays null, and the methods that use it check for that. Showing the window
 * emits contentShown, which leads to the one-time screen fill. Update results and raise requests
 * arrive later as signals.
 */
#include "App/RimshadeApp.h"

#include "App/DesktopNotice.h"
#include "App/Header.h"
#include "App/LibraryLock.h"
#include "App/RootView.h"
#include "Design/Fonts.h"
#include "Design/Theme.h"
#include "Model/AppError.h"
#include "Model/LibraryPaths.h"
#include "Model/Settings.h"
#include "SelfTest/AppSelfTest.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

namespace {

QPalette darkPalette()
{
    QPalette palette;
    const QColor dimInk = Theme::withOpacity(Theme::ink(), 0.4);
    palette.setColor(QPalette::Window, Theme::appBackground());
    palette.setColor(QPalette::WindowText, Theme::ink());
    palette.setColor(QPalette::Base, Theme::panelSolid());
    palette.setColor(QPalette::AlternateBase, Theme::panel());
    palette.setColor(QPalette::Text, Theme::ink());
    palette.setColor(QPalette::PlaceholderText, dimInk);
    palette.setColor(QPalette::Button, Theme::panelSolid());
    palette.setColor(QPalette::ButtonText, Theme::ink());
    palette.setColor(QPalette::BrightText, Theme::tertiary());
    palette.setColor(QPalette::Highlight, Theme::accent());
    palette.setColor(QPalette::HighlightedText, Theme::accentInk());
    palette.setColor(QPalette::ToolTipBase, Theme::panelSolid());
    palette.setColor(QPalette::ToolTipText, Theme::ink());
    palette.setColor(QPalette::Link, Theme::accent());
    // The calls above set a role for all colour groups at once, so these disabled colours must
    // come after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dimInk);
    return palette;
}

QIcon appIcon()
{
    QPixmap pixmap(256, 256);
    // A new pixmap holds undefined pixels, and the icon's tile leaves a margin of about 15 pixels
    // on each side that must stay clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintAppIcon(painter, QRectF(0, 0, 256, 256));
    return QIcon(pixmap);
}

QString unreachableText()
{
    return QStringLiteral("Switch to its window, or quit it before you start Rimshade again.");
}

// Runs before any window exists, so the box has no parent and needs its own icon: the
// application-wide one is set only after the claim. exec waits here until the user closes the box.
void showAlreadyRunningBox(const QString& detail)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Rimshade"), RimshadeApp::alreadyRunningText());
    box.setInformativeText(detail);
    box.setWindowIcon(appIcon());
    box.exec();
}

}  // namespace

// --- MainWindow

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), root_(new RootView(this))
{
    // The minimum is set on the content, so the menu bar's height comes on top of it, while the
    // default size below covers both.
    root_->setMinimumSize(minimumContentSize);
    setCentralWidget(root_);
    resize(defaultSize);
}

// A window can be shown more than once, so contentShown can repeat; fillScreenOnce does its own
// check for the first time.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    emit contentShown();
}

// --- RimshadeApp

void RimshadeApp::prepareToolkit()
{
    QApplication::setApplicationName(QStringLiteral("Rimshade"));
    QApplication::setApplicationVersion(QStringLiteral(RIMSHADE_VERSION));
    // The style goes before the palette, because changing the style can reset the application's
    // colours.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
    const auto resolved = Fonts::registerBundled();
    for (auto it = resolved.begin(); it != resolved.end(); ++it)
        if (!it.value())
            std::fprintf(stderr, "Rimshade: font \"%s\" is missing; a stand-in is used\n", qPrintable(it.key()));
}

// The updater is made before the claim, so updater() is valid even when the constructor returns
// early. In that case window() and checkForUpdatesAction() are both null, and the caller must test
// for it.
RimshadeApp::RimshadeApp() : updater_(std::make_unique<Updater>(QStringLiteral(RIMSHADE_VERSION)))
{
    AppSelfTest::runIfRequested();  // a self-test ends the process here, before any window
    if (!claimLibrary())
        return;

    QApplication::setWindowIcon(appIcon());
    window_ = std::make_unique<MainWindow>();
    auto* appMenu = window_->menuBar()->addMenu(QStringLiteral("Rimshade"));
    checkForUpdates_ = appMenu->addAction(QStringLiteral("Check for Updates…"));
    connect(checkForUpdates_, &QAction::triggered, updater_.get(), &Updater::checkForUpdates);
    connect(updater_.get(), &Updater::finished, this, &RimshadeApp::showUpdateResult);
    // Connected before show(), which delivers the show event at once; a later connection would
    // miss the first contentShown.
    connect(window_.get(), &MainWindow::contentShown, this, &RimshadeApp::fillScreenOnce);
    window_->show();
}

// Defined here because unique_ptr needs the full LibraryLock type to delete it. Members are
// destroyed in reverse order, so the window and its model are gone before the library lock is
// released; keep the declarations in that order.
RimshadeApp::~RimshadeApp() = default;

QString RimshadeApp::alreadyRunningText() { return QStringLiteral("Rimshade is already running with this library."); }

QString RimshadeApp::raisedText() { return QStringLiteral("Its window has been brought to the front."); }

// True means that the start goes on, which covers both a held lock and one that could not be made.
bool RimshadeApp::claimLibrary()
{
    libraryLock_ = std::make_unique<LibraryLock>();
    const std::string folder = LibraryPaths::supportDir().string();
    switch (libraryLock_->claim()) {
    case LibraryLock::Claim::held:
        // The lock is already listening, but its requests are handled only from the event loop, so
        // connecting after claim() loses none.
        connect(libraryLock_.get(), &LibraryLock::raiseRequested, this, &RimshadeApp::bringWindowForward);
        return true;
    case LibraryLock::Claim::unavailable:
        // Refusing to start over a lock file would keep the user from their songs; say it and go on.
        printConsoleLine("Rimshade: the library folder could not be locked — " + folder + ": "
                         + libraryLock_->problem().toStdString());
        return true;
    case LibraryLock::Claim::heldElsewhereRaised:
        printConsoleLine("Rimshade: already running on this library — " + folder);
        // Desktops may refuse to bring another program's window forward (focus-stealing rules):
        // the notice says where Rimshade went. Without a notification service, a message box.
        if (!showDesktopNotice(alreadyRunningText(), raisedText()))
            showAlreadyRunningBox(raisedText());
        return false;
    case LibraryLock::Claim::heldElsewhere:
        // Nothing has been raised here and the user has to act, so the message is a box that stays
        // until it is closed.
        printConsoleLine("Rimshade: already running on this library — " + folder);
        showAlreadyRunningBox(unreachableText());
        return false;
    }
    return false;
}

void RimshadeApp::bringWindowForward()
{
    // Runs inside LibraryLock's signal, so the other start gets its reply only after this returns,
    // even when there is no window to raise.
    if (!window_)
        return;
    // show() alone would leave a minimized window minimized.
    if (window_->isMinimized())
        window_->showNormal();
    window_->show();
    // raise() changes the stacking order only; activateWindow() asks for the keyboard focus.
    window_->raise();
    window_->activateWindow();
}

void RimshadeApp::fillScreenOnce()
{
    Settings& settings = Settings::shared();
    if (settings.boolValue(QStringLiteral("didFillScreen")))
        return;
    // Written before any window is looked at: the fill is tried at most once per installation.
    settings.setValue(QStringLiteral("didFillScreen"), true);
    // Puts the work off until the show event has been handled. With this object as context, the
    // call is dropped if the application object goes first.
    QTimer::singleShot(0, this, [] {
        QWidget* visible = nullptr;
        // The cast passes over menus, tooltips and message boxes, which are top-level widgets too.
        for (QWidget* candidate : QApplication::topLevelWidgets())
            if (candidate->isWindow() && candidate->isVisible() && qobject_cast<QMainWindow*>(candidate)) {
                visible = candidate;
                break;
            }
        QScreen* primary = QGuiApplication::primaryScreen();
        if (!visible || !primary)
            return;
        const QRect area = primary->availableGeometry();
        // setGeometry places the content without its frame, so the frame's thickness is taken off
        // first. With borders of 4 and a title bar of 30, an area of 1920 × 1080 at the origin
        // gives content of 1912 × 1046 at (4, 30).
        const QMargins frame(visible->geometry().left() - visible->frameGeometry().left(),
                             visible->geometry().top() - visible->frameGeometry().top(),
                             visible->frameGeometry().right() - visible->geometry().right(),
                             visible->frameGeometry().bottom() - visible->geometry().bottom());
        visible->setGeometry(area.marginsRemoved(frame));
    });
}

void RimshadeApp::showUpdateResult(const Updater::Result& result)
{
    if (!window_)
        return;
    auto* box = new QMessageBox(window_.get());
    // open() returns at once, so the box must outlive this call; it deletes itself when closed, or
    // goes with its parent window.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Check for Updates"));
    box->setTextFormat(Qt::PlainText);  // the feed's address is outside text
    box->setText(result.message());
    box->open();
}
