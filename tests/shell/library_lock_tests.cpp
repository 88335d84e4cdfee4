// One running copy per library folder, checked with real second processes: the application binary
// started while this test holds the library, and this test claiming a library that a running copy
// of the application holds, before and after that copy is killed.
#include "App/LibraryLock.h"
#include "ModelTestSupport.h"
#include "QtTestApp.h"

#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>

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
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        LibraryFixture::TearDown();
    }

    // The application binary on the same library, headless, with a settings store of its own.
    void startApplication()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RIMSHADE_SUPPORT_DIR", LibraryPaths::toQString(library()));
        env.insert("HOME", LibraryPaths::toQString(root_ / "home"));
        env.insert("XDG_CONFIG_HOME", LibraryPaths::toQString(root_ / "home" / ".config"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(RIMSHADE_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
    }

    QProcess app;
};

}  // namespace

TEST_F(LibraryLockTest, ASecondStartRaisesTheRunningCopyAndOpensNoWindow)
{
    LibraryLock holder;
    ASSERT_EQ(holder.claim(), LibraryLock::Claim::held);
    QSignalSpy raised(&holder, &LibraryLock::raiseRequested);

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

TEST_F(LibraryLockTest, ARunningCopyHoldsItsLibraryUntilItDies)
{
    startApplication();
    // The copy has the library once its lock file names it.
    QLockFile probe(LibraryPaths::toQString(LibraryPaths::lockFile()));
    ASSERT_TRUE(waitUntil([&] {
        qint64 pid = 0;
        QString host, name;
        return probe.getLockInfo(&pid, &host, &name) && pid == app.processId();
    }));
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
