#pragma once
// Runs the event loop until a condition holds, sleeping between events;
// false when the limit passed first. For code driven by notifications
// alone (no wait of its own to pump the loop), with the test's watchdog
// above it.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>

inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}
