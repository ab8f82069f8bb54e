#pragma once
// Hidden windows and posted messages.
//
// A "window" here is a receiver bound to a window procedure; it has a handle
// (never reused while the process runs) and lives on the UI thread. Posting a
// message queues it on Qt's event loop; it is handled during a later pump
// step, never inside the call that posted it. Destroying a window drops
// every message still queued for it.
//
// Pumping nests: a wait inside a handler pumps again, and any handler of the
// program may run inside it. A handler that raises is caught at its dispatch
// and handed to the exception reporter (the application object installs the
// framework's default error report); it never unwinds into the code that
// pumped.

#include <cstdint>
#include <exception>
#include <functional>

namespace platform {

using HWND = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uint32_t;
using LPARAM = std::int32_t;
using LRESULT = std::int32_t;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;

inline std::uint16_t LoWord(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }
inline std::uint16_t HiWord(std::uint32_t v) { return static_cast<std::uint16_t>((v >> 16) & 0xFFFFu); }
inline LPARAM MakeLParam(std::uint16_t lo, std::uint16_t hi)
{
    return static_cast<LPARAM>(static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16));
}

// The message record a window procedure receives; it writes Result.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// A message as the application's loop takes it from the queue.
struct TMsg {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

// Makes a hidden window whose messages go to proc. Needs a QCoreApplication.
HWND AllocateHWnd(TWndMethod proc);
// Destroys it; queued messages for it are dropped. A null or unknown handle
// is ignored.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);

// Queues a message for the window; false when the window does not exist.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once and returns its result (0 for an
// unknown window).
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The default handling of a message: nothing, result 0.
LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// One pump step: dispatches what is queued (posted messages, timer ticks,
// socket events, input, painting) and returns. It never waits.
void PumpStep();
// Sleeps until at least one event is there, dispatches what is queued and
// returns. Only for a wait whose flags are clear and whose last send or recv
// would have blocked; an armed countdown guarantees that it wakes up.
void WaitStep();

// Called for every message posted through PostMessage, just before it is
// dispatched; setting Handled stops the dispatch. The application object's
// OnMessage event sits here. One hook at a time; an empty function removes it.
using TMessageHook = std::function<void(TMsg&, bool& Handled)>;
void SetMessageHook(TMessageHook hook);

// Where an exception that reaches a dispatch goes. Until the application
// object installs the default error report, it is dropped.
using TExceptionReporter = std::function<void(std::exception_ptr)>;
void SetExceptionReporter(TExceptionReporter reporter);
// Runs fn; an exception that leaves it goes to the exception reporter.
// Every dispatch of the platform (posted messages, timer ticks, menu
// commands) runs through here.
void GuardedDispatch(const std::function<void()>& fn);

} // namespace platform
