#include "StatusNotifierItem.h"

#include "Cursor.h"
#include "DBusMenu.h"
#include "IconTheme.h"
#include "ToolTipText.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QImage>
#include <QStyleHints>
#include <QtEndian>

#include <set>

namespace platform {
namespace {

const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString MenuPath = QStringLiteral("/MenuBar");
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Hosts pick the picture nearest to their slot size, which is anything from
// 16 to 64 pixels and twice that on a high-density screen; so every size a
// host may want is there, rendered from the best the icon has, along with
// every size the icon itself holds in that range. The sizes are the hosts'
// device pixels: each is drawn at that many pixels, whatever our own
// screen's ratio, rather than drawn larger and scaled down (which blurs a
// badge's digits and the pixel-drawn pictures).
SniIconPixmapList pixmapsOf(const QIcon& icon)
{
    SniIconPixmapList out;
    if (icon.isNull())
        return out;
    std::set<int> sizes = {16, 22, 24, 32, 44, 48, 64, 96, 128};
    for (const QSize& s : icon.availableSizes()) {
        if (s.width() == s.height() && s.width() >= 16 && s.width() <= 128)
            sizes.insert(s.width());
    }
    for (int size : sizes) {
        QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        if (image.isNull())
            continue;
        if (image.size() != QSize(size, size))
            image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image = image.convertToFormat(QImage::Format_ARGB32);
        SniIconPixmap p;
        p.width = image.width();
        p.height = image.height();
        p.bytes.resize(static_cast<qsizetype>(p.width) * p.height * 4);
        // ARGB32 in network byte order: A, R, G, B in that order in memory.
        auto* dst = reinterpret_cast<uchar*>(p.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, dst += 4)
                qToBigEndian<quint32>(row[x], dst);
        }
        out.append(p);
    }
    return out;
}

} // namespace

StatusNotifierItem::StatusNotifierItem(int serial, MouseHandler onMouse)
    : m_connectionName(QStringLiteral("tray-item-%1").arg(serial)),
      m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                        .arg(QCoreApplication::applicationPid())
                        .arg(serial)),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)),
      m_menu(new DBusMenu(this)),
      m_onMouse(std::move(onMouse))
{
    RegisterDBusTrayTypes();
    if (!m_bus.isConnected())
        return;
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                          | QDBusConnection::ExportAllProperties;
    m_bus.registerObject(ItemPath, this, exported);
    m_bus.registerObject(MenuPath, m_menu, exported);
    m_bus.registerService(m_serviceName);
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(MenuPath);
        m_bus.unregisterObject(ItemPath);
        m_bus.unregisterService(m_serviceName);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StatusNotifierItem::isConnected() const
{
    return m_bus.isConnected();
}

void StatusNotifierItem::registerWithWatcher()
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(WatcherService, WatcherPath, WatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    m_bus.asyncCall(call);
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    // Copies of one picture share its cache key.
    if (icon.cacheKey() == m_icon.cacheKey())
        return;
    m_icon = icon;
    m_pixmaps = pixmapsOf(icon);
    emit NewIcon();
    if (m_attention)
        emit NewAttentionIcon();
}

void StatusNotifierItem::setToolTip(const QString& text, const QString& description)
{
    if (text == m_toolTip && description == m_toolTipDescription)
        return;
    m_toolTip = text;
    m_toolTipDescription = description;
    emit NewToolTip();
}

void StatusNotifierItem::setAttention(bool attention)
{
    if (attention == m_attention)
        return;
    m_attention = attention;
    emit NewAttentionIcon();
    emit NewStatus(status());
}

QString StatusNotifierItem::status() const
{
    return m_attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

QString StatusNotifierItem::iconThemePath() const
{
    // Only a named picture needs a theme folder, and only one that the
    // hosts do not search already.
    if (m_icon.name().isEmpty())
        return {};
    const QString folder = InstalledIconsFolder();
    return folder.isEmpty() || IconsFolderSearched(folder) ? QString() : folder;
}

void StatusNotifierItem::setMenu(QMenu* menu)
{
    // FIXME: hosts read Menu when the item registers; a menu linked or
    // unlinked later is not announced, since the protocol has no signal for
    // it. The component links its menu during set-up, before the host asks.
    m_hasMenu = menu != nullptr;
    m_menu->setMenu(menu);
}

QString StatusNotifierItem::id() const
{
    return QCoreApplication::applicationName();
}

QString StatusNotifierItem::title() const
{
    return QGuiApplication::applicationDisplayName();
}

QDBusObjectPath StatusNotifierItem::menu() const
{
    // Without a menu, hosts call ContextMenu on a right click instead.
    return QDBusObjectPath(m_hasMenu ? MenuPath : QStringLiteral("/NO_DBUSMENU"));
}

SniToolTip StatusNotifierItem::toolTip() const
{
    // Hosts read both as markup (see ToolTipText.h).
    SniToolTip tip;
    tip.title = MarkupToolTip(m_toolTip);
    tip.description = MarkupToolTip(m_toolTipDescription);
    return tip;
}

void StatusNotifierItem::Activate(int x, int y)
{
    const QPoint pos(x, y);
    const QStyleHints* hints = QGuiApplication::styleHints();
    const bool second = m_lastActivate.isValid()
                        && m_lastActivate.elapsed() <= hints->mouseDoubleClickInterval()
                        && (pos - m_lastActivatePos).manhattanLength() <= hints->mouseDoubleClickDistance();
    if (second) {
        m_lastActivate.invalidate();
        report(pos, WM_LBUTTONDBLCLK);
    } else {
        m_lastActivate.start();
        m_lastActivatePos = pos;
    }
    report(pos, WM_LBUTTONUP);
}

void StatusNotifierItem::SecondaryActivate(int x, int y)
{
    report(QPoint(x, y), WM_MBUTTONUP);
}

void StatusNotifierItem::ContextMenu(int x, int y)
{
    report(QPoint(x, y), WM_RBUTTONUP);
}

void StatusNotifierItem::Scroll(int, const QString&)
{
    // The shell reports no wheel over a tray entry.
}

void StatusNotifierItem::report(QPoint pos, UINT mouseMessage)
{
    NoteHostCursorPos(pos);
    if (m_onMouse)
        m_onMouse(mouseMessage);
}

} // namespace platform
