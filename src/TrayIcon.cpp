/*
 * Keeps a tray entry in step with the component's fields and turns the shell's callbacks into
 * events. Setters store a value and call ModifyIcon, which refills the one shared record,
 * FNotifyData, and sends it only while FActive is set. Callbacks come back through the hidden
 * window to WndProc, which fires the click events or opens the menu. The window must therefore
 * exist before an entry is added and outlive its removal.
 */
#include "TrayIcon.h"

#include "Application.h"
#include "Cursor.h"
#include "PopupMenu.h"

QString FirstCodePoints(const QString& Text, int Max)
{
    qsizetype units = 0;
    int count = 0;
    while (units < Text.size() && count < Max) {
        // A pair takes two UTF-16 units but counts once: for "a", an emoji and "b" with Max 2,
        // units goes 1, then 3, and the cut falls after the emoji. A lone surrogate counts as one.
        if (Text[units].isHighSurrogate() && units + 1 < Text.size() && Text[units + 1].isLowSurrogate())
            units += 2;
        else
            units += 1;
        ++count;
    }
    return Text.left(units);
}

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner)
{
    FWindowHandle = platform::AllocateHWnd([this](platform::TMessage& m) { WndProc(m); });
    FIcon = new TIcon;
}

TTrayIcon::~TTrayIcon()
{
    // The same conditions under which the setters leave an entry in place. It is removed first,
    // while the window and icon that the record refers to still exist.
    if ((!Designing() && FActive) || (Designing() && FShowDesigning))
        DeleteIcon();
    if (FPopupMenu)
        platform::SetNotifyIconMenu(FWindowHandle, nullptr);
    delete FIcon;
    platform::DeallocateHWnd(FWindowHandle);
}

void TTrayIcon::SetActive(bool Value)
{
    if (Value == FActive)
        return;
    FActive = Value;
    // In a designer the value is only stored; SetShowDesigning controls the entry there.
    if (Designing())
        return;
    if (Value)
        AddIcon();
    else
        DeleteIcon();
}

void TTrayIcon::SetShowDesigning(bool Value)
{
    if (!Designing() || Value == FShowDesigning)
        return;
    FShowDesigning = Value;
    if (Value)
        AddIcon();
    else
        DeleteIcon();
}

void TTrayIcon::SetIcon(TIcon* Value)
{
    if (Value == FIcon)
        return;
    FIcon->Assign(Value);
    ModifyIcon();
}

void TTrayIcon::SetToolTip(QString Value)
{
    // Cut before comparing, so a text that differs only past the limit does not count as a change.
    Value = FirstCodePoints(Value, MaxToolTip);
    const bool changed = Value != FToolTip;
    FToolTip = Value;
    // Runs even for an unchanged text: WM_TRAYRETIP passes FToolTip back in just to get this
    // refresh.
    ModifyIcon();
    if (changed)
        ToolTipChanged();
}

void TTrayIcon::SetToolTipDetail(QString Value)
{
    Value = FirstCodePoints(Value, MaxToolTipDetail);
    if (Value == FToolTipDetail)
        return;
    FToolTipDetail = Value;
    ModifyIcon();
    ToolTipChanged();
}

void TTrayIcon::ToolTipChanged()
{
    if (OnToolTipChange) {
        // The call goes through a copy, so a handler may reassign or clear the event while it
        // runs.
        TNotifyEvent Handler = OnToolTipChange;
        Handler(this);
    }
}

void TTrayIcon::SetAttention(bool Value)
{
    if (Value == FAttention)
        return;
    FAttention = Value;
    ModifyIcon();
}

void TTrayIcon::SetCount(std::int32_t Value)
{
    if (Value == FCount)
        return;
    FCount = Value;
    ModifyIcon();
}

void TTrayIcon::SetPopupMenu(TPopupMenu* Value)
{
    FPopupMenu = Value;
    // For tray hosts that draw the menu themselves.
    platform::SetNotifyIconMenu(FWindowHandle, Value ? Value->Handle() : nullptr);
}

void TTrayIcon::FillNotifyData()
{
    FNotifyData.cbSize = 88;
    FNotifyData.hWnd = FWindowHandle;
    FNotifyData.uID = 0;
    FNotifyData.uFlags = platform::NIF_MESSAGE | platform::NIF_ICON | platform::NIF_TIP;
    FNotifyData.uCallbackMessage = WM_TRAYICON;
    FNotifyData.hIcon = FIcon->Handle();
    FNotifyData.szTip = FToolTip;
    FNotifyData.szTipDetail = FToolTipDetail;
    FNotifyData.dwState = FAttention ? platform::NIS_ATTENTION : 0;
    FNotifyData.nCount = FCount;
}

bool TTrayIcon::AddIcon()
{
    FillNotifyData();
    const bool Result = platform::Shell_NotifyIcon(platform::NIM_ADD, &FNotifyData);
    // An entry added without a tip gets one more refresh from the message
    // loop, after whatever set-up is running now has finished.
    if (FToolTip.isEmpty())
        platform::PostMessage(FWindowHandle, WM_TRAYRETIP, 0, 0);
    return Result;
}

bool TTrayIcon::ModifyIcon()
{
    // Filled even while inactive, so the record follows the fields; the shell is not called then
    // and the result is true.
    FillNotifyData();
    if (!FActive)
        return true;
    return platform::Shell_NotifyIcon(platform::NIM_MODIFY, &FNotifyData);
}

bool TTrayIcon::DeleteIcon()
{
    // The record as last filled: window and uID never change.
    return platform::Shell_NotifyIcon(platform::NIM_DELETE, &FNotifyData);
}

void TTrayIcon::PopupAtCursor()
{
    const QPoint Pos = platform::GetCursorPos();
    if (FPopupMenu) {
        if (Application) {
            platform::SetForegroundWindow(Application->Handle());
            Application->ProcessMessages();
        }
        FPopupMenu->Popup(Pos.x(), Pos.y());
    }
    // Reached after Popup returns; Pos was read before the menu opened, so the handler gets that
    // position even if the pointer has moved since.
    if (OnRightClick) {
        TMouseEvent Handler = OnRightClick;
        Handler(this, TMouseButton::mbRight, TShiftState(), Pos.x(), Pos.y());
    }
}

void TTrayIcon::WndProc(platform::TMessage& Message)
{
    switch (Message.Msg) {
    case WM_TRAYRETIP:
        SetToolTip(FToolTip);
        Message.Result = 0;
        return;
    case WM_TRAYICON:
        switch (Message.LParam) {
        case platform::WM_LBUTTONUP:
            if (OnClick) {
                TNotifyEvent Handler = OnClick;
                Handler(this);
            }
            break;
        case platform::WM_LBUTTONDBLCLK:
            if (OnDblClick) {
                TNotifyEvent Handler = OnDblClick;
                Handler(this);
            }
            break;
        case platform::WM_RBUTTONUP:
            PopupAtCursor();
            break;
        default:
            break;
        }
        Message.Result = 0;
        return;
    default:
        Message.Result = platform::DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
        return;
    }
}
