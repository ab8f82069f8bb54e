#include "DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace platform {
namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");

} // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Signals from whoever owns the service's name: the ids tell ours apart.
    bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Show(const QString& Summary, const QString& Body, bool WithDefaultAction,
                                const QString& ActionLabel)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QStringList actions;
    if (WithDefaultAction)
        actions << DefaultAction << ActionLabel;
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), Category);
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    // The service's default time-out (-1).
    call << AppName << static_cast<uint>(FShownId) << IconName << Summary << Body << actions << hints
         << static_cast<int>(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, WithDefaultAction](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            return;
        FShownId = reply.value();
        FShownOffersAction = WithDefaultAction;
    });
}

void DesktopNotifications::actionInvoked(uint id, const QString& actionKey)
{
    if (id == 0 || id != FShownId || actionKey != DefaultAction || !FShownOffersAction)
        return;
    if (OnDefaultAction) {
        std::function<void()> handler = OnDefaultAction;
        handler();
    }
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    if (id != 0 && id == FShownId) {
        FShownId = 0;
        FShownOffersAction = false;
    }
}

} // namespace platform
