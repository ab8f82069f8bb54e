#pragma once
// TTrayIcon: keeps one icon with a tooltip in the shell's notification area
// (the tray) and turns the mouse messages the shell reports for it into
// events and a popup menu.
//
// The entry is there while Active (outside a form designer) or ShowDesigning
// (inside one). Icon, ToolTip and Count writes reach the shell at once while
// Active; while inactive they are kept and ride on the next add. The shell's
// mouse callbacks and the component's own WM_TRAYRETIP arrive on its hidden
// window through the UI thread's message queue, so a WM_TRAYRETIP posted by
// AddIcon is handled only after the code that activated the component has
// returned to the message loop. That later refresh brings the entry up to date after
// a form's whole set-up (Active comes before Icon and ToolTip there), also
// when the set-up loads the picture straight into Icon without telling the
// shell.
//
// PopupAtCursor pumps messages and runs the menu's modal loop; any handler,
// also another right click on the icon, may run inside it. Each call keeps
// its own cursor position, and the component keeps no state across them.

#include "Component.h"
#include "Icon.h"
#include "Messages.h"
#include "MouseEvent.h"
#include "TrayShell.h"

#include <QString>

#include <cstdint>

class TPopupMenu;

constexpr platform::UINT WM_TRAYICON = platform::WM_USER + 1;
constexpr platform::UINT WM_TRAYRETIP = platform::WM_USER + 2;

// The first Max code points of Text; a surrogate pair is one code point and
// is never split.
QString FirstCodePoints(const QString& Text, int Max);

class TTrayIcon : public TComponent {
public:
    explicit TTrayIcon(TComponent* AOwner);
    ~TTrayIcon() override;

    // Properties, in the order a form description applies them.
    bool Active() const { return FActive; }
    void SetActive(bool Value);

    bool ShowDesigning() const { return FShowDesigning; }
    void SetShowDesigning(bool Value);

    // The owned icon object.
    TIcon* Icon() const { return FIcon; }
    // Copies Value's picture into the owned icon (null empties it).
    void SetIcon(TIcon* Value);

    QString ToolTip() const { return FToolTip; }
    // Keeps at most the first MaxToolTip characters (code points).
    void SetToolTip(QString Value);

    // The tooltip's second part, under ToolTip (the host's tooltip
    // description, or a second line); at most MaxToolTipDetail code points.
    QString ToolTipDetail() const { return FToolTipDetail; }
    void SetToolTipDetail(QString Value);

    // The picture stands for something waiting for the user: hosts that can
    // draw the entry as needing attention do so.
    bool Attention() const { return FAttention; }
    void SetAttention(bool Value);

    // The number of waiting messages, which the shell draws on the picture
    // as a badge ("99+" past 99); 0 or less shows the picture alone.
    std::int32_t Count() const { return FCount; }
    void SetCount(std::int32_t Value);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    // Runs after ToolTip or ToolTipDetail took another text, for what shows
    // the same words elsewhere (a host that draws no tooltip).
    TNotifyEvent OnToolTipChange;
    TMouseEvent OnRightClick;

    // Not owned; its owner keeps it alive while the icon can be clicked.
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* Value);

    // 62, not the 63 that the record's 64-byte field would hold.
    static constexpr int MaxToolTip = 62;
    // Room for a sentence and a server's reply line in a host's tooltip:
    // MaxToolTipLine code points, on a line of its own for each of up to
    // 20 accounts.
    static constexpr int MaxToolTipLine = 200;
    static constexpr int MaxToolTipDetail = 20 * (MaxToolTipLine + 1);

private:
    void FillNotifyData();
    void ToolTipChanged();
    bool AddIcon();
    bool ModifyIcon();
    bool DeleteIcon();
    void PopupAtCursor();
    void WndProc(platform::TMessage& Message);

    bool FActive = false;
    bool FShowDesigning = false;
    TIcon* FIcon = nullptr;
    QString FToolTip;
    QString FToolTipDetail;
    bool FAttention = false;
    std::int32_t FCount = 0;
    TPopupMenu* FPopupMenu = nullptr;
    platform::NOTIFYICONDATA FNotifyData;
    platform::HWND FWindowHandle = 0;
};
