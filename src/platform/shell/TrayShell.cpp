#include "TrayShell.h"

#include "TrayShellDesktop.h"

#include <QCoreApplication>

namespace platform {
namespace {

std::unique_ptr<TrayShellBackend>& backend()
{
    static std::unique_ptr<TrayShellBackend> b;
    return b;
}

void releaseBackend()
{
    backend().reset();
}

TrayShellBackend& current()
{
    if (!backend()) {
        backend() = std::make_unique<TrayShellDesktop>();
        // The desktop backend holds bus connections and tray windows, which
        // must go while Qt is still there, not among the static objects
        // destroyed after main has returned.
        qAddPostRoutine(releaseBackend);
    }
    return *backend();
}

} // namespace

bool Shell_NotifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATA* lpData)
{
    if (!lpData)
        return false;
    switch (dwMessage) {
    case NIM_ADD:
        return current().add(*lpData);
    case NIM_MODIFY:
        return current().modify(*lpData);
    case NIM_DELETE:
        return current().remove(*lpData);
    default:
        return false;
    }
}

void SetNotifyIconMenu(HWND wnd, QMenu* menu)
{
    // With no backend yet there is nothing to forget.
    if (menu || backend())
        current().setMenu(wnd, menu);
}

bool TrayHostPresent()
{
    return current().hostPresent();
}

void InstallTrayShell(std::unique_ptr<TrayShellBackend> b)
{
    backend() = std::move(b);
}

} // namespace platform
