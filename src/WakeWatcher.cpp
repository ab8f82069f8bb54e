#include "WakeWatcher.h"

#include "Messages.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

namespace {

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString LogindInterface = QStringLiteral("org.freedesktop.login1.Manager");

const QString NetworkService = QStringLiteral("org.freedesktop.NetworkManager");
const QString NetworkPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString NetworkInterface = QStringLiteral("org.freedesktop.NetworkManager");
// NM_STATE_CONNECTED_GLOBAL: a connection that reaches the Internet.
constexpr uint NetworkConnectedGlobal = 70;

// Receives the bus signals; QtDBus needs slots of a QObject.
class WakeReceiver final : public QObject {
    Q_OBJECT
public:
    explicit WakeReceiver(std::function<void()> woken) : FWoken(std::move(woken)) {}

    // The network's state before the first change; a change that comes
    // first wins over this answer.
    void InitialState(uint state)
    {
        if (!FKnown)
            NetworkState(state);
    }

public Q_SLOTS:
    // PrepareForSleep(true) comes before sleep, (false) after the resume.
    void PrepareForSleep(bool start)
    {
        if (!start)
            FWoken();
    }

    // Only a change from a known state other than online to online wakes:
    // where the state before is not known, the network may never have
    // been away.
    void NetworkState(uint state)
    {
        const bool online = state == NetworkConnectedGlobal;
        const bool cameBack = online && FKnown && !FOnline;
        FKnown = true;
        FOnline = online;
        if (cameBack)
            FWoken();
    }

private:
    std::function<void()> FWoken;
    bool FKnown = false;
    bool FOnline = false;
};

} // namespace

TWakeWatcher::TWakeWatcher(TComponent* AOwner) : TComponent(AOwner)
{
    auto* receiver = new WakeReceiver([this] { Wake(); });
    FReceiver = receiver;

    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected())
        return;
    FWatchesResume = system.connect(LogindService, LogindPath, LogindInterface, QStringLiteral("PrepareForSleep"),
                                    receiver, SLOT(PrepareForSleep(bool)));
    FWatchesNetwork = system.connect(NetworkService, NetworkPath, NetworkInterface, QStringLiteral("StateChanged"),
                                     receiver, SLOT(NetworkState(uint)));
    if (!FWatchesNetwork)
        return;
    // The state now, asked without waiting; a NetworkManager that is not
    // running is not started for it.
    QDBusMessage get = QDBusMessage::createMethodCall(NetworkService, NetworkPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << NetworkInterface << QStringLiteral("State");
    get.setAutoStartService(false);
    auto* call = new QDBusPendingCallWatcher(system.asyncCall(get), receiver);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, receiver, [receiver](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusVariant> reply = *w;
        bool isNumber = false;
        const uint state = reply.isValid() ? reply.value().variant().toUInt(&isNumber) : 0;
        if (isNumber)
            receiver->InitialState(state);
        w->deleteLater();
    });
}

TWakeWatcher::~TWakeWatcher()
{
    delete FReceiver;
}

void TWakeWatcher::Wake()
{
    if (TNotifyEvent handler = OnWake)
        platform::GuardedDispatch([&] { handler(this); });
}

#include "WakeWatcher.moc"
