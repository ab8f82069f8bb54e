#include "FrameworkTest.h"

#include "ComCtrls.h"
#include "Exception.h"

#include <QPushButton>

#include <algorithm>
#include <string>

namespace {

using FormsTest = FrameworkTest;

// A form that tells when it is gone and counts its events.
class ProbeForm : public TForm {
public:
    explicit ProbeForm(TComponent* owner, bool* destroyed = nullptr) : TForm(owner), FDestroyed(destroyed)
    {
        OnCloseQuery = [this](TObject*, bool& canClose) {
            ++closeQueries;
            canClose = allowClose;
        };
        OnClose = [this](TObject*, TCloseAction& action) {
            ++closes;
            seenAction = action;
            action = closeAction;
        };
        OnActivate = [this](TObject*) { ++activations; };
    }
    ~ProbeForm() override
    {
        if (FDestroyed)
            *FDestroyed = true;
    }

    bool allowClose = true;
    TCloseAction closeAction = caHide;
    TCloseAction seenAction = caNone;
    int closeQueries = 0;
    int closes = 0;
    int activations = 0;

private:
    bool* FDestroyed;
};

// Pumps until done() holds (the watchdog ends a test that waits forever).
template <class F>
void pumpUntil(F done)
{
    while (!done())
        platform::WaitStep();
}

struct CloseCase {
    const char* name;
    TCloseAction action;
    bool showingAfter;
    bool freed;
};

class CloseActions : public FrameworkTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseActions, OfAFormThatIsNotTheMainForm)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    bool destroyed = false;
    auto* form = new ProbeForm(app.get(), &destroyed);
    form->closeAction = GetParam().action;
    form->Show();

    form->Close();
    EXPECT_EQ(form->closeQueries, 1);
    EXPECT_EQ(form->closes, 1);
    EXPECT_EQ(form->seenAction, caHide) << "OnClose starts with caHide";
    ASSERT_FALSE(destroyed) << "never freed inside the close";
    if (GetParam().freed) {
        pumpUntil([&] { return destroyed; });
    } else {
        app->ProcessMessages();
        ASSERT_FALSE(destroyed);
        if (GetParam().action != caMinimize) {
            EXPECT_EQ(form->Showing(), GetParam().showingAfter);
        }
    }
    app->ProcessMessages();
    EXPECT_FALSE(app->Terminated());
    if (!destroyed)
        delete form;
}

