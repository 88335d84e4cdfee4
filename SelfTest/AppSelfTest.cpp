#include "SelfTest/AppSelfTest.h"

#include "SelfTest/SelfTests.h"
#include "SelfTest/SelfTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace AppSelfTest {
namespace {

using namespace SelfTest;

[[noreturn]] void finish(const Outcome& outcome)
{
    for (const std::string& line : outcome.lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);  // every line is out before the process ends
    std::fflush(stderr);
    // No destructors: the test's model must not start tearing down (or waiting for) anything.
    std::_Exit(outcome.exitStatus);
}

// The folder import awaits its imports: turn the event loop until it reports. It ends the process
// from inside its report, before the event loop can run the processing worker it started.
[[noreturn]] void driveFolderTest(const QString& folder)
{
    QTimer::singleShot(0, [folder] { folderTest(folder, [](const Outcome& outcome) { finish(outcome); }); });
    for (;;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

void runIfRequested()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    auto value = [&](const char* name) { return environment.value(QString::fromLatin1(name)); };
    switch (chooseMode(environment)) {
    case Mode::none: return;
    case Mode::setlist: finish(setlistTest());
    case Mode::deleteTrack: finish(deleteTest(value("RIMSHADE_SELFTEST_DELETE")));
    case Mode::queue: finish(queueTest());
    case Mode::folder: driveFolderTest(value("RIMSHADE_SELFTEST_FOLDER"));
    case Mode::render: finish(chartRenderTest(value("RIMSHADE_SELFTEST_RENDER"), environment));
    case Mode::transcribe: finish(transcriptionTest(value("RIMSHADE_SELFTEST_TRANSCRIBE"), environment));
    case Mode::audio: finish(separationTest(environment));
    }
}

}  // namespace AppSelfTest
