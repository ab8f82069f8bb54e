#include "DesktopNotifications.h"

#include "IconTheme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QUrl>
#include <QVariantMap>

namespace platform {
namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// The "image-data" hint, (iiibiiay): width, height, the bytes of a row,
// whether there is alpha, bits per sample, samples per pixel, and the pixels
// as RGBA, row by row.
QVariant ImageDataHint(const QImage& picture)
{
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    const int rowBytes = rgba.width() * 4;
    QByteArray pixels;
    pixels.reserve(rowBytes * rgba.height());
    // Row by row: a QImage may pad its rows past width * 4 bytes.
    for (int y = 0; y < rgba.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rowBytes);
    QDBusArgument argument;
    argument.beginStructure();
    argument << rgba.width() << rgba.height() << rowBytes << true << 8 << 4 << pixels;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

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
            [this](const QString&, const QString&, const QString& newOwner) {
                forgetShown();
                ++FOwnerChanges;
                FMarkup = TMarkup::Unknown;
                if (!newOwner.isEmpty())
                    askCapabilities();
            });
    // Asked now, so that the answer is in by the first notification.
    askCapabilities();
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::askCapabilities()
{
    if (FMarkup != TMarkup::Unknown)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    // A question alone starts no notification server; a Notify may.
    call.setAutoStartService(false);
    FMarkup = TMarkup::Asking;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const unsigned owner = FOwnerChanges;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (owner != FOwnerChanges)
            return;
        QDBusPendingReply<QStringList> reply = *w;
        // No answer: asked again by the next notification.
        if (reply.isError())
            FMarkup = TMarkup::Unknown;
        else
            FMarkup = reply.value().contains(QStringLiteral("body-markup")) ? TMarkup::Markup : TMarkup::Plain;
    });
}

DesktopNotifications::TIcon DesktopNotifications::Icon() const
{
    if (!IconsFolder.isEmpty()) {
        if (IconsFolderSearched(IconsFolder))
            return {IconName, {}};
        const QString file = ThemePictureFile(IconsFolder, IconName);
        if (!file.isEmpty())
            return {QUrl::fromLocalFile(file).toString(), {}};
    }
    return {QString(), Picture};
}

std::uint64_t DesktopNotifications::Show(const QString& Summary, const QString& Body,
                                         const std::vector<TNotificationAction>& Actions,
                                         std::function<void(const QString& Key)> OnAction)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 0;
    const std::uint64_t number = ++FShows;
    askCapabilities();
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // The list is of keys and labels by turns.
    QStringList actions;
    QStringList keys;
    for (const TNotificationAction& action : Actions) {
        actions << action.Key << action.Label;
        keys << action.Key;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), Category);
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    const TIcon icon = Icon();
    if (!icon.ImageData.isNull())
        hints.insert(QStringLiteral("image-data"), ImageDataHint(icon.ImageData));
    // The service's default time-out (-1).
    call << AppName << static_cast<uint>(FShownId) << icon.AppIcon << Summary << Body << actions << hints
         << static_cast<int>(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, number, keys, OnAction = std::move(OnAction)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                FAnswered = number;
                const bool closeDue = FCloseDue == number;
                if (closeDue)
                    FCloseDue = 0;
                QDBusPendingReply<uint> reply = *w;
                if (reply.isError())
                    return;
                FShownId = reply.value();
                FShownNumber = FShownId != 0 ? number : 0;
                FShownKeys = FShownId != 0 ? keys : QStringList();
                FShownOnAction = FShownId != 0 ? OnAction : nullptr;
                FShownBy = FShownId != 0 ? reply.reply().service() : QString();
                // Closed while its Notify was on the way, and not replaced
                // since (a later Show numbers another).
                if (closeDue && number == FShows)
                    closeShown();
            });
    return number;
}

void DesktopNotifications::Close(std::uint64_t shown)
{
    // Only the latest is on show: a later Show replaced the others.
    if (shown == 0 || shown != FShows)
        return;
    if (FAnswered == shown)
        closeShown();
    else
        FCloseDue = shown;
}

void DesktopNotifications::closeShown()
{
    if (FShownId == 0)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // To the server that shows it: the call names its id, which another
    // owner of the name would read as one of its own.
    QDBusMessage call = QDBusMessage::createMethodCall(FShownBy, Path, Interface, QStringLiteral("CloseNotification"));
    call << static_cast<uint>(FShownId);
    call.setAutoStartService(false);
    bus.asyncCall(call);
    // The next notification is one of its own; the server's
    // NotificationClosed that follows finds nothing more to forget.
    forgetShown();
}

bool DesktopNotifications::fromShowingServer(const QDBusMessage& message) const
{
    return !FShownBy.isEmpty() && message.service() == FShownBy;
}

void DesktopNotifications::forgetShown()
{
    FShownId = 0;
    FShownNumber = 0;
    FShownKeys.clear();
    FShownOnAction = nullptr;
    FShownBy.clear();
}

void DesktopNotifications::actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    if (id == 0 || id != FShownId || !FShownKeys.contains(actionKey) || !fromShowingServer(message))
        return;
    // A copy: the handler may show the next notification, which replaces
    // this one's handler once it is shown.
    if (std::function<void(const QString&)> handler = FShownOnAction)
        handler(actionKey);
}

void DesktopNotifications::notificationClosed(uint id, uint reason, const QDBusMessage& message)
{
    if (id == 0 || id != FShownId || !fromShowingServer(message))
        return;
    const std::uint64_t number = FShownNumber;
    forgetShown();
    // 2: dismissed by the user (the notification protocol's reasons: 1
    // expired, 2 dismissed, 3 closed by CloseNotification, 4 other).
    if (reason == 2 && OnDismissed) {
        std::function<void(std::uint64_t)> handler = OnDismissed;
        handler(number);
    }
}

} // namespace platform
