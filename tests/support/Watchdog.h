#pragma once
// Every test that runs an event loop arms a Watchdog: when its time runs out
// it fails the test and ends the process instead of letting it hang.

#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60));
    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FStopped = false;
    std::thread FThread;
};
