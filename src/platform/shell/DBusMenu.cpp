#include "DBusMenu.h"

#include <QAction>
#include <QActionEvent>
#include <QDBusError>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <utility>

namespace platform {
namespace {

// Qt marks a mnemonic with "&" ("&&" is a literal ampersand); dbusmenu
// marks it with "_" and writes a literal underscore as "__".
QString mnemonicLabel(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            } else {
                out += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

QVariantMap filtered(QVariantMap all, const QStringList& names)
{
    if (names.isEmpty())
        return all;
    QVariantMap out;
    for (const QString& name : names) {
        auto it = all.constFind(name);
        if (it != all.constEnd())
            out.insert(name, it.value());
    }
    return out;
}

} // namespace

DBusMenu::DBusMenu(QObject* parent) : QObject(parent)
{
    RegisterDBusTrayTypes();
}

void DBusMenu::setMenu(QMenu* menu)
{
    if (menu == m_menu)
        return;
    if (m_menu)
        m_menu->removeEventFilter(this);
    m_menu = menu;
    m_menuObject = menu;
    m_ids.clear();
    m_actions.clear();
    if (m_menu) {
        m_menu->installEventFilter(this);
        connect(m_menu, &QObject::destroyed, this, [this] {
            m_menuObject = nullptr;
            changed();
        });
    }
    changed();
}

QString DBusMenu::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                         DBusMenuLayoutItem& layout)
{
    if (parentId != 0 && !actionOf(parentId)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown menu item %1").arg(parentId));
        return m_revision;
    }
    layout.id = parentId;
    layout.properties = properties(parentId, propertyNames);
    layout.children.clear();
    if (parentId == 0 && recursionDepth != 0) {
        for (QAction* action : actions()) {
            DBusMenuLayoutItem child;
            child.id = idOf(action);
            child.properties = properties(child.id, propertyNames);
            layout.children.append(child);
        }
    }
    return m_revision;
}

DBusMenuItemList DBusMenu::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
{
    QList<int> wanted = ids;
    if (wanted.isEmpty()) {
        wanted.append(0);
        for (QAction* action : actions())
            wanted.append(idOf(action));
    }
    DBusMenuItemList out;
    for (int id : wanted) {
        if (id == 0 || actionOf(id))
            out.append(DBusMenuItem{id, properties(id, propertyNames)});
    }
    return out;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name)
{
    const QVariantMap props = properties(id, {name});
    if (!props.contains(name) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1 on item %2").arg(name).arg(id));
    return QDBusVariant(props.value(name));
}

void DBusMenu::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    activate(id, eventId);
}

QList<int> DBusMenu::EventGroup(const DBusMenuEventList& events)
{
    QList<int> errors;
    for (const DBusMenuEvent& e : events) {
        if (!activate(e.id, e.eventId))
            errors.append(e.id);
    }
    return errors;
}

bool DBusMenu::AboutToShow(int)
{
    return false;
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    idErrors.clear();
    for (int id : ids) {
        if (id != 0 && !actionOf(id))
            idErrors.append(id);
    }
    return {};
}

bool DBusMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menuObject) {
        switch (event->type()) {
        case QEvent::ActionRemoved: {
            QAction* action = static_cast<QActionEvent*>(event)->action();
            auto it = m_ids.find(action);
            if (it != m_ids.end()) {
                m_actions.remove(it.value());
                m_ids.erase(it);
            }
            changed();
            break;
        }
        case QEvent::ActionChanged: {
            QAction* action = static_cast<QActionEvent*>(event)->action();
            if (m_ids.contains(action) && !m_changedActions.contains(action))
                m_changedActions.append(action);
            changed();
            break;
        }
        case QEvent::ActionAdded:
            changed();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

QList<QAction*> DBusMenu::actions() const
{
    return m_menu ? m_menu->actions() : QList<QAction*>();
}

int DBusMenu::idOf(QAction* action)
{
    auto it = m_ids.constFind(action);
    if (it != m_ids.constEnd())
        return it.value();
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    return id;
}

QAction* DBusMenu::actionOf(int id) const
{
    QAction* action = m_actions.value(id);
    return action && actions().contains(action) ? action : nullptr;
}

QVariantMap DBusMenu::properties(int id, const QStringList& names)
{
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return filtered(all, names);
    }
    QAction* action = actionOf(id);
    if (!action)
        return {};
    // Properties at their default value are left out, as the protocol asks.
    if (action->isSeparator()) {
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        all.insert(QStringLiteral("label"), mnemonicLabel(action->text()));
        if (!action->isEnabled())
            all.insert(QStringLiteral("enabled"), false);
    }
    if (!action->isVisible())
        all.insert(QStringLiteral("visible"), false);
    return filtered(all, names);
}

bool DBusMenu::activate(int id, const QString& eventId)
{
    QAction* action = actionOf(id);
    if (id != 0 && !action)
        return false;
    if (eventId == QLatin1String("clicked") && action && action->isEnabled() && !action->isSeparator()) {
        QPointer<QAction> target = action;
        QTimer::singleShot(0, this, [target] {
            if (target)
                target->trigger();
        });
    }
    return true;
}

void DBusMenu::changed()
{
    if (m_updatePending)
        return;
    m_updatePending = true;
    // One announcement for a burst of changes (a menu being filled).
    QTimer::singleShot(0, this, [this] {
        m_updatePending = false;
        announceProperties();
        ++m_revision;
        emit LayoutUpdated(m_revision, 0);
    });
}

// The properties of the changed items that are still in the menu, in
// full; those that went back to their default, and so are left out, are
// listed as removed (dbusmenu's ItemsPropertiesUpdated).
void DBusMenu::announceProperties()
{
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    const QList<QPointer<QAction>> changedActions = std::exchange(m_changedActions, {});
    for (const QPointer<QAction>& action : changedActions) {
        if (!action || !m_ids.contains(action.data()))
            continue;
        const int id = m_ids.value(action.data());
        if (!actionOf(id))
            continue;
        const QVariantMap now = properties(id, {});
        updated.append({id, now});
        QStringList gone;
        for (const QString& name : {QStringLiteral("enabled"), QStringLiteral("visible")}) {
            if (!now.contains(name))
                gone.append(name);
        }
        if (!gone.isEmpty())
            removed.append({id, gone});
    }
    if (!updated.isEmpty())
        emit ItemsPropertiesUpdated(updated, removed);
}

} // namespace platform
