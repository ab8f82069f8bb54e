#include "XEmbedTrayIcon.h"

#include "ToolTipText.h"
#include "XcbCalls.h"

#include <QByteArray>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdlib>

namespace platform {
namespace {

bool& anyMade()
{
    static bool made = false;
    return made;
}

// An entry without a picture keeps its place in the tray, empty.
QIcon blankIcon()
{
    QPixmap blank(22, 22);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

// The screen of DISPLAY ("host:display.screen"; 0 when it names none),
// the one Qt's xcb platform opens as its first.
int displayScreen()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (colon < 0 || dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

} // namespace

bool XEmbedTrayIcon::ManagerPresent()
{
    xcb_connection_t* c = XcbConnection();
    if (!c)
        return false;
    const XcbCalls& f = Xcb();
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
    // only_if_exists: no atom means no tray has ever asked for it.
    const xcb_atom_t selection = XcbInternAtom(c, name.constData(), true);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner = f.getSelectionOwnerReply(c, f.getSelectionOwner(c, selection), nullptr);
    if (!owner)
        return false;
    const bool present = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return present;
}

XEmbedTrayIcon::XEmbedTrayIcon(MouseHandler onMouse) : m_onMouse(std::move(onMouse))
{
    anyMade() = true;
    m_icon = std::make_unique<QSystemTrayIcon>(blankIcon());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!m_onMouse)
            return;
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            m_onMouse(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::DoubleClick:
            m_onMouse(WM_LBUTTONDBLCLK);
            m_onMouse(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::Context:
            m_onMouse(WM_RBUTTONUP);
            break;
        case QSystemTrayIcon::MiddleClick:
            m_onMouse(WM_MBUTTONUP);
            break;
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
}

XEmbedTrayIcon::~XEmbedTrayIcon() = default;

void XEmbedTrayIcon::setIcon(const QIcon& icon)
{
    m_icon->setIcon(icon.isNull() ? blankIcon() : icon);
}

void XEmbedTrayIcon::setToolTip(const QString& text)
{
    // QToolTip reads a text that looks like rich text as such.
    m_icon->setToolTip(QtToolTip(text));
}

void XEmbedTrayIcon::setVisible(bool visible)
{
    m_icon->setVisible(visible);
}

bool XEmbedTrayIcon::AnyMade()
{
    return anyMade();
}

} // namespace platform
