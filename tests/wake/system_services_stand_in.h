#pragma once
// The system services' side of the wake tests: logind and NetworkManager.
// With VANTREL_TEST_PRIVATE_SYSTEM_BUS set, the system bus is a private one
// (with-system-bus.sh) and the test speaks for them there.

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

// The signals the watcher listens to.
struct BusSignal {
    QString Path;
    QString Interface;
    QString Name;
};
inline const BusSignal SleepSignal{QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                   QStringLiteral("PrepareForSleep")};
inline const BusSignal NetworkStateSignal{QStringLiteral("/org/freedesktop/NetworkManager"),
                                          QStringLiteral("org.freedesktop.NetworkManager"),
                                          QStringLiteral("StateChanged")};

// NetworkManager's object, as far as the watcher reads it.
class NetworkManagerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ State)
public:
    uint State()
    {
        ++FReads;
        return FState;
    }

    uint FState = 0;
    int FReads = 0;
};

// A connection of its own to the system bus, speaking for logind and
// NetworkManager when it owns their names, or as anyone else.
class ServiceStandIn {
public:
    enum class Owns { Logind, NetworkManager, Nothing };

    ServiceStandIn(const QString& connectionName, Owns owns)
        : FBus(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), connectionName))
    {
        EXPECT_TRUE(FBus.isConnected());
        if (owns == Owns::Logind) {
            EXPECT_TRUE(FBus.registerService(QStringLiteral("org.freedesktop.login1")));
        }
        if (owns == Owns::NetworkManager) {
            EXPECT_TRUE(FBus.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
            EXPECT_TRUE(FBus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &FNetwork,
                                            QDBusConnection::ExportAllProperties));
        }
    }
    ~ServiceStandIn() { QDBusConnection::disconnectFromBus(FBus.name()); }

    void PrepareForSleep(bool start)
    {
        Signal(SleepSignal, start);
    }

    // NetworkManager's state: what its State property answers, and a
    // StateChanged with the new one.
    void SetNetworkState(uint state) { FNetwork.FState = state; }
    void NetworkStateChanged(uint state)
    {
        FNetwork.FState = state;
        Signal(NetworkStateSignal, state);
    }
    // How often State was read.
    int NetworkStateReads() const { return FNetwork.FReads; }

    // A round trip to the bus: every signal sent before it has been routed.
    void Flush() { FBus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")); }

private:
    void Signal(const BusSignal& which, const QVariant& argument)
    {
        QDBusMessage signal = QDBusMessage::createSignal(which.Path, which.Interface, which.Name);
        signal << argument;
        EXPECT_TRUE(FBus.send(signal));
    }

    QDBusConnection FBus;
    NetworkManagerObject FNetwork;
};

// Counts every signal of one name on the system bus, whoever sends it.
//
// QtDBus hands one signal to each of its receivers as separate events, in
// no fixed order among them; signals sent one after another reach any one
// receiver in the order sent. So once this counter has seen a signal, every
// other receiver has been handed every earlier one. A test ends its
// sequence with a signal that must not wake (PrepareForSleep(true), a
// network state other than online) and waits for the counter to see it:
// then every wake that the earlier ones caused has come in. Make it after
// the watchers under test.
class BusSignalCounter : public QObject {
    Q_OBJECT
public:
    explicit BusSignalCounter(const BusSignal& signal)
    {
        EXPECT_TRUE(QDBusConnection::systemBus().connect(QString(), signal.Path, signal.Interface, signal.Name, this,
                                                         SLOT(Seen())));
        // A round trip on the same connection: the bus has our match rules
        // (and those of any watcher made before) when it returns.
        QDBusConnection::systemBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }
    int Count() const { return FCount; }

public Q_SLOTS:
    void Seen() { ++FCount; }

private:
    int FCount = 0;
};

// Runs the loop until ready() holds (the watchdog ends a hang).
inline void RunUntil(const std::function<bool()>& ready)
{
    while (!ready())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
