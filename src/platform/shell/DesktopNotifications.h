#pragma once
// A client of the desktop's notification service (org.freedesktop.Notifications
// on the session bus): one notification at a time, which a later one
// replaces while it is still shown, and its default action.
//
// Every call is asynchronous: nothing here waits for the service, so a
// service that is slow, absent, or goes away costs nothing but the
// notification. With no session bus, or no service on it, Show does
// nothing and nothing fails.

#include <QObject>
#include <QString>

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
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    std::uint32_t FShownId = 0;
    bool FShownOffersAction = false;
};

} // namespace platform
