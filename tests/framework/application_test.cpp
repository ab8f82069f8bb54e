#include "FrameworkTest.h"

#include "Windows.h"

#include <QEventLoop>

#include <csignal>
#include <string>
#include <vector>

namespace {

using ApplicationTest = FrameworkTest;

struct Counts {
    int minimize = 0;
    int restore = 0;
};

void countEvents(TApplication* app, Counts& counts)
{
    app->OnMinimize = [&counts](TObject*) { ++counts.minimize; };
    app->OnRestore = [&counts](TObject*) { ++counts.restore; };
}

TForm* shownForm(TApplication* app)
{
    auto* form = new TForm(app);
    form->Show();
    return form;
}

TEST_F(ApplicationTest, MinimizeAndRestoreFireOncePerChange)
{
    Counts counts;
    countEvents(app.get(), counts);

    app->Restore();
    EXPECT_EQ(counts.restore, 0) << "restore when not minimized";
    app->Minimize();
    app->Minimize();
    EXPECT_EQ(counts.minimize, 1);
    EXPECT_TRUE(app->Minimized());
    app->Restore();
    app->Restore();
    EXPECT_EQ(counts.restore, 1);
    EXPECT_FALSE(app->Minimized());
}

TEST_F(ApplicationTest, MinimizeHidesTheFormsOnScreenAndRestoreBringsThemBack)
{
    TForm* a = shownForm(app.get());
    TForm* b = shownForm(app.get());
    auto* hidden = new TForm(app.get());
    bool showingInOnMinimize = true;
    app->OnMinimize = [&](TObject*) { showingInOnMinimize = a->Showing() || b->Showing(); };

    app->Minimize();
    EXPECT_FALSE(showingInOnMinimize);
    EXPECT_FALSE(a->Showing());
    EXPECT_FALSE(b->Showing());
    EXPECT_TRUE(a->Visible) << "minimizing is not hiding by the program";

    app->Restore();
    EXPECT_TRUE(a->Showing());
    EXPECT_TRUE(b->Showing());
    EXPECT_FALSE(hidden->Showing());
}

// A minimize that comes while a form is shown modally (the main window's
// request to go to the tray, late on a loaded machine) leaves that form on
// the screen: its loop would wait for a user who cannot reach it.
TEST_F(ApplicationTest, MinimizeLeavesAModalFormOnTheScreen)
{
    TForm* other = shownForm(app.get());
    auto* dialog = new TForm(app.get());
    bool showingAfterMinimize = false;
    QTimer::singleShot(0, [&] {
        app->Minimize();
        showingAfterMinimize = dialog->Showing();
        dialog->SetModalResult(mrOk);
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_TRUE(showingAfterMinimize);
    EXPECT_FALSE(other->Showing()) << "the other forms go as before";
}

TEST_F(ApplicationTest, FormHiddenWhileMinimizedStaysHiddenOnRestore)
{
    TForm* a = shownForm(app.get());
    app->Minimize();
    a->Hide();
    app->Restore();
    EXPECT_FALSE(a->Showing());
}

struct SysCommandCase {
    const char* name;
    platform::WPARAM minimize;
    platform::WPARAM restore;
};

class SysCommands : public FrameworkTest, public testing::WithParamInterface<SysCommandCase> {};

// The commands go through the loop as posted messages, like the main form's
// own minimize request; the low four bits of the command are the system's.
TEST_P(SysCommands, PostedToTheApplicationWindow)
{
    TForm* form = shownForm(app.get());
    Counts counts;
    std::vector<bool> iconic;
    app->OnMinimize = [&](TObject*) {
        ++counts.minimize;
        iconic.push_back(platform::IsIconic(app->Handle()));
        platform::PostMessage(app->Handle(), platform::WM_SYSCOMMAND, GetParam().restore, 0);
    };
    app->OnRestore = [&](TObject*) {
        ++counts.restore;
        iconic.push_back(platform::IsIconic(app->Handle()));
        app->Terminate();
    };
    platform::PostMessage(app->Handle(), platform::WM_SYSCOMMAND, GetParam().minimize, 0);
    app->Run();

    EXPECT_EQ(counts.minimize, 1);
    EXPECT_EQ(counts.restore, 1);
    EXPECT_EQ(iconic, (std::vector<bool>{true, false}));
    EXPECT_TRUE(form->Showing());
}

INSTANTIATE_TEST_SUITE_P(Commands, SysCommands,
                         testing::Values(SysCommandCase{"Plain", SC_MINIMIZE, SC_RESTORE},
                                         SysCommandCase{"LowBitsSet", SC_MINIMIZE | 0x2, SC_RESTORE | 0x9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationTest, SysCommandsToTheMainFormMinimizeAndRestoreTheApplication)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    main->Show();
    Counts counts;
    countEvents(app.get(), counts);
    platform::SendMessage(main->Handle(), platform::WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(app->Minimized());
    EXPECT_FALSE(main->Showing());
    platform::SendMessage(main->Handle(), platform::WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(app->Minimized());
    EXPECT_TRUE(main->Showing());
    EXPECT_EQ(counts.minimize, 1);
    EXPECT_EQ(counts.restore, 1);
}

TEST_F(ApplicationTest, RestoreGivesTheActiveFormItsActivationBack)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    int activations = 0;
    main->OnActivate = [&](TObject*) { ++activations; };
    main->Show();
    EXPECT_EQ(activations, 1);
    app->Minimize();
    EXPECT_FALSE(main->Active());
    // Focus asked for while minimized waits for the restore.
    main->SetFocus();
    EXPECT_EQ(activations, 1);
    app->Restore();
    EXPECT_EQ(activations, 2);
    EXPECT_TRUE(main->Active());
}

TEST_F(ApplicationTest, OnMessageSeesPostedMessagesBeforeDispatchAndHandledStopsIt)
{
    std::vector<std::string> order;
    platform::HWND wnd = platform::AllocateHWnd([&](platform::TMessage& m) {
        order.push_back("dispatch " + std::to_string(m.Msg - platform::WM_USER));
        if (m.Msg == platform::WM_USER + 3)
            app->Terminate();
    });
    app->OnMessage = [&](platform::TMsg& msg, bool& handled) {
        if (msg.hwnd != wnd)
            return;
        EXPECT_FALSE(handled);
        order.push_back("hook " + std::to_string(msg.message - platform::WM_USER) + " " +
                        std::to_string(msg.wParam) + " " + std::to_string(msg.lParam));
        handled = msg.message == platform::WM_USER + 2;
    };
    platform::PostMessage(wnd, platform::WM_USER + 1, 10, -1);
    platform::PostMessage(wnd, platform::WM_USER + 2, 20, 2);
    platform::PostMessage(wnd, platform::WM_USER + 3, 30, 3);
    app->Run();

    EXPECT_EQ(order, (std::vector<std::string>{"hook 1 10 -1", "dispatch 1", "hook 2 20 2", "hook 3 30 3",
                                               "dispatch 3"}));
    platform::DeallocateHWnd(wnd);
}

TEST_F(ApplicationTest, TerminateEndsRunWhenTheQuitMessageIsDispatched)
{
    app->Terminate();
    EXPECT_FALSE(app->Terminated()) << "Terminate only posts the request";
    app->Run();
    EXPECT_TRUE(app->Terminated());
}

// A wait nested inside a handler (a POP3 client waiting for its server)
// goes on to its own end when the quit message is dispatched inside it; Run
// returns once control is back.
TEST_F(ApplicationTest, TerminateInsideANestedWaitEndsRunAfterTheWait)
{
    std::vector<std::string> order;
    QEventLoop nested;
    platform::HWND wnd = platform::AllocateHWnd([&](platform::TMessage& m) {
        if (m.Msg == platform::WM_USER + 1) {
            app->Terminate();
            platform::PostMessage(wnd, platform::WM_USER + 2, 0, 0);
            const int code = nested.exec();
            order.push_back("nested ended " + std::to_string(code) +
                            (app->Terminated() ? " terminated" : " running"));
        } else if (m.Msg == platform::WM_USER + 2) {
            order.push_back(app->Terminated() ? "quit seen in nested wait" : "quit not yet seen");
            nested.exit(7);
        }
    });
    platform::PostMessage(wnd, platform::WM_USER + 1, 0, 0);
    app->Run();
    order.push_back("run returned");

    EXPECT_EQ(order, (std::vector<std::string>{"quit seen in nested wait", "nested ended 7 terminated",
                                               "run returned"}));
    platform::DeallocateHWnd(wnd);
}

TEST_F(ApplicationTest, ProcessMessagesDispatchesWhatWaits)
{
    int dispatched = 0;
    platform::HWND wnd = platform::AllocateHWnd([&](platform::TMessage&) { ++dispatched; });
    platform::PostMessage(wnd, platform::WM_USER + 1, 0, 0);
    platform::PostMessage(wnd, platform::WM_USER + 1, 0, 0);
    app->ProcessMessages();
    EXPECT_EQ(dispatched, 2);
    platform::DeallocateHWnd(wnd);
}

struct SignalCase {
    const char* name;
    int signal;
};

class ShutdownSignals : public FrameworkTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(ShutdownSignals, TakeTheShutdownRoad)
{
    int requests = 0;
    app->OnShutdownRequest = [&](TObject* sender) {
        EXPECT_EQ(sender, app.get());
        ++requests;
        app->Terminate();
    };
    ASSERT_EQ(std::raise(GetParam().signal), 0);
    // Still here: the default action (ending the process) was not taken.
    EXPECT_EQ(requests, 0) << "never from the signal handler itself";
    app->Run();
    EXPECT_EQ(requests, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignals,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationTest, ShutdownSignalWithoutAHandlerTerminates)
{
    ASSERT_EQ(std::raise(SIGTERM), 0);
    app->Run();
    EXPECT_TRUE(app->Terminated());
}

TEST_F(ApplicationTest, SessionEndAsksTheMainFormsCloseQueryAlone)
{
    TForm* main = nullptr;
    app->CreateForm(main);
    main->Show();
    bool answer = true;
    int queries = 0, closes = 0;
    main->OnCloseQuery = [&](TObject*, bool& canClose) {
        ++queries;
        canClose = answer;
    };
    main->OnClose = [&](TObject*, TCloseAction&) { ++closes; };

    EXPECT_TRUE(app->QueryEndSession());
    answer = false;
    EXPECT_FALSE(app->QueryEndSession());
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(main->Showing());
    app->ProcessMessages();
    EXPECT_FALSE(app->Terminated());
}

TEST_F(ApplicationTest, WindowServicesHaveNothingToLockOrFind)
{
    EXPECT_EQ(platform::FindWindowA("Shell_TrayWnd", nullptr), 0u);
    EXPECT_TRUE(platform::LockWindowUpdate(0));
    EXPECT_FALSE(platform::ShowWindow(app->Handle(), platform::SW_HIDE));
    EXPECT_FALSE(platform::IsIconic(app->Handle()));
    auto* form = new TForm(app.get());
    EXPECT_FALSE(platform::ShowWindow(form->Handle(), platform::SW_SHOW));
    EXPECT_TRUE(form->Showing());
    EXPECT_TRUE(platform::ShowWindow(form->Handle(), platform::SW_HIDE));
    EXPECT_FALSE(form->Showing());
}

} // namespace
