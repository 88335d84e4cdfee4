#pragma once
// The headless self-test mode: environment variables choose one test, which runs on the main
// thread, prints its result line and ends the process. Called once at launch, before any window.
namespace AppSelfTest {

// Returns only when no test is requested (or a separation run has no weights path); otherwise
// ends the process with the test's exit status.
void runIfRequested();

}  // namespace AppSelfTest
