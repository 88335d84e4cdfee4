/*
 * Climbs down a ladder of scheduling requests for one kernel thread id, stopping at the first that
 * succeeds: a direct real-time request, RealtimeKit over the system bus, then a plain nice value.
 * Both public functions end in the same helper; one passes the caller's own id, the other finds
 * its threads by name under /proc.
 */
#include "Player/FeedPriority.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int realTimePriority = 20;  // above other programs' ordinary threads, below the server's
constexpr int raisedNice = -11;

bool replied(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

// RealtimeKit grants real-time only to a process that caps its real-time CPU time (a thread that
// never sleeps is then stopped), and no more than its own cap. Says whether it granted anything.
bool askRealtimeKit(pid_t thread)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface kit(QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("/org/freedesktop/RealtimeKit1"),
                       QStringLiteral("org.freedesktop.RealtimeKit1"), bus);
    if (!kit.isValid())
        return false;
    kit.setTimeout(1000);
    const qlonglong capMicroseconds = kit.property("RTTimeUSecMax").toLongLong();
    const int maxPriority = kit.property("MaxRealtimePriority").toInt();
    rlimit limit{};
    // A property that can't be read converts to 0, which skips the real-time request and leaves
    // the high-priority one below.
    if (capMicroseconds > 0 && maxPriority > 0 && getrlimit(RLIMIT_RTTIME, &limit) == 0) {
        // An unlimited hard limit is the largest rlim_t, so the minimum is then RealtimeKit's own
        // cap; a lower existing limit is kept, since raising it takes privileges.
        const rlim_t cap = std::min<rlim_t>(limit.rlim_max, rlim_t(capMicroseconds));
        limit = {cap, cap};
        if (setrlimit(RLIMIT_RTTIME, &limit) == 0
            && replied(kit.call(QStringLiteral("MakeThreadRealtime"), quint64(thread),
                                quint32(std::min(maxPriority, realTimePriority)))))
            return true;
    }
    const int minNice = kit.property("MinNiceLevel").toInt();
    // Lower nice means more priority, so the larger value is the milder one: a floor of -15 gives
    // -11, a floor of -5 gives -5.
    if (replied(kit.call(QStringLiteral("MakeThreadHighPriority"), quint64(thread), qint32(std::max(minNice, raisedNice)))))
        return true;
    return false;
}

void raise(pid_t thread)
{
    sched_param realTime{};
    realTime.sched_priority = std::min(realTimePriority, sched_get_priority_max(SCHED_FIFO));
    // The reset flag keeps threads and processes started by this one from inheriting real-time
    // scheduling.
    if (sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &realTime) == 0)
        return;
    if (!askRealtimeKit(thread))
        setpriority(PRIO_PROCESS, id_t(thread), raisedNice);
}

}  // namespace

void FeedPriority::raiseCallingThread() { raise(gettid()); }

void FeedPriority::raiseSoundServerThreads()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that exits during the walk leaves no readable name and is skipped.
        if (!std::getline(comm, name) || name != "threaded-ml")
            continue;
        const pid_t thread = pid_t(std::atoi(task.path().filename().c_str()));
        // Threads that already have a real-time policy are left alone, so repeated calls don't ask
        // again for them.
        if (sched_getscheduler(thread) == SCHED_OTHER)
            raise(thread);
    }
}
