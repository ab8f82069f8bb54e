#pragma once
// One tray entry in an XEmbed system tray on X11 (the freedesktop system tray
// protocol), realised with QSystemTrayIcon, which docks into the tray, docks
// again when the tray restarts, and waits for a tray that starts later.
//
// QSystemTrayIcon decides once per process, when the first one is made,
// whether it is an XEmbed icon or a StatusNotifierItem of its own: it asks
// whether a StatusNotifierHost is registered at that moment and keeps the
// answer. The desktop shell therefore makes the first one only at a moment
// when it has just seen that no host is registered, so that every one of
// them is an XEmbed icon; AnyMade tells whether that moment has passed.
//
// Qt reports a button press, not its release: the left press is taken as the
// shell's WM_LBUTTONUP, a double-click as WM_LBUTTONDBLCLK then WM_LBUTTONUP,
// the right press as WM_RBUTTONUP (so the menu comes up under a held button,
// as X11 menus do), the middle press as WM_MBUTTONUP.

#include "Messages.h"

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace platform {

class XEmbedTrayIcon {
public:
    using MouseHandler = std::function<void(UINT mouseMessage)>;

    explicit XEmbedTrayIcon(MouseHandler onMouse);
    ~XEmbedTrayIcon();

    XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
    XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

    void setIcon(const QIcon& icon);
    // Plain text, shown as written.
    void setToolTip(const QString& text);
    void setVisible(bool visible);

    static bool AnyMade();
    // An XEmbed tray manager owns the system tray selection of the X
    // screen (_NET_SYSTEM_TRAY_S<screen>, the freedesktop system tray
    // protocol) right now. Asked of the X server at each call, without
    // making a QSystemTrayIcon, which would fix its kind (above).
    static bool ManagerPresent();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    MouseHandler m_onMouse;
};

} // namespace platform
