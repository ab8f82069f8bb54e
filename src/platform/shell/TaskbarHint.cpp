#include "TaskbarHint.h"

#include "XcbCalls.h"

#include <QEvent>
#include <QWidget>

namespace platform {
namespace {

void setSkipStates(QWidget* window)
{
    xcb_connection_t* c = XcbConnection();
    if (!c)
        return;
    const xcb_atom_t state = XcbInternAtom(c, "_NET_WM_STATE");
    const xcb_atom_t states[2] = {XcbInternAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                  XcbInternAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || states[0] == XCB_ATOM_NONE || states[1] == XCB_ATOM_NONE)
        return;
    // The window is withdrawn here, so the property holds nothing a window
    // manager would miss; Qt adds its own states to it before the map.
    // Requests on Qt's connection go out in order, ahead of Qt's map request.
    Xcb().changeProperty(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), state,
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
