#include "NotificationStandIn.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

NotificationStandIn::NotificationStandIn()
    : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-stand-in")))
{
    FRegistered = FBus.isConnected() && FBus.registerObject(Path, this, QDBusConnection::ExportAllSlots)
                  && FBus.registerService(Service);
}

NotificationStandIn::~NotificationStandIn()
{
    Unregister();
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-stand-in"));
}

void NotificationStandIn::Unregister()
{
    if (!FRegistered)
        return;
    FBus.unregisterService(Service);
    FBus.unregisterObject(Path);
    FRegistered = false;
}

uint NotificationStandIn::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                 const QString& summary, const QString& body, const QStringList& actions,
                                 const QVariantMap& hints, int expire_timeout)
{
    NotifyCall call{app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, 0};
    // As notification servers do: a replaced notification
    // keeps its id.
    call.Id = replaces_id != 0 ? replaces_id : FNextId++;
    Calls.push_back(call);
    return call.Id;
}

QStringList NotificationStandIn::GetCapabilities()
{
    ++CapabilityQueries;
    return Capabilities;
}

void NotificationStandIn::CloseNotification(uint id)
{
    Closed.push_back(id);
    EmitClosed(id, 3);
}

QString NotificationStandIn::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    vendor = QStringLiteral("Vantrel tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("stand-in");
}

void NotificationStandIn::EmitActionInvoked(uint id, const QString& actionKey)
{
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    FBus.send(signal);
}

void NotificationStandIn::EmitClosed(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    FBus.send(signal);
}

bool NotificationStandIn::WaitForCalls(std::size_t count)
{
    QDeadlineTimer deadline(30000);
    while (Calls.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return Calls.size() >= count;
}

bool NotificationStandIn::Sync()
{
    QDBusMessage ping =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetServerInformation"));
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(ping);
    QDeadlineTimer deadline(30000);
    while (!pending.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return pending.isFinished() && !pending.isError();
}
