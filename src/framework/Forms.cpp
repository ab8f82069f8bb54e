#include "Forms.h"

#include "Application.h"
#include "Exception.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// The message a form posts to itself to be freed from the message loop.
constexpr platform::UINT CM_RELEASE = 0xB000 + 33;

std::vector<TForm*>& formList()
{
    static std::vector<TForm*> forms;
    return forms;
}

// Compares addresses without following the pointer, so ShowModal can ask about a form that a
// handler may have deleted meanwhile.
bool exists(TForm* form)
{
    const auto& forms = formList();
    return std::find(forms.begin(), forms.end(), form) != forms.end();
}

} // namespace

// The form's dialog. Close requests of the window system go to TForm::Close,
// and QDialog's own ending on Esc is replaced by a press of the form's cancel
// button, where it has one.
class TFormWidget final : public QDialog {
public:
    explicit TFormWidget(TForm* form) : FForm(form) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Refused in every case, so Qt does not hide the dialog itself; TForm::Close decides what
        // happens.
        event->ignore();
        TForm* form = FForm;
        platform::GuardedDispatch([form] { form->Close(); });
    }

    void reject() override
    {
        // With no usable cancel button Esc does nothing, as the base class's reject is not called.
        if (QAbstractButton* cancel = FForm->CancelButton; cancel && cancel->isVisible() && cancel->isEnabled())
            cancel->click();
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate)
            FForm->WidgetActivated();
        return QDialog::event(event);
    }

private:
    TForm* FForm;
};

TForm::TForm(TComponent* AOwner) : TComponent(AOwner)
{
    FWidget = new TFormWidget(this);
    FHandle = platform::AllocateHWnd([this](platform::TMessage& m) {
        if (m.Msg == CM_RELEASE) {
            delete this;
            return;
        }
        WndProc(m);
    });
    formList().push_back(this);
}

TForm::~TForm()
{
    // Told first, so the application holds no pointer to this form while its components are being
    // destroyed.
    if (Application)
        Application->FormDestroyed(this);
    // Owned components may hold widgets inside the dialog: they go first.
    while (!Components().empty())
        delete Components().back();
    platform::DeallocateHWnd(FHandle);
    auto& forms = formList();
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    delete FWidget.data();
}

const std::vector<TForm*>& TForm::Forms()
{
    return formList();
}

TForm* TForm::FindForm(platform::HWND wnd)
{
    // Zero is the handle of no window and must not match a form.
    for (TForm* form : formList())
        if (wnd != 0 && form->FHandle == wnd)
            return form;
    return nullptr;
}

int TForm::Scale(int designPixels) const
{
    QScreen* screen = FWidget ? FWidget->screen() : QGuiApplication::primaryScreen();
    // Sizes are designed at 120 dots per inch and screens below 96 count as 96: 100 design pixels
    // become 80 at 96 dpi and 120 at 144 dpi.
    const qreal dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return qRound(designPixels * std::max<qreal>(dpi, 96.0) / 120.0);
}

QString TForm::Caption() const
{
    return FWidget->windowTitle();
}

void TForm::SetCaption(const QString& Value)
{
    FWidget->setWindowTitle(Value);
}

void TForm::ResizeClient(int width, int height)
{
    // SetWidth and SetHeight subtract the frame, so a small value can arrive here negative.
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A fixed size is both minimum and maximum, so a plain resize could not change it.
    if (FDialogFrame)
        FWidget->setFixedSize(width, height);
    else
        FWidget->resize(width, height);
}

void TForm::SetClientSize(int designWidth, int designHeight)
{
    ResizeClient(Scale(designWidth), Scale(designHeight));
}

int TForm::Width() const
{
    return FWidget->frameGeometry().width();
}

int TForm::Height() const
{
    return FWidget->frameGeometry().height();
}

void TForm::SetWidth(int Value)
{
    // Value covers the whole window and is not scaled: with a frame of 10 pixels in all, 300
    // leaves a client width of 290.
    const int frame = FWidget->frameGeometry().width() - FWidget->width();
    ResizeClient(Value - frame, FWidget->height());
}

void TForm::SetHeight(int Value)
{
    const int frame = FWidget->frameGeometry().height() - FWidget->height();
    ResizeClient(FWidget->width(), Value - frame);
}

void TForm::SetDialogFrame()
{
    FDialogFrame = true;
    // A title and a close button and nothing else: no minimize or maximize
    // box on a dialog of fixed size. Without WindowCloseButtonHint the
    // window hints drop the close function, and window managers that
    // honour them (xfwm4, openbox) draw no close button.
    FWidget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Pins the present size; later changes go through ResizeClient, which sets a new fixed size.
    // Qt hides a visible window when its flags change, so this belongs before the form is shown.
    FWidget->setFixedSize(FWidget->size());
}

void TForm::ShowWidget()
{
    // Computed at each showing, so a moved form is centred again after Restore. On a work area of
    // 1920 by 1040 at the origin, a window of 400 by 300 goes to (760, 370).
    if (Position == poScreenCenter) {
        if (QScreen* screen = FWidget->screen()) {
            const QRect area = screen->availableGeometry();
            const QSize size = FWidget->frameGeometry().size();
            FWidget->move(area.x() + (area.width() - size.width()) / 2,
                          area.y() + (area.height() - size.height()) / 2);
        }
    }
    FWidget->show();
    FWidget->raise();
    FWidget->activateWindow();
}

