// The wake watcher: logind's resume signal on the system bus, and silence
// where there is no such bus. With VANTREL_TEST_PRIVATE_SYSTEM_BUS set, the
// system bus is a private one (with-system-bus.sh) and the test speaks for
// logind there.

#include "WakeWatcher.h"

#include "Watchdog.h"
#include "logind_stand_in.h"

TEST(WakeWatcher, WithoutASystemBusItStaysSilent)
{
    if (PrivateBus())
        GTEST_SKIP() << "this case is for the run without a system bus";
    Watchdog dog(std::chrono::seconds(30));
    TWakeWatcher watcher(nullptr);
    EXPECT_FALSE(watcher.WatchesResume());
}

TEST(WakeWatcher, ResumeFromSleepWakesItOnce)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    Watchdog dog(std::chrono::seconds(30));
    LogindStandIn logind(QStringLiteral("logind"), true);
    TWakeWatcher watcher(nullptr);
    ASSERT_TRUE(watcher.WatchesResume());
    int wakes = 0;
    watcher.OnWake = [&](TObject* sender) {
        EXPECT_EQ(sender, &watcher);
        ++wakes;
    };

    SleepSignalCounter seen;

    // Going to sleep is not waking up; each resume is, once. The last
    // signal marks the end (see SleepSignalCounter).
    logind.PrepareForSleep(true);
    logind.PrepareForSleep(false);
    logind.PrepareForSleep(false);
    logind.PrepareForSleep(true);
    RunUntil([&] { return seen.Count() == 4; });
    EXPECT_EQ(wakes, 2);
}

TEST(WakeWatcher, TheSameSignalFromAnotherSenderIsIgnored)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    Watchdog dog(std::chrono::seconds(30));
    LogindStandIn logind(QStringLiteral("logind"), true);
    LogindStandIn impostor(QStringLiteral("impostor"), false);
    TWakeWatcher watcher(nullptr);
    int wakes = 0;
    watcher.OnWake = [&](TObject*) { ++wakes; };
    SleepSignalCounter seen;
    impostor.PrepareForSleep(false);
    impostor.Flush();
    logind.PrepareForSleep(false);
    logind.PrepareForSleep(true);
    RunUntil([&] { return seen.Count() == 3; });
    EXPECT_EQ(wakes, 1);
}
