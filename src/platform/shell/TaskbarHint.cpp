#include "TaskbarHint.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The library links no X11 client library of its own: the few xcb calls are
// taken from the libxcb that Qt's xcb platform has already loaded, so the
// same binary runs where only Wayland is installed.
struct Xcb {
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_change_property) changeProperty = nullptr;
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
        f.changeProperty = reinterpret_cast<decltype(f.changeProperty)>(dlsym(lib, "xcb_change_property"));
        f.ok = f.internAtom && f.internAtomReply && f.changeProperty;
        return f;
    }();
    return funcs;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    const Xcb& f = xcb();
    xcb_intern_atom_reply_t* reply =
        f.internAtomReply(c, f.internAtom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

void setSkipStates(QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !xcb().ok)
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t states[2] = {internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                  internAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || states[0] == XCB_ATOM_NONE || states[1] == XCB_ATOM_NONE)
        return;
    // The window is withdrawn here, so the property holds nothing a window
    // manager would miss; Qt adds its own states to it before the map.
    // Requests on Qt's connection go out in order, ahead of Qt's map request.
    xcb().changeProperty(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), state,
                         XCB_ATOM_ATOM, 32, 2, states);
}

// Qt sends a widget its own (not spontaneous) show event before it maps the
// native window; a spontaneous one comes for a window already on the screen,
// whose state belongs to the window manager.
class SkipTaskbarFilter final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow())
                setSkipStates(w);
        }
        return false;
    }
};

} // namespace

void KeepOffTaskbar(QWidget* window)
{
    window->installEventFilter(new SkipTaskbarFilter(window));
}

} // namespace platform
