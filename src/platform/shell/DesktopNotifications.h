#pragma once
// A client of the desktop's notification service (org.freedesktop.Notifications
// on the session bus): one notification at a time, which a later one
// replaces while it is still shown, and the actions it offers.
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
// id of ours is forgotten when the name's owner changes. An action counts
// only with a key that the notification on show offered, and it goes to the
// handler given with that notification: the server numbers a replacement
// with the id of the one it replaces, and signals what the user chose on
// the one shown before its answer to the replacing Notify (one connection's
// messages keep their order), so the handler changes with that answer.
//
// Markup: a server whose GetCapabilities lists "body-markup" reads the body
// as markup (a few XML elements, <b>, <i>, <u>, <a> and <img>, and XML's
// entities), any other one as plain text. The capabilities are asked
// once for each owner of the service's name, without waiting, and kept
// until the owner changes.

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusMessage;

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// One action of a notification: the key the server gives back when the
// user chooses it ("default" is activating the notification itself), and
// the label it shows.
struct TNotificationAction {
    QString Key;
    QString Label;
};

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows a notification, or replaces the one of ours still shown.
    // AppName, the icon (Icon()), and the hints "category" and
    // "desktop-entry" go with every call. The notification offers Actions,
    // in their order; once the server has shown it, OnAction runs with the
    // key of the action the user chose on it (never on the notification it
    // replaced, nor on a later one). Returns the number of this
    // notification among ours (counting from 1), for Close.
    std::uint64_t Show(const QString& Summary, const QString& Body, const std::vector<TNotificationAction>& Actions,
                       std::function<void(const QString& Key)> OnAction);

    // Takes the notification that Show numbered shown off the screen
    // (CloseNotification), if it is still on show; a later one that
    // replaced it, or one the server or the user closed, stays as it is.
    // Asked before the server's answer to its Notify is in, it is closed
    // once the answer comes.
    void Close(std::uint64_t shown);
    // The number of the latest Show; 0 before the first.
    std::uint64_t LatestShow() const { return FShows; }

    // Runs with the number Show gave a notification when the user dismissed
    // it (NotificationClosed with reason 2); not when it expired, was
    // closed by a call, or was replaced. Its server is the one that showed
    // it, as for actions.
    std::function<void(std::uint64_t Shown)> OnDismissed;

    QString AppName;
    // The program's icon: its name in the icon theme, the theme's folder
    // where the program is installed (InstalledIconsFolder(); empty when it
    // is not), and its picture.
    QString IconName;
    QString IconsFolder;
    QImage Picture;
    QString Category;
    // The id of the program's desktop file: its name without ".desktop".
    QString DesktopEntry;

    // How the icon goes with a notification: servers find a name in the
    // icon theme in the folders of the XDG base directories alone, so the
    // program installed elsewhere names the picture's file (a file: URI),
    // and one not installed sends the picture itself (the "image-data"
    // hint), AppIcon empty.
    struct TIcon {
        QString AppIcon;
        QImage ImageData;
    };
    TIcon Icon() const;

    // The body is to be written in the server's markup: the server's
    // capabilities list "body-markup", or its answer is not in yet (a body
    // escaped for a server that reads plain text shows its "&lt;" as
    // such; an unescaped one read as markup could be made into other
    // text, or a link, by the sender of a subject).
    bool BodyMarkup() const { return FMarkup != TMarkup::Plain; }
    // The current owner's answer to GetCapabilities is in.
    bool CapabilitiesKnown() const { return FMarkup == TMarkup::Markup || FMarkup == TMarkup::Plain; }

    // The service's id of our notification still shown; 0 when none is.
    std::uint32_t ShownId() const { return FShownId; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    enum class TMarkup : std::uint8_t { Unknown, Asking, Markup, Plain };

    // Whether message comes from the server that shows FShownId.
    bool fromShowingServer(const QDBusMessage& message) const;
    void forgetShown();
    void closeShown();
    // Asks the owner of the service's name for its capabilities, unless the
    // answer is in or asked for already; starts no service.
    void askCapabilities();

    std::uint32_t FShownId = 0;
    // The number of the latest Show, of the latest whose answer is in, and
    // of one to be closed once its answer comes (0: none).
    std::uint64_t FShows = 0;
    std::uint64_t FAnswered = 0;
    std::uint64_t FCloseDue = 0;
    // The number Show gave the notification on show; 0 when none is.
    std::uint64_t FShownNumber = 0;
    // The keys the notification on show offers, and where they go.
    QStringList FShownKeys;
    std::function<void(const QString&)> FShownOnAction;
    // The unique name of the connection that gave FShownId; empty when
    // FShownId is 0.
    QString FShownBy;
    TMarkup FMarkup = TMarkup::Unknown;
    // Counts the changes of the name's owner: an answer from before the
    // latest one is of another server.
    unsigned FOwnerChanges = 0;
};

} // namespace platform
