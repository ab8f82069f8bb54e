#pragma once
// A QMenu exported over D-Bus as com.canonical.dbusmenu, for tray hosts that
// draw an item's menu themselves. The layout is read from the menu at every
// request, so it always shows the menu as it is; a change to its actions is
// announced with LayoutUpdated, and a change of an item a host has read
// (its label, enabled, visible) with ItemsPropertiesUpdated too, since a
// host may take only the structure from a new layout and keep the
// properties it read when the item was new (GNOME Shell's AppIndicator
// extension does). A "clicked" event triggers the action from
// the event loop, after the D-Bus call has been answered, as a click in the
// menu would. The menu is not owned; once it is destroyed the layout is
// empty.
//
// Element 0 is the root; every action has an id of its own for as long as it
// belongs to the menu. Submenus are not exported.

#include "DBusTrayTypes.h"

#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

namespace platform {

class DBusMenu final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenu(QObject* parent = nullptr);

    void setMenu(QMenu* menu);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   platform::DBusMenuLayoutItem& layout);
    platform::DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const platform::DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const platform::DBusMenuItemList& updatedProps,
                                const platform::DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QAction*> actions() const;
    int idOf(QAction* action);
    QAction* actionOf(int id) const;
    QVariantMap properties(int id, const QStringList& names);
    bool activate(int id, const QString& eventId);
    void changed();
    void announceProperties();

    QPointer<QMenu> m_menu;
    // The same object, for comparing with what the event filter is given:
    // during the menu's destruction it is no longer a QMenu, and the guarded
    // pointer must not be cast to one then.
    QObject* m_menuObject = nullptr;
    QHash<QAction*, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_updatePending = false;
    // The items hosts have ids for whose properties changed since the last
    // announcement.
    QList<QPointer<QAction>> m_changedActions;
};

} // namespace platform
