// The wake watcher: logind's resume signal and NetworkManager's state on the
// system bus, and silence where there is no such bus. With
// VANTREL_TEST_PRIVATE_SYSTEM_BUS set, the system bus is a private one
// (with-system-bus.sh) and the test speaks for both services there.

#include "WakeWatcher.h"

#include "TestFiles.h"
#include "Watchdog.h"
#include "system_services_stand_in.h"

#include <utility>
#include <vector>

TEST(WakeWatcher, WithoutASystemBusItStaysSilent)
{
    if (PrivateBus())
        GTEST_SKIP() << "this case is for the run without a system bus";
    Watchdog dog(std::chrono::seconds(30));
    TWakeWatcher watcher(nullptr);
    EXPECT_FALSE(watcher.WatchesResume());
    EXPECT_FALSE(watcher.WatchesNetwork());
}

TEST(WakeWatcher, ResumeFromSleepWakesItOnce)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    Watchdog dog(std::chrono::seconds(30));
    ServiceStandIn logind(QStringLiteral("logind"), ServiceStandIn::Owns::Logind);
    TWakeWatcher watcher(nullptr);
    ASSERT_TRUE(watcher.WatchesResume());
    int wakes = 0;
    watcher.OnWake = [&](TObject* sender) {
        EXPECT_EQ(sender, &watcher);
        ++wakes;
    };

    BusSignalCounter seen(SleepSignal);

    // Going to sleep is not waking up; each resume is, once. The last
    // signal marks the end (see BusSignalCounter).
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
    ServiceStandIn logind(QStringLiteral("logind"), ServiceStandIn::Owns::Logind);
    ServiceStandIn impostor(QStringLiteral("impostor"), ServiceStandIn::Owns::Nothing);
    TWakeWatcher watcher(nullptr);
    int wakes = 0;
    watcher.OnWake = [&](TObject*) { ++wakes; };
    BusSignalCounter seen(SleepSignal);
    impostor.PrepareForSleep(false);
    impostor.Flush();
    logind.PrepareForSleep(false);
    logind.PrepareForSleep(true);
    RunUntil([&] { return seen.Count() == 3; });
    EXPECT_EQ(wakes, 1);
}

// NetworkManager's states (NM_STATE_*).
constexpr uint Disconnected = 20;
constexpr uint ConnectedSite = 60;
constexpr uint ConnectedGlobal = 70;

struct NetworkCase {
    const char* name;
    uint atStart; // what State answers when the watcher asks
    // The changes, in order; false: sent by another connection than
    // NetworkManager's. The last one must not wake (it marks the end).
    std::vector<std::pair<bool, uint>> changes;
    int wakes;
};

const NetworkCase NetworkCases[] = {
    // Offline at the start, known from the State asked for: the first
    // change to online is a wake.
    {"offline at the start",
     Disconnected,
     {{true, ConnectedGlobal}, {true, ConnectedGlobal}, {true, ConnectedSite}, {true, ConnectedGlobal},
      {true, Disconnected}},
     2},
    {"online at the start",
     ConnectedGlobal,
     {{true, ConnectedGlobal}, {true, Disconnected}, {true, ConnectedGlobal}, {true, ConnectedSite}},
     1},
    // Only NetworkManager's own signal counts.
    {"another sender",
     Disconnected,
     {{true, ConnectedSite}, {false, ConnectedGlobal}, {true, ConnectedSite}, {true, ConnectedGlobal},
      {true, Disconnected}},
     1},
};

class NetworkWake : public testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkWake, ComingBackOnlineWakesIt)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    const NetworkCase& c = GetParam();
    Watchdog dog(std::chrono::seconds(30));
    ServiceStandIn network(QStringLiteral("network"), ServiceStandIn::Owns::NetworkManager);
    ServiceStandIn impostor(QStringLiteral("impostor"), ServiceStandIn::Owns::Nothing);
    network.SetNetworkState(c.atStart);
    TWakeWatcher watcher(nullptr);
    ASSERT_TRUE(watcher.WatchesNetwork());
    int wakes = 0;
    watcher.OnWake = [&](TObject*) { ++wakes; };
    BusSignalCounter seen(NetworkStateSignal);

    // The answer to the watcher's question goes out before this round trip
    // of the same connection, and so reaches the watcher before every
    // change sent after it.
    RunUntil([&] { return network.NetworkStateReads() > 0; });
    network.Flush();

    for (const auto& [own, state] : c.changes) {
        if (own) {
            network.NetworkStateChanged(state);
        } else {
            impostor.NetworkStateChanged(state);
            impostor.Flush();
        }
    }
    RunUntil([&] { return seen.Count() == static_cast<int>(c.changes.size()); });
    EXPECT_EQ(wakes, c.wakes);
}

INSTANTIATE_TEST_SUITE_P(Changes, NetworkWake, testing::ValuesIn(NetworkCases),
                         [](const testing::TestParamInfo<NetworkCase>& info) { return caseName(info.param.name); });

// Where NetworkManager is not running, it is not started for the question,
// and nothing wakes until it runs and goes online from a known state.
TEST(WakeWatcher, NetworkManagerStartingLaterIsHeard)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    Watchdog dog(std::chrono::seconds(30));
    TWakeWatcher watcher(nullptr);
    ASSERT_TRUE(watcher.WatchesNetwork());
    int wakes = 0;
    watcher.OnWake = [&](TObject*) { ++wakes; };
    BusSignalCounter seen(NetworkStateSignal);
    ServiceStandIn network(QStringLiteral("network"), ServiceStandIn::Owns::NetworkManager);
    network.NetworkStateChanged(ConnectedGlobal);
    network.NetworkStateChanged(Disconnected);
    network.NetworkStateChanged(ConnectedGlobal);
    network.NetworkStateChanged(ConnectedSite);
    RunUntil([&] { return seen.Count() == 4; });
    EXPECT_EQ(wakes, 1);
}
