#pragma once
// TForm: a top-level window of the program, a Qt dialog under the hood.
//
// A form is created hidden. Which form is the application's active form is
// the framework's own notion (see TApplication): a form becomes active when it
// is shown while the application is not minimized, or when the window system
// activates it; OnActivate fires on each such change, never twice in a row for
// the same form. Bare X servers have no window manager to activate anything,
// so showing is what counts.
//
// Closing follows the close actions: Close asks OnCloseQuery, then fires
// OnClose with caHide. For the main form any action but caNone terminates the
// application (the form itself stays until the application goes); otherwise
// caHide hides the form, caFree frees it from the message loop later (never
// inside the handler that closed it) and caMinimize minimizes it. A close
// request from the window system (the frame's close box, a window manager
// shortcut) takes the same road.
//
// ShowModal runs a nested message loop (every handler of the program may run
// inside it) until ModalResult is set, or until the application is
// terminated, which counts as mrCancel; then it hides the form. The form is
// modal to the main form only, so windows of other parents (the tray icon's
// menu) stay usable.

#include "Component.h"
#include "Messages.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

enum TFormPosition { poDefault, poScreenCenter };

class TForm : public TComponent {
public:
    // Makes the top-level dialog (Widget()), hidden, and the form's own
    // message window (Handle()).
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // The parent of the form's controls.
    QDialog* Widget() const { return FWidget.data(); }
    // Messages sent or posted here go to WndProc.
    platform::HWND Handle() const { return FHandle; }

    // Design coordinates are pixels at 120 pixels per inch; Scale turns them
    // into device-independent pixels for this screen (logicalDotsPerInch / 120,
    // at least 96 / 120).
    int Scale(int designPixels) const;

    QString Caption() const;
    void SetCaption(const QString& Value);
    void SetClientSize(int designWidth, int designHeight);
    // Outer size, frame included, in device-independent pixels. The frame is
    // known only once a window manager has framed the window; before that it
    // counts as none.
    int Width() const;
    int Height() const;
    void SetWidth(int Value);
    void SetHeight(int Value);
    // A fixed dialog frame without border icons (no system menu, minimize,
    // maximize or close button); the size no longer follows the mouse.
    void SetDialogFrame();

    TFormPosition Position = poDefault;
    // The button that Esc presses (a cancel button); with none, Esc does
    // nothing. Enter presses the dialog's default QPushButton, as Qt does.
    QAbstractButton* CancelButton = nullptr;
    // As designed: TApplication::CreateForm shows the form after its creation
    // when this is true. Show and Hide keep it up to date.
    bool Visible = false;

    void Show();
    void Hide();
    // Whether the form is on the screen now (a form hidden by Minimize is not).
    bool Showing() const;

    void Close();
    // Runs OnCloseQuery with CanClose = true; returns CanClose.
    bool CloseQuery();

    // Raises Exception when the form is already on the screen.
    int ShowModal();
    // Shown by ShowModal, whose loop has not ended yet.
    bool Modal() const { return FModal; }
    int ModalResult() const { return FModalResult; }
    // Setting a result other than mrNone ends a running ShowModal.
    void SetModalResult(int Value);

    // Makes the form the application's active form and gives the keyboard
    // focus to its active control, or to the form; nothing when it is active
    // already. While the application is minimized the form is only marked to
    // get the focus back when the application is restored.
    void SetFocus();
    // Whether this is the application's active form.
    bool Active() const;

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;

    // Fires OnCreate; an exception goes to Application->ShowException and
    // creation goes on.
    void DoCreate();

    // Every form that exists, oldest first.
    static const std::vector<TForm*>& Forms();
    // The form whose Handle() is wnd, or nullptr.
    static TForm* FindForm(platform::HWND wnd);

protected:
    // Messages to Handle(). The default handles WM_SYSCOMMAND: SC_MINIMIZE on
    // the main form minimizes the application, SC_RESTORE restores it; the
    // rest goes to DefaultHandler.
    virtual void WndProc(platform::TMessage& Message);
    void DefaultHandler(platform::TMessage& Message);

private:
    friend class TApplication; // hides and shows forms for Minimize and Restore
    friend class TFormWidget;  // the dialog reports close requests and activation

    // The window system activated the dialog.
    void WidgetActivated();
    // Shows or hides the dialog without touching Visible or the activation.
    void ShowWidget();
    void HideWidget();
    void ResizeClient(int width, int height);
    // Frees the form from the message loop, later.
    void Release();

    QPointer<QDialog> FWidget;
    platform::HWND FHandle = 0;
    int FModalResult = mrNone;
    bool FModal = false;
    bool FDialogFrame = false;
    class QEventLoop* FModalLoop = nullptr;
};

// Makes window, a top-level widget about to be shown, modal to the
// application's main form only: Qt::WindowModal with the main form as its
// transient parent, so that it blocks the main form and nothing else.
void MakeModalToMainForm(QWidget* window);
