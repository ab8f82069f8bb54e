#include "DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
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
    // Signals from the owner of the service's name alone (the bus and
    // QtDBus follow the owner); the sender's unique name and the id tell
    // ours apart.
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString, QDBusMessage)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint, QDBusMessage)));
    auto* watcher = new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString&) { forgetShown(); });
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
        FShownBy = FShownId != 0 ? reply.reply().service() : QString();
    });
}

bool DesktopNotifications::fromShowingServer(const QDBusMessage& message) const
{
    return !FShownBy.isEmpty() && message.service() == FShownBy;
}

void DesktopNotifications::forgetShown()
{
    FShownId = 0;
    FShownOffersAction = false;
    FShownBy.clear();
}

void DesktopNotifications::actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    if (id == 0 || id != FShownId || actionKey != DefaultAction || !FShownOffersAction || !fromShowingServer(message))
        return;
    if (OnDefaultAction) {
        std::function<void()> handler = OnDefaultAction;
        handler();
    }
}

void DesktopNotifications::notificationClosed(uint id, uint, const QDBusMessage& message)
{
    if (id != 0 && id == FShownId && fromShowingServer(message))
        forgetShown();
}

} // namespace platform
