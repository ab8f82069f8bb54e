#pragma once
// The desktop's notification service as the tests have it: an object on a
// connection of its own to the test's private session bus, under the name
// org.freedesktop.Notifications, that records each Notify call, answers it
// with an id, and can emit ActionInvoked and NotificationClosed.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

struct NotifyCall {
    QString AppName;
    uint ReplacesId = 0;
    QString AppIcon;
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;
    int ExpireTimeout = 0;
    uint Id = 0; // what the service answered
};

class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationStandIn();
    ~NotificationStandIn() override;

    // False when there is no session bus or the name is taken.
    bool Registered() const { return FRegistered; }
    void Unregister();

    std::vector<NotifyCall> Calls;
    // The ids that CloseNotification named, in order.
    std::vector<uint> Closed;
    // What GetCapabilities answers, and how often it was asked.
    QStringList Capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    int CapabilityQueries = 0;

    void EmitActionInvoked(uint id, const QString& actionKey);
    // NotificationClosed with its reason: 1 expired, 2 dismissed by the
    // user, 3 closed by CloseNotification, 4 other.
    void EmitClosed(uint id, uint reason = 2);

    // Pumps the event loop until Calls holds count calls; false when the
    // deadline (generous, a watchdog) passes first.
    bool WaitForCalls(std::size_t count);
    // Asks the service something (GetServerInformation) over the
    // program's own connection and waits for the answer: every Notify the
    // program sent before has been recorded by then. False on no answer.
    bool Sync();

public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

private:
    QDBusConnection FBus;
    bool FRegistered = false;
    uint FNextId = 1;
};
