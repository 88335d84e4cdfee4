// Until the transcriber's file entry point is built, the two engine self-tests report that they
// cannot run instead of pretending to.
#include "Audio/SelfTest/SelfTests.h"

namespace SelfTest {

std::string failureLine(const std::exception& error) { return std::string("SELFTEST_FAIL ") + error.what(); }
Outcome transcriptionTest(const QString&, const QProcessEnvironment&) { return {{"SELFTEST_FAIL unavailable"}, 1}; }
Outcome separationTest(const QProcessEnvironment&) { return {{"SELFTEST_FAIL unavailable"}, 1}; }

}  // namespace SelfTest
