#pragma once
// A client of the desktop's notification service (org.freedesktop.Notifications
// on the session bus): one notification at a time, which a later one
// replaces while it is still shown, and its default action.
//
// Every call is asynchronous: nothing here waits for the service, so a
// service that is slow, absent, or goes away costs nothing but the
// notification. With no session bus, or no service on it, Show does
// nothing and nothing fails.
//
// Whose signals count: any client of the session bus may emit
// ActionInvoked or NotificationClosed from the service's path, with any id.
// Only those of the connection that answered our Notify (its unique name)
// are taken, and only while it owns the service's name: a server that ends
// takes our notification with it, and one that starts later (another
// connection, another unique name) numbers its notifications anew, so the
// id of ours is forgotten when the name's owner changes.

#include <QObject>
#include <QString>

class QDBusMessage;

#include <cstdint>
#include <functional>

namespace platform {

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows a notification, or replaces the one of ours still shown.
    // AppName, the icon's name in the icon theme, and the hints "category"
    // and "desktop-entry" go with every call. WithDefaultAction offers the
    // default action (activating the notification), labelled ActionLabel.
    void Show(const QString& Summary, const QString& Body, bool WithDefaultAction, const QString& ActionLabel);

    QString AppName;
    QString IconName;
    QString Category;
    QString DesktopEntry;

    // Runs when the user activates the notification of ours that offered
    // the default action.
    std::function<void()> OnDefaultAction;

    // The service's id of our notification still shown; 0 when none is.
    std::uint32_t ShownId() const { return FShownId; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    // Whether message comes from the server that shows FShownId.
    bool fromShowingServer(const QDBusMessage& message) const;
    void forgetShown();

    std::uint32_t FShownId = 0;
    bool FShownOffersAction = false;
    // The unique name of the connection that gave FShownId; empty when
    // FShownId is 0.
    QString FShownBy;
};

} // namespace platform
