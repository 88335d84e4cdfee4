#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon started for the object's lifetime, stopped
// by pid when it goes, or by a watcher (CrashCleanup) when the test process dies first. Programs
// the test starts with `address()` in DBUS_SESSION_BUS_ADDRESS meet only the services the test
// puts there.
#include "CrashCleanup.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>

class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!bus)
            return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, bus))
            address_ = QString::fromUtf8(line).trimmed();
        if (std::fgets(line, sizeof line, bus))
            pid_ = std::atoi(line);
        pclose(bus);
        cleanup_.watch(pid_);
    }

    ~PrivateSessionBus()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const QString& address() const { return address_; }

private:
    CrashCleanup cleanup_;
    QString address_;
    pid_t pid_ = 0;
};
