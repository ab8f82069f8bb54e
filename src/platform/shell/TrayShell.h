#pragma once
// The shell's notification-area service: Shell_NotifyIcon adds, modifies and
// deletes one entry described by a NOTIFYICONDATA record. An entry is known
// by its window and uID; mouse activity over it comes back as the record's
// uCallbackMessage posted to that window, with wParam = uID and lParam = the
// mouse message (WM_LBUTTONUP, WM_LBUTTONDBLCLK followed by WM_LBUTTONUP,
// WM_RBUTTONUP, or another mouse message), and the pointer's position
// readable with GetCursorPos.
//
// Every call goes to one backend per process. The desktop backend is made on
// first use; tests install a recording one instead.

#include "IconHandles.h"
#include "Messages.h"

#include <QString>

#include <cstdint>
#include <memory>

class QMenu;

namespace platform {

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 1;
constexpr UINT NIF_ICON = 2;
constexpr UINT NIF_TIP = 4;

// The record's fields in their order. cbSize keeps 88, the size of the
// single-byte layout with its 64-byte tip field, which the shell takes as the
// record's version. szTip holds the text itself rather than 64 bytes: a tip
// of 62 characters is up to 248 bytes of UTF-8, so a byte field would cut
// text that the caller has already cut to its length in characters.
//
// Three fields follow that are this shell's own. szTipDetail is the tip's
// second part (a host's tooltip description, or a second line under the
// tip), valid with NIF_TIP; dwState says how the entry asks for the user's
// attention, and nCount is the number the shell draws on the picture as a
// badge (0 or less: none, the picture as it is), both valid with NIF_ICON,
// since they belong to the picture.
struct NOTIFYICONDATA {
    std::uint32_t cbSize = 0;
    HWND hWnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = 0;
    QString szTip;
    QString szTipDetail;
    std::uint32_t dwState = 0;
    std::int32_t nCount = 0;
};

// dwState: the picture stands for something that waits for the user (a
// host may mark the entry or draw it as its attention icon).
constexpr std::uint32_t NIS_ATTENTION = 1;

// Nonzero when the shell did what was asked. NIM_ADD fails for an entry that
// exists, NIM_MODIFY and NIM_DELETE for one that does not.
bool Shell_NotifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATA* lpData);

// The popup menu that belongs to the entries of wnd, for a tray host that
// draws the menu itself (null: none). The menu is not owned; the shell
// forgets it when it is destroyed.
void SetNotifyIconMenu(HWND wnd, QMenu* menu);

// Whether a tray host is there to show the entries: a StatusNotifierWatcher
// owns its name on the session bus, or (on X11) an XEmbed tray manager owns
// the screen's system tray selection. Asked again at each call; the entries
// appear by themselves when a host comes later.
bool TrayHostPresent();

// What a backend does for each call; its constructor and destructor set it
// up and clean it up.
class TrayShellBackend {
public:
    virtual ~TrayShellBackend() = default;
    virtual bool add(const NOTIFYICONDATA& data) = 0;
    virtual bool modify(const NOTIFYICONDATA& data) = 0;
    virtual bool remove(const NOTIFYICONDATA& data) = 0;
    virtual void setMenu(HWND wnd, QMenu* menu) = 0;
    virtual bool hostPresent() { return true; }
};

// Replaces the process's backend (destroying the one before); null goes back
// to the desktop backend, made again on the next call.
void InstallTrayShell(std::unique_ptr<TrayShellBackend> backend);

} // namespace platform
