// The wake watcher: logind's resume signal on the system bus, and silence
// where there is no such bus. With VANTREL_TEST_PRIVATE_SYSTEM_BUS set, the
// system bus is a private one (with-system-bus.sh) and the test speaks for
// logind there.

#include "WakeWatcher.h"

#include "Watchdog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool PrivateBus()
{
    return qEnvironmentVariableIsSet("VANTREL_TEST_PRIVATE_SYSTEM_BUS");
}

// A second connection to the system bus, speaking for logind.
class LogindStandIn {
public:
    explicit LogindStandIn(const QString& connectionName, bool ownName)
        : FBus(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), connectionName))
    {
        EXPECT_TRUE(FBus.isConnected());
        if (ownName) {
            EXPECT_TRUE(FBus.registerService(QStringLiteral("org.freedesktop.login1")));
        }
    }
    ~LogindStandIn() { QDBusConnection::disconnectFromBus(FBus.name()); }

    void PrepareForSleep(bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"));
        signal << start;
        EXPECT_TRUE(FBus.send(signal));
    }

    // A round trip to the bus: every signal sent before it has been routed.
    void Flush() { FBus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")); }

private:
    QDBusConnection FBus;
};

// Runs the loop until ready() holds (the watchdog ends a hang).
void RunUntil(const std::function<bool()>& ready)
{
    while (!ready())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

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

    // Going to sleep is not waking up; the resume is.
    logind.PrepareForSleep(true);
    logind.PrepareForSleep(false);
    RunUntil([&] { return wakes > 0; });
    // A marker signal behind them: once it is in, nothing else is on its way.
    int markers = 0;
    TWakeWatcher marker(nullptr);
    marker.OnWake = [&](TObject*) { ++markers; };
    logind.PrepareForSleep(false);
    RunUntil([&] { return markers > 0; });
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
    impostor.PrepareForSleep(false);
    impostor.Flush();
    // logind's own signal, sent after the impostor's, marks the end.
    logind.PrepareForSleep(false);
    RunUntil([&] { return wakes > 0; });
    EXPECT_EQ(wakes, 1);
}
