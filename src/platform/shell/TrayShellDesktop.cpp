#include "TrayShellDesktop.h"

#include "IconBadge.h"
#include "StatusNotifierItem.h"
#include "XEmbedTrayIcon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>

namespace platform {
namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString HostProperty = QStringLiteral("IsStatusNotifierHostRegistered");

QDBusMessage hostPropertyCall()
{
    QDBusMessage call = QDBusMessage::createMethodCall(WatcherService, WatcherPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << WatcherService << HostProperty;
    return call;
}

} // namespace

TrayShellDesktop::TrayShellDesktop()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_bus = bus.isConnected();
    if (!m_bus)
        return;
    m_watcher = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { watcherOwnerChanged(newOwner); });
    bus.connect(WatcherService, WatcherPath, WatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(hostRegistered()));
    bus.connect(WatcherService, WatcherPath, WatcherService, QStringLiteral("StatusNotifierHostUnregistered"), this,
                SLOT(hostUnregistered()));
    m_watcherPresent = bus.interface()->isServiceRegistered(WatcherService);
    if (m_watcherPresent)
        m_hostPresent = hostRegisteredNow();
}

TrayShellDesktop::~TrayShellDesktop() = default;

bool TrayShellDesktop::add(const NOTIFYICONDATA& data)
{
    const Key key{data.hWnd, data.uID};
    if (m_entries.count(key) != 0)
        return false;
    auto entry = std::make_unique<Entry>();
    entry->wnd = data.hWnd;
    entry->id = data.uID;
    apply(*entry, data);
    Entry* e = entry.get();
    if (m_bus) {
        e->item = std::make_unique<StatusNotifierItem>(++m_serial, [this, e](UINT msg) { post(*e, msg); });
        e->item->setIcon(e->icon);
        e->item->setToolTip(e->tip, e->tipDetail);
        e->item->setAttention(e->attention);
        auto menu = m_menus.find(e->wnd);
        e->item->setMenu(menu == m_menus.end() ? nullptr : menu->second.data());
        if (m_watcherPresent)
            e->item->registerWithWatcher();
    }
    m_entries.emplace(key, std::move(entry));
    syncXEmbed(*e);
    return true;
}

bool TrayShellDesktop::modify(const NOTIFYICONDATA& data)
{
    auto it = m_entries.find(Key{data.hWnd, data.uID});
    if (it == m_entries.end())
        return false;
    Entry& e = *it->second;
    apply(e, data);
    if (e.item) {
        e.item->setIcon(e.icon);
        e.item->setToolTip(e.tip, e.tipDetail);
        e.item->setAttention(e.attention);
    }
    syncXEmbed(e);
    return true;
}

bool TrayShellDesktop::remove(const NOTIFYICONDATA& data)
{
    auto it = m_entries.find(Key{data.hWnd, data.uID});
    if (it == m_entries.end())
        return false;
    if (it->second->xembed)
        it->second->xembed->setVisible(false);
    m_entries.erase(it);
    return true;
}

void TrayShellDesktop::setMenu(HWND wnd, QMenu* menu)
{
    if (menu)
        m_menus[wnd] = menu;
    else
        m_menus.erase(wnd);
    for (auto& [key, entry] : m_entries) {
        if (key.first == wnd && entry->item)
            entry->item->setMenu(menu);
    }
}

bool TrayShellDesktop::hostPresent()
{
    // On Wayland there is no XEmbed tray: the watcher alone decides.
    return m_watcherPresent
           || (QGuiApplication::platformName() == QLatin1String("xcb") && XEmbedTrayIcon::ManagerPresent());
}

void TrayShellDesktop::apply(Entry& entry, const NOTIFYICONDATA& data)
{
    if (data.uFlags & NIF_MESSAGE) {
        entry.hasCallback = true;
        entry.callback = data.uCallbackMessage;
    }
    if (data.uFlags & NIF_ICON) {
        const QIcon picture = IconFromHandle(data.hIcon);
        const QString badge = BadgeText(data.nCount);
        if (picture.cacheKey() != entry.picture.cacheKey() || badge != entry.badge) {
            entry.picture = picture;
            entry.badge = badge;
            entry.icon = BadgedIcon(picture, badge);
        }
        entry.attention = (data.dwState & NIS_ATTENTION) != 0;
    }
    if (data.uFlags & NIF_TIP) {
        // The tip ends at its terminating zero, as in the record's text
        // field; D-Bus strings cannot carry one anyway.
        const qsizetype end = data.szTip.indexOf(QChar(0));
        entry.tip = end < 0 ? data.szTip : data.szTip.left(end);
        entry.tipDetail = data.szTipDetail;
    }
}

void TrayShellDesktop::post(const Entry& entry, UINT mouseMessage)
{
    if (entry.hasCallback)
        PostMessage(entry.wnd, entry.callback, entry.id, static_cast<LPARAM>(mouseMessage));
}

void TrayShellDesktop::watcherOwnerChanged(const QString& newOwner)
{
    ++m_watcherGeneration;
    m_watcherPresent = !newOwner.isEmpty();
    if (!m_watcherPresent) {
        setHost(false);
        return;
    }
    for (auto& [key, entry] : m_entries) {
        if (entry->item)
            entry->item->registerWithWatcher();
    }
    queryHost();
}

void TrayShellDesktop::hostRegistered()
{
    if (m_watcherPresent)
        setHost(true);
}

void TrayShellDesktop::hostUnregistered()
{
    if (m_watcherPresent)
        queryHost();
}

bool TrayShellDesktop::hostRegisteredNow()
{
    QDBusMessage reply = QDBusConnection::sessionBus().call(hostPropertyCall());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void TrayShellDesktop::queryHost()
{
    const unsigned generation = m_watcherGeneration;
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(hostPropertyCall()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (generation != m_watcherGeneration)
            return;
        QDBusPendingReply<QDBusVariant> reply = *call;
        setHost(!reply.isError() && reply.value().variant().toBool());
    });
}

void TrayShellDesktop::setHost(bool present)
{
    if (present == m_hostPresent)
        return;
    m_hostPresent = present;
    syncXEmbedAll();
}

bool TrayShellDesktop::xembedWanted() const
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && !(m_watcherPresent && m_hostPresent);
}

void TrayShellDesktop::syncXEmbed(Entry& entry)
{
    if (!xembedWanted()) {
        if (entry.xembed)
            entry.xembed->setVisible(false);
        return;
    }
    if (!entry.xembed) {
        // The first XEmbed icon of the process fixes QSystemTrayIcon's kind
        // for good (see XEmbedTrayIcon.h): make it only right after seeing
        // for ourselves that no host is registered.
        if (!XEmbedTrayIcon::AnyMade() && m_bus
            && QDBusConnection::sessionBus().interface()->isServiceRegistered(WatcherService)
            && hostRegisteredNow()) {
            m_watcherPresent = true;
            setHost(true);
            return;
        }
        Entry* e = &entry;
        entry.xembed = std::make_unique<XEmbedTrayIcon>([this, e](UINT msg) { post(*e, msg); });
    }
    entry.xembed->setIcon(entry.icon);
    // An XEmbed tooltip is plain text: the second part is its second line.
    entry.xembed->setToolTip(entry.tipDetail.isEmpty() ? entry.tip
                                                       : entry.tip + QLatin1Char('\n') + entry.tipDetail);
    entry.xembed->setVisible(true);
}

void TrayShellDesktop::syncXEmbedAll()
{
    for (auto& [key, entry] : m_entries)
        syncXEmbed(*entry);
}

} // namespace platform
