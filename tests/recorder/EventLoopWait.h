#pragma once
// Waiting in a test that drives Qt's event loop itself: recordings, players and sessions report
// through queued signals, so the loop must turn while the test waits for them.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>

inline void spin(std::chrono::milliseconds time)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Spins until `done` or the guard runs out; says which.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(30))
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < guard.count())
        spin(std::chrono::milliseconds(5));
    return done();
}
