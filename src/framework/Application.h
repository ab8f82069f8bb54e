#pragma once
// The application object: one per process, reached through the global
// Application. It owns the hidden application window (the one a taskbar
// button would belong to; here the main form, the first one created, is
// kept off the taskbar, while a dialog or message box has its own entry
// while it is open), the forms created through CreateForm, and the message
// loop.
//
// The loop and its nesting. Run processes Qt's events, blocking while there
// are none, until a quit message (WM_QUIT, posted by Terminate) is dispatched
// to the application window. That can happen inside nested pumping (a wait of
// the POP3 client, ProcessMessages, a modal form): Terminated() is true from
// then on, the nested wait goes on to its own end, and Run returns once
// control is back in it. Modal forms and message boxes end at once (their
// result counts as Cancel), so nothing stays on the screen of a program that
// is ending, and so does a wait for the keyring (as one that timed out).
//
// Minimized is the framework's own state: Minimize hides every form on the
// screen and Restore shows those again; no window manager is needed for
// either. Which form is active is the framework's notion too (TForm::Active).
//
// Errors: an exception that reaches a dispatch of the platform goes to
// ShowException, the default error report, which the constructor installs.
// SIGTERM and SIGINT fire OnShutdownRequest from the loop (Terminate when it is
// not assigned). The desktop session's end asks the main form's close query
// alone and cancels the end when it says no.

#include "Component.h"
#include "Forms.h"
#include "Messages.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QEventLoop;
class QObject;

class TApplication : public TComponent {
public:
    // Needs a QApplication.
    TApplication();
    ~TApplication() override;

    // Nothing to initialise here; kept for the program entry's shape.
    void Initialize();

    QString Title() const { return FTitle; }
    void SetTitle(const QString& Value) { FTitle = Value; }

    // Creates a form owned by the application (the first one becomes
    // MainForm), runs its creation (TForm::DoCreate: OnCreate under the default
    // error report) and shows it when its Visible is true. Reference is set
    // before OnCreate runs.
    template <class T>
    void CreateForm(T*& Reference)
    {
        T* form = new T(this);
        Reference = form;
        FormCreated(form);
    }
    TForm* MainForm() const { return FMainForm; }

    // The message loop: until Terminate; returns after it ends.
    void Run();
    // Requests the end by posting a quit message (WM_QUIT) to Handle().
    void Terminate();
    // True once the quit message has been dispatched.
    bool Terminated() const { return FTerminated; }

    // Unless minimized: hides every form on the screen, marks the application
    // minimized, fires OnMinimize.
    void Minimize();
    // If minimized: shows again the forms Minimize hid, clears the mark,
    // gives the focus back to the active form (firing its OnActivate), fires
    // OnRestore.
    void Restore();
    bool Minimized() const { return FMinimized; }
    TNotifyEvent OnMinimize;
    TNotifyEvent OnRestore;

    // Fired for every message posted through platform::PostMessage, before it
    // is dispatched; Handled starts false, and setting it stops the dispatch.
    std::function<void(platform::TMsg& Msg, bool& Handled)> OnMessage;

    // SIGTERM and SIGINT fire this from the message loop.
    TNotifyEvent OnShutdownRequest;

    // The application window: WM_SYSCOMMAND SC_MINIMIZE -> Minimize(),
    // SC_RESTORE -> Restore(), WM_QUIT ends the loop; everything else
    // DefWindowProc.
    platform::HWND Handle() const { return FHandle; }

    // Dispatches every message already waiting and returns.
    void ProcessMessages();

    // The default error report: a modal message box captioned Title(), the
    // error icon, one OK button, the exception's message followed by a full
    // stop (Exception: Message(); std::exception: what()).
    void ShowException(std::exception_ptr E);

    // The application's active form, or nullptr (always while minimized).
    TForm* ActiveForm() const { return FActiveForm; }

    // The desktop session is ending: asks the main form's close query alone.
    // Returns whether the session may end.
    bool QueryEndSession();

    // Runs a nested loop for a modal form or message box until loop is told
    // to exit or the application terminates. Returns at once when it already
    // has.
    void RunModalLoop(QEventLoop& loop);

private:
    friend class TForm;

    void WndProc(platform::TMessage& Message);
    void FormCreated(TForm* form);
    // The activation rules of TForm: changes the active form and fires its
    // OnActivate; while minimized only remembers it for Restore.
    void ActivateForm(TForm* form);
    void FormHidden(TForm* form);
    void FormDestroyed(TForm* form);
    void Quit();

    platform::HWND FHandle = 0;
    QString FTitle;
    TForm* FMainForm = nullptr;
    TForm* FActiveForm = nullptr;
    // The form that gets the focus back when the application is restored.
    TForm* FFocusedForm = nullptr;
    // The forms Minimize took off the screen, to be shown again by Restore.
    std::vector<TForm*> FMinimizedForms;
    bool FMinimized = false;
    bool FTerminated = false;
    QEventLoop* FRunLoop = nullptr;
    std::vector<QEventLoop*> FModalLoops;
    // Context of the Qt connections, so that they end with the application.
    std::unique_ptr<QObject> FConnections;
};

// The process's application object; null until one is made.
extern TApplication* Application;

constexpr platform::WPARAM SC_MINIMIZE = 0xF020; // 61472
constexpr platform::WPARAM SC_RESTORE = 0xF120;  // 61728
