// One running copy per library folder, checked with real second processes: the application binary
// started while this test holds the library or while another copy of the application runs, and
// this test claiming a library that a running copy of the application holds, before and after that
// copy is killed. The started copies meet a notification service of the test's own on a private
// session bus.
#include "App/LibraryLock.h"
#include "App/RimshadeApp.h"
#include "ModelTestSupport.h"
#include "PrivateSessionBus.h"
#include "QtTestApp.h"

#include <QDBusConnection>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QVariantMap>

// The desktop's notification service as far as a program that posts a notice sees it.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList notices;  // "summary | body"

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        notices << summary + " | " + body;
        return uint(notices.size());
    }
};

namespace {

class LibraryLockTest : public LibraryFixture {
protected:
    void SetUp() override
    {
        testApp();  // before the fixture, which would otherwise make a QCoreApplication
        LibraryFixture::SetUp();
    }
    void TearDown() override
    {
        for (QProcess* copy : {&app, &first}) {
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished();
            }
        }
        QDBusConnection::disconnectFromBus(busName);
        LibraryFixture::TearDown();
    }

    // The application binary on the same library, headless, with a settings store of its own.
    void startApplication(QProcess& copy)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RIMSHADE_SUPPORT_DIR", LibraryPaths::toQString(library()));
        env.insert("HOME", LibraryPaths::toQString(root_ / "home"));
        env.insert("XDG_CONFIG_HOME", LibraryPaths::toQString(root_ / "home" / ".config"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        copy.setProcessEnvironment(env);
        copy.start(QStringLiteral(RIMSHADE_APP_BINARY), {});
        ASSERT_TRUE(copy.waitForStarted());
    }
    void startApplication() { startApplication(app); }

    // Serves the notification service on the private bus from this process.
    void serveNotifications()
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), busName);
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject("/org/freedesktop/Notifications", &notifications,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService("org.freedesktop.Notifications"));
    }

    // Until the lock file names `copy`'s process.
    bool holdsTheLibrary(const QProcess& copy)
    {
        QLockFile probe(LibraryPaths::toQString(LibraryPaths::lockFile()));
        return waitUntil([&] {
            qint64 pid = 0;
            QString host, name;
            return probe.getLockInfo(&pid, &host, &name) && pid == copy.processId();
        });
    }

    static inline const QString busName = QStringLiteral("rimshade-test-session");
    PrivateSessionBus bus;
    FakeNotifications notifications;
    QProcess app;
    QProcess first;
};

}  // namespace

TEST_F(LibraryLockTest, ASecondStartRaisesTheRunningCopyAndOpensNoWindow)
{
    LibraryLock holder;
    ASSERT_EQ(holder.claim(), LibraryLock::Claim::held);
    QSignalSpy raised(&holder, &LibraryLock::raiseRequested);

    serveNotifications();
    startApplication();
    // The second copy waits for our answer, so the event loop must run while it does.
    ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; })) << "a second window stayed open";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    EXPECT_TRUE(out.contains("Rimshade: already running on this library — " + LibraryPaths::toQString(library())))
        << out.toStdString();
    EXPECT_EQ(raised.count(), 1);
    EXPECT_FALSE(fs::exists(LibraryPaths::libraryFile())) << "no second model";
}

TEST_F(LibraryLockTest, ASecondStartOfTheProgramSaysSoOnTheDesktop)
{
    serveNotifications();
    startApplication(first);
    ASSERT_TRUE(holdsTheLibrary(first));
    // It listens right after taking the lock; a start in between would find nobody to ask.
    ASSERT_TRUE(waitUntil([&] { return LibraryLock().claim() == LibraryLock::Claim::heldElsewhereRaised; }));

    startApplication(app);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; })) << "a second window stayed open";
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(notifications.notices,
              QStringList{RimshadeApp::alreadyRunningText() + " | " + RimshadeApp::raisedText()});
    EXPECT_TRUE(holdsTheLibrary(first));
}

TEST_F(LibraryLockTest, ARunningCopyHoldsItsLibraryUntilItDies)
{
    startApplication();
    // The copy has the library once its lock file names it.
    ASSERT_TRUE(holdsTheLibrary(app));
    // It listens right after taking the lock; a claim made in between finds nobody to ask.
    LibraryLock::Claim answer{};
    ASSERT_TRUE(waitUntil([&] {
        answer = LibraryLock().claim();
        return answer != LibraryLock::Claim::heldElsewhere;
    }));
    EXPECT_EQ(answer, LibraryLock::Claim::heldElsewhereRaised);
    EXPECT_EQ(app.state(), QProcess::Running);

    // A copy that crashed leaves its lock file behind; the next start takes the library over.
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(fs::exists(LibraryPaths::lockFile()));
    LibraryLock next;
    EXPECT_EQ(next.claim(), LibraryLock::Claim::held);
}

TEST_F(LibraryLockTest, AHolderThatDoesNotAnswerIsStillAHolder)
{
    fs::create_directories(LibraryPaths::supportDir());
    QLockFile silent(LibraryPaths::toQString(LibraryPaths::lockFile()));
    ASSERT_TRUE(silent.tryLock(0));
    EXPECT_EQ(LibraryLock().claim(), LibraryLock::Claim::heldElsewhere);
    silent.unlock();
    EXPECT_EQ(LibraryLock().claim(), LibraryLock::Claim::held);
}

#include "library_lock_tests.moc"
