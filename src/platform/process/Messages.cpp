#include "Messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <unordered_map>

namespace platform {
namespace {

const QEvent::Type PostedMessageType = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessage final : public QEvent {
public:
    explicit PostedMessage(const TMsg& m) : QEvent(PostedMessageType), msg(m) {}
    TMsg msg;
};

class HiddenWindow final : public QObject {
public:
    HiddenWindow(HWND h, TWndMethod p) : handle(h), proc(std::move(p)) {}

    bool event(QEvent* e) override;

    HWND handle;
    TWndMethod proc;
};

struct Registry {
    HWND next = 1;
    std::unordered_map<HWND, HiddenWindow*> windows;
    TMessageHook hook;
    TExceptionReporter reporter;
    int waiting = 0; // WaitStep calls under way
};

Registry& registry()
{
    static Registry r;
    return r;
}

LRESULT callProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto& windows = registry().windows;
    auto it = windows.find(wnd);
    if (it == windows.end())
        return 0;
    TMessage m{msg, wParam, lParam, 0};
    // Keep a copy: the procedure may destroy its own window.
    TWndMethod proc = it->second->proc;
    proc(m);
    return m.Result;
}

bool HiddenWindow::event(QEvent* e)
{
    if (e->type() != PostedMessageType)
        return QObject::event(e);
    TMsg msg = static_cast<PostedMessage*>(e)->msg;
    GuardedDispatch([&] {
        bool handled = false;
        if (TMessageHook hook = registry().hook) {
            hook(msg, handled);
        }
        if (!handled)
            callProc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    });
    // The message may be what a WaitStep waits for. Qt's own (non-glib)
    // event dispatcher delivers posted events first and then blocks in poll
    // although one of them was the awaited one: interrupting ends that
    // iteration, so the wait looks at its flags again. glib's returns after
    // them anyway, and there an interrupt would only wake the next
    // iteration's poll for nothing (it signals the loop's wake-up
    // descriptor), once for every message a wait receives.
    if (registry().waiting > 0)
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            if (!dispatcher->inherits("QEventDispatcherGlib"))
                dispatcher->interrupt();
    return true;
}

} // namespace

HWND AllocateHWnd(TWndMethod proc)
{
    Registry& r = registry();
    HWND h = r.next++;
    if (r.next == 0)
        r.next = 1;
    r.windows.emplace(h, new HiddenWindow(h, std::move(proc)));
    return h;
}

void DeallocateHWnd(HWND wnd)
{
    auto& windows = registry().windows;
    auto it = windows.find(wnd);
    if (it == windows.end())
        return;
    HiddenWindow* w = it->second;
    windows.erase(it);
    // Deleting the receiver drops the events still queued for it.
    delete w;
}

bool IsWindow(HWND wnd)
{
    return registry().windows.count(wnd) != 0;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto& windows = registry().windows;
    auto it = windows.find(wnd);
    if (it == windows.end())
        return false;
    QCoreApplication::postEvent(it->second, new PostedMessage(TMsg{wnd, msg, wParam, lParam}));
    return true;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return callProc(wnd, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

void PumpStep()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitStep()
{
    int& waiting = registry().waiting;
    ++waiting;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    --waiting;
}

void SetMessageHook(TMessageHook hook)
{
    registry().hook = std::move(hook);
}

void SetExceptionReporter(TExceptionReporter reporter)
{
    registry().reporter = std::move(reporter);
}

void GuardedDispatch(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        if (TExceptionReporter reporter = registry().reporter)
            reporter(std::current_exception());
    }
}

} // namespace platform
