#include "Application.h"

#include "Dialogs.h"
#include "Exception.h"
#include "SecretStore.h"
#include "ShutdownSignals.h"
#include "TaskbarHint.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSessionManager>

#include <algorithm>

TApplication* Application = nullptr;

namespace {

template <class T>
void erase(std::vector<T>& v, const T& value)
{
    // Compares by value; a value that is not in the list leaves it unchanged, which FormHidden
    // relies on.
    v.erase(std::remove(v.begin(), v.end(), value), v.end());
}

} // namespace

TApplication::TApplication() : TComponent(nullptr), FConnections(std::make_unique<QObject>())
{
    FHandle = platform::AllocateHWnd([this](platform::TMessage& m) { WndProc(m); });
    FTitle = QCoreApplication::applicationName();
    // A later object gets its own window and title but no hooks, and the global pointer stays with
    // the first.
    if (Application)
        return;
    Application = this;

    // The flag is process-wide and Quit sets it, so a new application has to start with it
    // cleared.
    platform::SetSecretWaitsEnded(false);
    // Forms are hidden all the time; the loop ends by Terminate alone.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::SetExceptionReporter([this](std::exception_ptr e) { ShowException(e); });
    platform::SetMessageHook([this](platform::TMsg& msg, bool& handled) {
        // Calls a copy, so a handler that reassigns OnMessage does not destroy the function it is
        // running in.
        if (auto handler = OnMessage)
            handler(msg, handled);
    });
    platform::SetShutdownSignalHandler([this] {
        if (TNotifyEvent handler = OnShutdownRequest)
            handler(this);
        else
            Terminate();
    });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, FConnections.get(),
                     [this](QSessionManager& manager) {
                         // Stays true unless the query completes with a no, so a query that throws
                         // does not cancel the session's end.
                         bool mayEnd = true;
                         platform::GuardedDispatch([&] { mayEnd = QueryEndSession(); });
                         if (!mayEnd && manager.allowsInteraction())
                             manager.cancel();
                     });
}

TApplication::~TApplication()
{
    // The forms go first, while the application they report to is whole.
    while (!Components().empty())
        delete Components().back();
    FConnections.reset();
    // Cleared after the forms are gone, because their destructors reach FormDestroyed through the
    // global pointer.
    if (Application == this) {
        platform::SetShutdownSignalHandler(nullptr);
        platform::SetMessageHook(nullptr);
        platform::SetExceptionReporter(nullptr);
        Application = nullptr;
    }
    platform::DeallocateHWnd(FHandle);
}

void TApplication::Initialize()
{
}

void TApplication::FormCreated(TForm* form)
{
    if (!FMainForm) {
        FMainForm = form;
        // The main window never has a taskbar entry; the dialogs do while
        // they are open, so that a user finds one that went behind another
        // window.
        platform::KeepOffTaskbar(form->Widget());
    }
    form->DoCreate();
    if (form->Visible)
        form->Show();
}

void TApplication::Run()
{
    // The quit message may already have been dispatched, for instance by a message box during form
    // creation; a loop started now would get no exit call from Quit.
    if (FTerminated)
        return;
    QEventLoop loop;
    FRunLoop = &loop;
    loop.exec();
    FRunLoop = nullptr;
}

void TApplication::Terminate()
{
    platform::PostMessage(FHandle, platform::WM_QUIT, 0, 0);
}

void TApplication::Quit()
{
    // Set before the loops are told to exit, so a modal loop requested while they unwind returns
    // at once from RunModalLoop.
    FTerminated = true;
    // A wait for the keyring ends too, as a store that did not answer.
    platform::SetSecretWaitsEnded(true);
    // Only flags: a loop that is not the innermost one ends once control is
    // back in it.
    if (FRunLoop)
        FRunLoop->exit();
    for (QEventLoop* loop : FModalLoops)
        loop->exit();
}

void TApplication::RunModalLoop(QEventLoop& loop)
{
    if (FTerminated)
        return;
    FModalLoops.push_back(&loop);
    loop.exec();
    // The loop belongs to the caller and dies soon after, so Quit must not find its address any
    // more.
    erase(FModalLoops, &loop);
}

void TApplication::Minimize()
{
    if (FMinimized)
        return;
    FMinimizedForms.clear();
    for (TForm* form : TForm::Forms()) {
        // A form shown modally stays: its loop waits for the user, who could
        // reach it no more. (The main window minimizes the program as soon
        // as it is activated; on a loaded machine the request can come
        // after a dialog that the tray menu opened.)
        if (form->Showing() && !form->Modal()) {
            FMinimizedForms.push_back(form);
            form->HideWidget();
        }
    }
    FMinimized = true;
    if (FActiveForm)
        FFocusedForm = FActiveForm;
    FActiveForm = nullptr;
    if (TNotifyEvent handler = OnMinimize)
        handler(this);
}

void TApplication::Restore()
{
    if (!FMinimized)
        return;
    // Taken out first, so a FormHidden call while the forms are shown cannot alter the vector
    // being walked.
    const std::vector<TForm*> forms = std::move(FMinimizedForms);
    FMinimizedForms.clear();
    for (TForm* form : forms)
        form->ShowWidget();
    // Must precede SetFocus, which for a minimized application would just remember the form and
    // fire no OnActivate.
    FMinimized = false;
    TForm* focus = FFocusedForm;
    if (!focus || !focus->Showing())
        focus = FMainForm;
    if (focus && focus->Showing())
        focus->SetFocus();
    if (TNotifyEvent handler = OnRestore)
        handler(this);
}

void TApplication::ProcessMessages()
{
    platform::PumpStep();
}

void TApplication::ShowException(std::exception_ptr E)
{
    QString message;
    try {
        // Exception derives from std::exception, so its handler has to come first to be reached.
        std::rethrow_exception(E);
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QCoreApplication::translate("TApplication", "Unknown error");
    }
    ShowMessageBox(FTitle, QMessageBox::Critical, message + QLatin1Char('.'));
}

bool TApplication::QueryEndSession()
{
    return !FMainForm || FMainForm->CloseQuery();
}

void TApplication::ActivateForm(TForm* form)
{
    if (FMinimized) {
        // Restore picks this form up through FFocusedForm, so OnActivate waits until then.
        FFocusedForm = form;
        return;
    }
    // Show and the window's own activation event both arrive here; the second finds the form
    // active and OnActivate is not fired twice.
    if (FActiveForm == form)
        return;
    FActiveForm = form;
    FFocusedForm = form;
    if (TNotifyEvent handler = form->OnActivate)
        platform::GuardedDispatch([&] { handler(form); });
}

void TApplication::FormHidden(TForm* form)
{
    // A form hidden while the application is minimized must not come back with Restore.
    erase(FMinimizedForms, form);
    if (FActiveForm == form)
        FActiveForm = nullptr;
}

void TApplication::FormDestroyed(TForm* form)
{
    FormHidden(form);
    if (FFocusedForm == form)
        FFocusedForm = nullptr;
    if (FMainForm == form)
        FMainForm = nullptr;
}

void TApplication::WndProc(platform::TMessage& Message)
{
    switch (Message.Msg) {
    case platform::WM_SYSCOMMAND:
        // The low four bits are masked off before comparing: 0xF023 & 0xFFF0 gives 0xF020, which
        // is SC_MINIMIZE.
        switch (Message.WParam & 0xFFF0) {
        case SC_MINIMIZE:
            Minimize();
            return;
        case SC_RESTORE:
            Restore();
            return;
        }
        break;
    case platform::WM_QUIT:
        Quit();
        return;
    }
    Message.Result = platform::DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
}