void TForm::HideWidget()
{
    // Leaves Visible and the application's records alone, which is what Minimize needs; Hide
    // updates both.
    FWidget->hide();
}

void TForm::Show()
{
    Visible = true;
    ShowWidget();
    // Does not wait for the window system to activate the window; its event, if it comes later,
    // finds the form already active.
    if (Application)
        Application->ActivateForm(this);
}

void TForm::Hide()
{
    Visible = false;
    HideWidget();
    if (Application)
        Application->FormHidden(this);
}

bool TForm::Showing() const
{
    return FWidget && FWidget->isVisible();
}

void TForm::WidgetActivated()
{
    if (Application && Showing())
        Application->ActivateForm(this);
}

void TForm::Close()
{
    // A modal form skips CloseQuery and OnClose: the close counts as Cancel, and ShowModal hides
    // the form once its loop ends.
    if (FModal) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery())
        return;
    // Hiding is the default; OnClose receives the action by reference and may change it.
    TCloseAction action = caHide;
    if (TCloseEvent handler = OnClose)
        handler(this, action);
    if (action == caNone)
        return;
    // For the main form every action except caNone ends the program, caMinimize and caFree
    // included.
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    switch (action) {
    case caHide:
        Hide();
        break;
    case caFree:
        Release();
        break;
    case caMinimize:
        FWidget->showMinimized();
        break;
    case caNone:
        break;
    }
}

bool TForm::CloseQuery()
{
    // Without a handler the answer is yes.
    bool canClose = true;
    if (TCloseQueryEvent handler = OnCloseQuery)
        handler(this, canClose);
    return canClose;
}

void TForm::Release()
{
    platform::PostMessage(FHandle, CM_RELEASE, 0, 0);
}

int TForm::ShowModal()
{
    if (FModal || Showing())
        throw Exception(QCoreApplication::translate("TForm", "Cannot make a visible window modal"));
    TForm* previous = Application ? Application->ActiveForm() : nullptr;
    // Reset before Show, because an OnActivate handler may already set a result.
    FModalResult = mrNone;
    FModal = true;
    MakeModalToMainForm(FWidget);
    QEventLoop loop;
    FModalLoop = &loop;
    Show();
    // A result set during Show called exit on a loop that was not yet running, which has no
    // lasting effect, so the loop must not be entered then.
    if (FModalResult == mrNone && Application)
        Application->RunModalLoop(loop);
    // Cleared before the local loop goes out of scope, so a later SetModalResult does not reach
    // it.
    FModalLoop = nullptr;
    // The loop also ends when the application terminates.
    if (FModalResult == mrNone)
        FModalResult = mrCancel;
    Hide();
    // Dropped again so that a later plain Show is not modal.
    FWidget->setWindowModality(Qt::NonModal);
    FModal = false;
    // Back to the form that was active before, as the window system would.
    if (Application && previous && previous != this && exists(previous) && previous->Showing())
        Application->ActivateForm(previous);
    return FModalResult;
}

void TForm::SetModalResult(int Value)
{
    FModalResult = Value;
    // Setting mrNone keeps the form open.
    if (Value != mrNone && FModalLoop)
        FModalLoop->exit();
}

void TForm::SetFocus()
{
    if (!Application || Active())
        return;
    // ActivateForm just remembers the form here, and Restore gives it the focus later.
    if (Application->Minimized()) {
        Application->ActivateForm(this);
        return;
    }
    if (!Showing())
        return;
    FWidget->raise();
    FWidget->activateWindow();
    // The control that last had the focus inside the dialog gets it back; the dialog itself takes
    // it when there is none.
    if (QWidget* control = FWidget->focusWidget())
        control->setFocus(Qt::ActiveWindowFocusReason);
    else
        FWidget->setFocus(Qt::ActiveWindowFocusReason);
    Application->ActivateForm(this);
}

bool TForm::Active() const
{
    return Application && Application->ActiveForm() == this;
}

void TForm::DoCreate()
{
    if (!OnCreate)
        return;
    try {
        TNotifyEvent handler = OnCreate;
        handler(this);
    } catch (...) {
        // With no application to report to, the exception goes on to the caller. Otherwise it ends
        // here, and FormCreated still shows the form if Visible is true.
        if (!Application)
            throw;
        Application->ShowException(std::current_exception());
    }
}

void TForm::WndProc(platform::TMessage& Message)
{
    // Just the main form passes these commands on to the application; for other forms they get the
    // default handling.
    if (Message.Msg == platform::WM_SYSCOMMAND && Application && Application->MainForm() == this) {
        switch (Message.WParam & 0xFFF0) {
        case SC_MINIMIZE:
            Application->Minimize();
            return;
        case SC_RESTORE:
            Application->Restore();
            return;
        }
    }
    DefaultHandler(Message);
}

void TForm::DefaultHandler(platform::TMessage& Message)
{
    Message.Result = platform::DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
}

void MakeModalToMainForm(QWidget* window)
{
    window->setWindowModality(Qt::WindowModal);
    TForm* main = Application ? Application->MainForm() : nullptr;
    QWidget* mainWidget = main ? main->Widget() : nullptr;
    // A window cannot be its own transient parent, so the main form shown modally stops here.
    if (!mainWidget || mainWidget == window)
        return;
    // Making the native windows maps neither of them.
    mainWidget->winId();
    // windowHandle returns null until the native window exists, so both winId calls have to come
    // before the next line.
    window->winId();
    window->windowHandle()->setTransientParent(mainWidget->windowHandle());
}
