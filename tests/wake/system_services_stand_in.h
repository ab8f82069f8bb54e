#pragma once
// logind's side of the wake tests. With VANTREL_TEST_PRIVATE_SYSTEM_BUS set,
// the system bus is a private one (with-system-bus.sh) and the test speaks
// for logind there.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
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

// Counts every PrepareForSleep on the system bus, whoever sends it.
//
// QtDBus hands one signal to each of its receivers as separate events, in
// no fixed order among them; signals sent one after another reach any one
// receiver in the order sent. So once this counter has seen a signal, every
// other receiver has been handed every earlier one. A test ends its
// sequence with a signal that must not wake (PrepareForSleep(true)) and
// waits for the counter to see it: then every wake that the earlier ones
// caused has come in. Make it after the watchers under test.
class SleepSignalCounter : public QObject {
    Q_OBJECT
public:
    SleepSignalCounter()
    {
        EXPECT_TRUE(QDBusConnection::systemBus().connect(
            QString(), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), this, SLOT(Seen(bool))));
        // A round trip on the same connection: the bus has our match rules
        // (and those of any watcher made before) when it returns.
        QDBusConnection::systemBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }
    int Count() const { return FCount; }

public Q_SLOTS:
    void Seen(bool) { ++FCount; }

private:
    int FCount = 0;
};

// Runs the loop until ready() holds (the watchdog ends a hang).
inline void RunUntil(const std::function<bool()>& ready)
{
    while (!ready())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
