// The servers a test starts do not outlive it: killed with SIGKILL mid-test, the test process
// leaves no PulseAudio, PipeWire, WirePlumber or session bus behind and no runtime folder; ended
// cleanly, it leaves no watcher either.
#include "EventLoopWait.h"
#include "PrivatePipeWire.h"
#include "PrivatePulse.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Ending {
    const char* name;
    bool camera;  // the PipeWire test camera as well
    bool crash;   // SIGKILL; otherwise the objects go as at the end of a test
    std::set<std::string> servers;
};

// What runs in the test's runtime folder: the command name of every process (but `except`) whose
// XDG_RUNTIME_DIR is `folder`.
std::multiset<std::string> processesIn(const std::filesystem::path& folder, pid_t except)
{
    const std::string wanted = "XDG_RUNTIME_DIR=" + folder.string();
    std::multiset<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == except)
            continue;
        std::ifstream environment(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable == wanted) {
                std::string command;
                std::getline(std::ifstream(entry.path() / "comm"), command);
                found.insert(command);
                break;
            }
    }
    return found;
}

// The child: starts the servers, says where, and waits for its end (a byte on `hold`, or SIGKILL).
[[noreturn]] void serve(const Ending& ending, int report, int hold)
{
    {
        static int argc = 1;
        static char name[] = "crash_cleanup_child";
        static char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        PrivatePulse pulse;
        std::unique_ptr<PrivatePipeWire> pipewire;
        if (ending.camera)
            pipewire = std::make_unique<PrivatePipeWire>();
        const std::string said = pulse.dir().string() + "\n";
        [[maybe_unused]] ssize_t written = write(report, said.data(), said.size());
        char byte;
        [[maybe_unused]] ssize_t read = ::read(hold, &byte, 1);
    }
    _exit(0);
}

class CrashCleanupTest : public ::testing::TestWithParam<Ending> {};

TEST_P(CrashCleanupTest, LeavesNoServerAndNoFolderBehind)
{
    const Ending& ending = GetParam();
    if (ending.camera && std::system("command -v pipewire wireplumber >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "PipeWire and WirePlumber are not installed";
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        close(hold[1]);
        serve(ending, report[1], hold[0]);
    }
    close(report[1]);
    close(hold[0]);
    std::string folder;
    for (char c; ::read(report[0], &c, 1) == 1 && c != '\n';)
        folder += c;
    close(report[0]);
    ASSERT_FALSE(folder.empty()) << "the child started nothing";

    const std::multiset<std::string> running = processesIn(folder, child);
    for (const std::string& server : ending.servers)
        EXPECT_EQ(running.count(server), 1u) << server << " is not running";

    if (ending.crash)
        kill(child, SIGKILL);
    else
        ASSERT_EQ(write(hold[1], "x", 1), 1);
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(ending.crash, WIFSIGNALED(status));

    // The watcher's shell counts too: it must be gone as well. The guard is generous: only a
    // broken cleanup reaches it.
    const bool clean =
        waitUntil([&] { return processesIn(folder, 0).empty() && !std::filesystem::exists(folder); }, 20s);
    EXPECT_TRUE(clean) << processesIn(folder, 0).size() << " processes left, folder "
                       << (std::filesystem::exists(folder) ? "kept" : "gone");
}

const Ending endings[] = {
    {"CrashWithSoundServer", false, true, {"pulseaudio", "sh"}},
    {"CrashWithCamera", true, true, {"pulseaudio", "dbus-daemon", "pipewire", "wireplumber"}},
    {"CleanEndWithSoundServer", false, false, {"pulseaudio", "sh"}},
};

INSTANTIATE_TEST_SUITE_P(Endings, CrashCleanupTest, ::testing::ValuesIn(endings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
