/*
 * Ends the whole process when a test outlives its limit: a second thread waits on a condition
 * variable until the destructor sets the stop flag or the time is up.
 */
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

Watchdog::Watchdog(std::chrono::seconds limit)
{
    const char* test = "";
    if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info())
        test = info->name();
    std::string name = test;
    FThread = std::thread([this, limit, name] {
        std::unique_lock lock(FMutex);
        if (!FDone.wait_for(lock, limit, [this] { return FStopped; })) {
            std::fprintf(stderr, "watchdog: test %s still running after %lld s; failing it\n",
                         name.c_str(), static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // _Exit runs no destructors or atexit handlers, which could wait on the hung test.
            std::_Exit(3);
        }
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(FMutex);
        FStopped = true;
    }
    FDone.notify_all();
    FThread.join();
}