INSTANTIATE_TEST_SUITE_P(Actions, CloseActions,
                         testing::Values(CloseCase{"caNone", caNone, true, false},
                                         CloseCase{"caHide", caHide, false, false},
                                         CloseCase{"caFree", caFree, false, true},
                                         CloseCase{"caMinimize", caMinimize, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class MainFormCloseActions : public FrameworkTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(MainFormCloseActions, TerminateTheApplication)
{
    ProbeForm* main = nullptr;
    app->CreateForm(main);
    main->Show();
    main->closeAction = GetParam().action;
    // A sentinel after the close's own messages, for the caNone case.
    platform::HWND wnd = platform::AllocateHWnd([&](platform::TMessage&) { app->Terminate(); });
    main->Close();
    if (GetParam().action == caNone) {
        app->ProcessMessages();
        EXPECT_FALSE(app->Terminated());
        EXPECT_TRUE(main->Showing());
        platform::PostMessage(wnd, platform::WM_USER + 1, 0, 0);
    }
    app->Run();
    EXPECT_TRUE(app->Terminated());
    app->ProcessMessages();
    const auto& forms = TForm::Forms();
    EXPECT_NE(std::find(forms.begin(), forms.end(), main), forms.end())
        << "the main form stays until the application goes";
    EXPECT_EQ(app->MainForm(), main);
    platform::DeallocateHWnd(wnd);
}

INSTANTIATE_TEST_SUITE_P(Actions, MainFormCloseActions,
                         testing::Values(CloseCase{"caNone", caNone, true, false},
                                         CloseCase{"caHide", caHide, true, false},
                                         CloseCase{"caFree", caFree, true, false},
                                         CloseCase{"caMinimize", caMinimize, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormsTest, CloseQueryThatSaysNoStopsTheClose)
{
    auto* form = new ProbeForm(app.get());
    form->allowClose = false;
    form->Show();
    form->Close();
    EXPECT_EQ(form->closeQueries, 1);
    EXPECT_EQ(form->closes, 0);
    EXPECT_TRUE(form->Showing());
}

// The frame's close box or a window manager's close takes the Close road.
TEST_F(FormsTest, CloseRequestOfTheWindowSystemClosesTheForm)
{
    auto* form = new ProbeForm(app.get());
    form->Show();
    form->Widget()->close();
    EXPECT_EQ(form->closeQueries, 1);
    EXPECT_EQ(form->closes, 1);
    EXPECT_FALSE(form->Showing());
}

// A modal form with an OK button (modal result mrOk) and nothing else.
class OkForm : public ProbeForm {
public:
    explicit OkForm(TComponent* owner) : ProbeForm(owner)
    {
        Widget()->resize(200, 100);
        ok = new QPushButton(QStringLiteral("OK"), Widget());
        QObject::connect(ok, &QPushButton::clicked, [this] { SetModalResult(mrOk); });
    }
    QPushButton* ok;
};

TEST_F(FormsTest, ShowModalReturnsTheResultSetByAButton)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    auto* form = new OkForm(main);
    bool activeWhileUp = false;
    whenShowing(form, [&] {
        activeWhileUp = form->Active();
        clickThroughWindow(form->ok);
    });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_TRUE(activeWhileUp);
    EXPECT_FALSE(form->Showing());
    EXPECT_EQ(form->closeQueries, 0);
}

struct ModalCloseCase {
    const char* name;
    bool byWindowSystem;
};

class ModalClose : public FrameworkTest, public testing::WithParamInterface<ModalCloseCase> {};

TEST_P(ModalClose, OfAModalFormReturnsCancel)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    auto* form = new OkForm(main);
    whenShowing(form, [&] {
        if (GetParam().byWindowSystem)
            form->Widget()->close();
        else
            form->Close();
    });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_FALSE(form->Showing());
    EXPECT_EQ(form->closes, 0) << "a modal form's close only sets its result";
}

INSTANTIATE_TEST_SUITE_P(By, ModalClose,
                         testing::Values(ModalCloseCase{"Close", false}, ModalCloseCase{"WindowSystem", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormsTest, EscapeOnAFormWithoutACancelButtonDoesNothing)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    auto* form = new OkForm(main);
    bool showingAfterEscape = false;
    whenShowing(form, [&] {
        pressKey(form->Widget(), Qt::Key_Escape);
        showingAfterEscape = form->Showing();
        pressKey(form->ok, Qt::Key_Space);
    });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_TRUE(showingAfterEscape);
}

TEST_F(FormsTest, EscapePressesTheCancelButton)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    auto* form = new OkForm(main);
    // As on the About box: its OK button is also the one Esc presses.
    form->CancelButton = form->ok;
    whenShowing(form, [&] { pressKey(form->Widget(), Qt::Key_Escape); });
    EXPECT_EQ(form->ShowModal(), mrOk);
}

TEST_F(FormsTest, TerminateEndsAModalFormWithCancel)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    auto* form = new OkForm(main);
    whenShowing(form, [&] { app->Terminate(); });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_TRUE(app->Terminated());
}

TEST_F(FormsTest, ShowModalOfAFormOnTheScreenRaises)
{
    auto* form = new TForm(app.get());
    form->Show();
    EXPECT_THROW(form->ShowModal(), Exception);
}

// While a modal form is up the main form is blocked and a window of no
// parent (the tray icon's menu) still takes clicks.
TEST_F(FormsTest, ModalToTheMainFormOnly)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    main->Widget()->resize(200, 100);
    auto* mainButton = new QPushButton(QStringLiteral("main"), main->Widget());
    main->Show();
    QWidget other;
    other.resize(200, 100);
    auto* otherButton = new QPushButton(QStringLiteral("other"), &other);
    other.show();
    int mainClicks = 0, otherClicks = 0;
    QObject::connect(mainButton, &QPushButton::clicked, [&] { ++mainClicks; });
    QObject::connect(otherButton, &QPushButton::clicked, [&] { ++otherClicks; });

    auto* form = new OkForm(main);
    whenShowing(form, [&] {
        EXPECT_EQ(form->Widget()->windowModality(), Qt::WindowModal);
        EXPECT_EQ(form->Widget()->windowHandle()->transientParent(), main->Widget()->windowHandle());
        clickThroughWindow(mainButton);
        clickThroughWindow(otherButton);
        clickThroughWindow(form->ok);
    });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_EQ(mainClicks, 0);
    EXPECT_EQ(otherClicks, 1);
}

// Each step is followed by a pump, as in a running program: the window
// system's own word on activation (offscreen confirms each show) arrives and
// agrees with the framework's.
TEST_F(FormsTest, OnActivateFiresEachTimeAFormBecomesTheActiveForm)
{
    ProbeForm* main = nullptr;
    app->CreateForm(main);
    auto* second = new ProbeForm(app.get());

    main->Show();
    app->ProcessMessages();
    EXPECT_EQ(main->activations, 1);
    EXPECT_TRUE(main->Active());
    main->Show();
    main->SetFocus();
    app->ProcessMessages();
    EXPECT_EQ(main->activations, 1) << "already the active form";

    second->Show();
    app->ProcessMessages();
    EXPECT_EQ(second->activations, 1);
    EXPECT_FALSE(main->Active());
    main->SetFocus();
    app->ProcessMessages();
    EXPECT_EQ(main->activations, 2);

    // A modal form's end gives the activation back to the form before it.
    auto* modal = new OkForm(main);
    whenShowing(modal, [&] { modal->SetModalResult(mrOk); });
    modal->ShowModal();
    app->ProcessMessages();
    EXPECT_EQ(modal->activations, 1);
    EXPECT_EQ(main->activations, 3);
    EXPECT_TRUE(main->Active());
}

TEST_F(FormsTest, ShownWhileMinimizedTheFormIsNotActivated)
{
    auto* form = new ProbeForm(app.get());
    app->Minimize();
    form->Show();
    EXPECT_TRUE(form->Showing());
    EXPECT_EQ(form->activations, 0);
    EXPECT_EQ(app->ActiveForm(), nullptr);
}

TEST_F(FormsTest, CreateFormMakesTheFirstFormTheMainFormAndShowsVisibleOnes)
{
    class VisibleForm : public ProbeForm {
    public:
        explicit VisibleForm(TComponent* owner) : ProbeForm(owner)
        {
            Visible = true;
            OnCreate = [this](TObject*) { showingInCreate = Showing(); };
        }
        bool showingInCreate = true;
    };
    VisibleForm* first = nullptr;
    ProbeForm* hidden = nullptr;
    app->CreateForm(first);
    app->CreateForm(hidden);
    EXPECT_EQ(app->MainForm(), first);
    EXPECT_FALSE(first->showingInCreate);
    EXPECT_TRUE(first->Showing());
    EXPECT_EQ(first->activations, 1);
    EXPECT_FALSE(hidden->Showing());
}

TEST_F(FormsTest, SizesAreScaledFromTheDesignResolution)
{
    auto* form = new TForm(app.get());
    const qreal dpi = std::max<qreal>(form->Widget()->screen()->logicalDotsPerInch(), 96);
    EXPECT_EQ(form->Scale(120), qRound(dpi));
    form->SetDialogFrame();
    form->SetClientSize(271, 128);
    EXPECT_EQ(form->Widget()->size(), QSize(form->Scale(271), form->Scale(128)));
    form->SetHeight(44);
    form->SetWidth(180);
    EXPECT_EQ(form->Width(), 180);
    EXPECT_EQ(form->Height(), 44);
    EXPECT_EQ(form->Widget()->minimumSize(), form->Widget()->maximumSize()) << "a dialog frame is not resizable";
}

TEST_F(FormsTest, StatusBarPanelsAlongTheBottomOfTheForm)
{
    auto* form = new TForm(app.get());
    form->SetClientSize(271, 128);
    auto* bar = new TStatusBar(form, form);
    bar->AddPanel(200);
    bar->SetPanelText(0, QStringLiteral("Logging In"));
    EXPECT_EQ(bar->PanelText(0), QStringLiteral("Logging In"));
    EXPECT_THROW(bar->PanelText(1), Exception);
    EXPECT_THROW(bar->SetPanelText(-1, QString()), Exception);

    form->SetHeight(44);
    form->SetWidth(180);
    form->Show();
    const QRect docked = bar->Widget()->geometry();
    EXPECT_EQ(docked.bottom(), form->Widget()->height() - 1);
    EXPECT_EQ(docked.width(), form->Widget()->width());
}

} // namespace
