#pragma once
// One tray entry as a StatusNotifierItem on the D-Bus session bus, with its
// menu at /MenuBar (com.canonical.dbusmenu).
//
// Each item has a bus connection of its own, so that every item has its own
// /StatusNotifierItem object and a well-known name
// org.kde.StatusNotifierItem-<pid>-<serial>; closing the connection is what
// tells the watcher and the hosts that the item is gone.
//
// The picture goes as IconPixmap at every size a host may want, and by name
// as well when it has one in the installed icon theme (hosts prefer
// IconName to IconPixmap). A picture with a count on it has no name
// (IconBadge.h), so that IconName and IconThemePath are empty while the
// count shows and every host draws the badged pixmaps; NewIcon announces
// each new count. The overlay stays empty: most hosts ignore it, and those
// that draw it (Plasma) draw it over IconPixmap, which would show the badge
// twice.
//
// Clicks reported by the host become mouse messages: Activate is a left
// button release (a second Activate within the double-click time and
// distance is a double-click: WM_LBUTTONDBLCLK then WM_LBUTTONUP, as the
// shell reports one), ContextMenu a right button release, SecondaryActivate
// a middle button release. A host that draws the exported menu itself sends
// no right click at all; it sends "clicked" events to the menu instead.

#include "DBusTrayTypes.h"
#include "Messages.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPoint>

#include <functional>

class QMenu;

namespace platform {

class DBusMenu;

class StatusNotifierItem final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(platform::SniIconPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(platform::SniIconPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(platform::SniIconPixmapList AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(platform::SniToolTip ToolTip READ toolTip)

public:
    // Receives the mouse message for each click the host reports.
    using MouseHandler = std::function<void(UINT mouseMessage)>;

    StatusNotifierItem(int serial, MouseHandler onMouse);
    ~StatusNotifierItem() override;

    // False when the session bus could not be reached.
    bool isConnected() const;
    // Announces the item to the StatusNotifierWatcher (asynchronously; a
    // missing watcher is no error).
    void registerWithWatcher();

    void setIcon(const QIcon& icon);
    // The tooltip's title and its description (empty: none), as plain text:
    // the ToolTip property holds them as the markup hosts read it as.
    void setToolTip(const QString& text, const QString& description = QString());
    // Status NeedsAttention, with the icon as the attention icon; Active
    // otherwise.
    void setAttention(bool attention);
    void setMenu(QMenu* menu);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const;
    int windowId() const { return 0; }
    QString iconThemePath() const;
    QDBusObjectPath menu() const;
    bool itemIsMenu() const { return false; }
    QString iconName() const { return m_icon.name(); }
    SniIconPixmapList iconPixmap() const { return m_pixmaps; }
    QString emptyName() const { return {}; }
    SniIconPixmapList noPixmaps() const { return {}; }
    QString attentionIconName() const { return m_attention ? iconName() : QString(); }
    SniIconPixmapList attentionIconPixmap() const { return m_attention ? m_pixmaps : SniIconPixmapList(); }
    SniToolTip toolTip() const;

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    void report(QPoint pos, UINT mouseMessage);

    QString m_connectionName;
    QString m_serviceName;
    QDBusConnection m_bus;
    DBusMenu* m_menu;
    bool m_hasMenu = false;
    MouseHandler m_onMouse;
    QIcon m_icon;
    SniIconPixmapList m_pixmaps;
    QString m_toolTip;
    QString m_toolTipDescription;
    bool m_attention = false;
    // The last Activate, to tell a double-click; invalid when the next
    // Activate starts a new click sequence.
    QElapsedTimer m_lastActivate;
    QPoint m_lastActivatePos;
};

} // namespace platform
