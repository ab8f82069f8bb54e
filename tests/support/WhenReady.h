#pragma once
// Runs an action from the event loop as soon as a condition holds: the
// condition is polled on every pass of the loop, for instance while the
// code under test waits inside its own pumping. Stops once it has acted.

#include <QObject>
#include <QTimer>

#include <functional>

class WhenReady {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action)
    {
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this, ready, action] {
            if (ready()) {
                FTimer.stop();
                action();
            }
        });
        FTimer.start();
    }

    WhenReady(const WhenReady&) = delete;
    WhenReady& operator=(const WhenReady&) = delete;

private:
    QTimer FTimer;
};
