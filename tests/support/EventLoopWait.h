#pragma once
// Waiting in a test that drives Qt's event loop itself: imports, players, recordings and sessions
// report through queued signals, so the loop must turn while the test waits for them. Without an
// application object (a test of threads only) the wait only sleeps between looks. Either way it
// sleeps a little each turn: a busy loop would take a core from the threads the test waits for.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

// Turns the event loop for `time`.
inline void spin(std::chrono::milliseconds time)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Turns the event loop until `done` or the guard runs out (only a broken run reaches it); says which.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(30))
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > guard.count())
            return false;
        spin(std::chrono::milliseconds(5));
    }
    return true;
}
