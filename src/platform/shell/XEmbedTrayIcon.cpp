#include "XEmbedTrayIcon.h"

#include "ToolTipText.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdint>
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

// The few xcb calls, taken from the libxcb that Qt's xcb platform has
// already loaded (as TaskbarHint does), so that the library links no X11
// client library and runs where only Wayland is installed.
struct Xcb {
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_selection_owner) getSelectionOwner = nullptr;
    decltype(&xcb_get_selection_owner_reply) getSelectionOwnerReply = nullptr;
    bool ok = false;
};

const Xcb& xcb()
{
    static const Xcb funcs = [] {
        Xcb f;
        void* lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib)
            return f;
        f.internAtom = reinterpret_cast<decltype(f.internAtom)>(dlsym(lib, "xcb_intern_atom"));
        f.internAtomReply = reinterpret_cast<decltype(f.internAtomReply)>(dlsym(lib, "xcb_intern_atom_reply"));
        f.getSelectionOwner = reinterpret_cast<decltype(f.getSelectionOwner)>(dlsym(lib, "xcb_get_selection_owner"));
        f.getSelectionOwnerReply =
            reinterpret_cast<decltype(f.getSelectionOwnerReply)>(dlsym(lib, "xcb_get_selection_owner_reply"));
        f.ok = f.internAtom && f.internAtomReply && f.getSelectionOwner && f.getSelectionOwnerReply;
        return f;
    }();
    return funcs;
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
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !xcb().ok)
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t* c = x11->connection();
    const Xcb& f = xcb();
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
    // only_if_exists: no atom means no tray has ever asked for it.
    xcb_intern_atom_reply_t* atom =
        f.internAtomReply(c, f.internAtom(c, 1, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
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
