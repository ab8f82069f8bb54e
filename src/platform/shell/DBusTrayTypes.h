#pragma once
// The structures that the StatusNotifierItem and com.canonical.dbusmenu
// interfaces carry over D-Bus, with their marshalling.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace platform {

// One picture: width, height and ARGB32 pixels in network byte order, row by
// row. D-Bus signature (iiay).
struct SniIconPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniIconPixmapList = QList<SniIconPixmap>;

// Icon name, pictures, title and description. (sa(iiay)ss)
struct SniToolTip {
    QString iconName;
    SniIconPixmapList pixmaps;
    QString title;
    QString description;
};

// A menu element with its properties and, as variants, its children.
// (ia{sv}av)
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// (ia{sv})
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// (ias)
struct DBusMenuItemKeys {
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// (isvu)
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Registers every type above with Qt's meta-type and D-Bus systems; safe to
// call more than once.
void RegisterDBusTrayTypes();

QDBusArgument& operator<<(QDBusArgument& arg, const SniIconPixmap& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniIconPixmap& v);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& v);

} // namespace platform

Q_DECLARE_METATYPE(platform::SniIconPixmap)
Q_DECLARE_METATYPE(platform::SniToolTip)
Q_DECLARE_METATYPE(platform::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(platform::DBusMenuItem)
Q_DECLARE_METATYPE(platform::DBusMenuItemKeys)
Q_DECLARE_METATYPE(platform::DBusMenuEvent)
