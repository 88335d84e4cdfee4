#pragma once
// The seven self-tests. Each runs on the main thread, prints nothing itself but progress, and
// returns its result lines with the exit status the process must end with.
#include <QProcessEnvironment>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SelfTest {

struct Outcome {
    std::vector<std::string> lines;  // each printed on standard output with a newline
    int exitStatus = 0;
    // What must live until the process ends (a test's AppModel, whose worker never runs).
    std::shared_ptr<void> keepAlive = {};
};

Outcome setlistTest();
Outcome deleteTest(const QString& trackId);
Outcome queueTest();
// The folder import awaits each import; `finished` is called on the main thread with the outcome.
void folderTest(const QString& folder, std::function<void(Outcome)> finished);
Outcome chartRenderTest(const QString& transcriptionFile, const QProcessEnvironment& environment);
Outcome transcriptionTest(const QString& audioFile, const QProcessEnvironment& environment);
Outcome separationTest(const QProcessEnvironment& environment);

// "SELFTEST_FAIL " and the error's plain textual form (not its user-facing description).
std::string failureLine(const std::exception& error);

}  // namespace SelfTest
