#pragma once
// logind's side of the wake tests. With VANTREL_TEST_PRIVATE_SYSTEM_BUS set,
// the system bus is a private one (with-system-bus.sh) and the test speaks
// for logind there.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <functional>

inline bool PrivateBus()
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
inline void RunUntil(const std::function<bool()>& ready)
{
    while (!ready())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
