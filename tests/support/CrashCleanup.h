#pragma once
// Stops the servers a test started when the test process dies without stopping them itself: a
// crash, SIGKILL, a ctest timeout. Daemons detach from the test, so nothing else would end them,
// and each left behind keeps its runtime folder under /tmp.
//
// A small watcher process holds one end of a socket pair whose other end only this object holds;
// `watch` sends it the id of each process to stop. A clean end tells the watcher to stand down;
// when the test process dies instead, the socket closes unsaid and the watcher stops the processes
// (SIGTERM, SIGKILL after 5 s) and removes `folder`. The watcher is a shell in a session of its
// own (signals sent to the test's process group leave it alone) with no descriptor of the test's
// but its socket, so neither holds the other's output open.
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class CrashCleanup {
public:
    // `folder`: removed after a crash; none when empty.
    explicit CrashCleanup(const std::filesystem::path& folder = {})
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        static const char* script = R"(pids=
while IFS= read -r line; do
  [ "$line" = "stand down" ] && exit 0
  pids="$pids $line"
done
if [ -n "$pids" ]; then
  kill -TERM $pids 2>/dev/null
  for try in $(seq 50); do
    alive=
    for pid in $pids; do
      kill -0 "$pid" 2>/dev/null && ! grep -q '^State:.Z' "/proc/$pid/status" 2>/dev/null && alive=1
    done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  [ -n "$alive" ] && kill -KILL $pids 2>/dev/null
fi
[ -n "$1" ] && rm -rf "$1")";
        std::vector<std::string> words{"sh", "-c", script, "rimshade-crash-cleanup", folder.string()};
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (posix_spawnp(&watcher_, "sh", &actions, &attributes, argv.data(), environ) != 0)
            watcher_ = 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[0]);
        if (watcher_ > 0)
            socket_ = ends[1];
        else
            close(ends[1]);
    }

    ~CrashCleanup()
    {
        if (socket_ < 0)
            return;
        say("stand down");
        close(socket_);
        waitpid(watcher_, nullptr, 0);
    }

    // Stops `pid` should this process die first.
    void watch(pid_t pid)
    {
        if (pid > 0 && socket_ >= 0)
            say(std::to_string(pid));
    }

    CrashCleanup(const CrashCleanup&) = delete;
    CrashCleanup& operator=(const CrashCleanup&) = delete;

    bool watching() const { return socket_ >= 0; }

private:
    // A watcher that is gone already must not end the test with SIGPIPE.
    void say(const std::string& line)
    {
        const std::string said = line + "\n";
        [[maybe_unused]] const ssize_t sent = send(socket_, said.data(), said.size(), MSG_NOSIGNAL);
    }

    pid_t watcher_ = 0;
    int socket_ = -1;
};
