// The main window: start-up, keeping out of sight, the status text, the
// settings it reads, "Shut down" and the close query.

#include "main_fixture.h"

#include "TrayShell.h"

#include <csignal>

using platform::NIM_ADD;
using platform::NIM_DELETE;
using platform::NIM_MODIFY;

TEST(StatusText, EveryStatusHasItsText)
{
    const std::vector<std::pair<int, const char*>> table = {
        {psIdle, ""},
        {psLoggingIn, "Logging In"},
        {psConnecting, "Connecting to server"},
        {psRetrieving, "Retrieving Message(s)"},
        {psDeleting, "Deleting Message(s)"},
        {psLoggingOut, "Logging Out"},
        {psCanceled, "Canceled"},
        {psTimedOut, "Timed Out"},
        {8, ""},
        {255, ""},
        {-1, ""},
    };
    for (const auto& [status, text] : table)
        EXPECT_EQ(StatusText(status), QString::fromUtf8(text)) << status;
}

TEST_F(MainFixture, ACheckReportsItsProgressInTheStatusBar)
{
    WriteValidSettings();
    Start();
    std::vector<QString> texts;
    TNotifyEvent shown = Vantrel->Accounts[0]->Pop3->OnStatusChange;
    Vantrel->Accounts[0]->Pop3->OnStatusChange = [&](TObject* sender) {
        shown(sender);
        texts.push_back(Vantrel->StatusBar->PanelText(0));
    };
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 0 0"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("Connecting to server"), QStringLiteral("Logging In"),
                                           QStringLiteral("Logging Out"), QString()}));
}

TEST_F(MainFixture, StartUpAddsTheTrayEntryThenItsPictureAndTip)
{
    WriteValidSettings("Check Every=7\r\n");
    Start();
    ASSERT_GE(Shell->Calls.size(), 2u);
    // The entry comes first, empty; then the picture and the tip together.
    EXPECT_EQ(Shell->Calls[0].message, NIM_ADD);
    EXPECT_EQ(Shell->Calls[0].data.hIcon, 0u);
    EXPECT_EQ(Shell->Calls[0].data.szTip, QString());
    EXPECT_EQ(Shell->Calls[1].message, NIM_MODIFY);
    EXPECT_NE(Shell->Calls[1].data.hIcon, 0u);
    EXPECT_EQ(Shell->Calls[1].data.szTip, QStringLiteral("Vantrel"));
    EXPECT_TRUE(ShowsPicture(Vantrel->NoMail));
    RunQueued();
    // The queued refresh sends the picture and tip once more (it may come
    // already while FormCreate waits for the keyring).
    ASSERT_EQ(Shell->Calls.size(), 3u);
    EXPECT_EQ(Shell->Calls[2].message, NIM_MODIFY);
    EXPECT_EQ(Shell->Calls[2].data.hIcon, Shell->Calls[1].data.hIcon);
    EXPECT_EQ(Shell->Calls[2].data.szTip, QStringLiteral("Vantrel"));

    // FormCreate read the settings into the components.
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.UserName, QStringLiteral("alice"));
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("secret"));
    EXPECT_EQ(Vantrel->Sound->FileName, SoundFile);
    EXPECT_TRUE(Vantrel->Sound->Enabled);
    EXPECT_FALSE(Vantrel->Sound->IsOpen());
    EXPECT_EQ(Vantrel->Timer1->Interval(), 7 * 60000);
    EXPECT_EQ(Application->MainForm(), Vantrel);
    EXPECT_EQ(Vantrel->Caption(), QStringLiteral("E-Mail"));
}

struct IntervalCase {
    const char* name;
    const char* value;  // nullptr: no key
    std::int64_t interval;
};

void PrintTo(const IntervalCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainInterval : public MainFixture, public testing::WithParamInterface<IntervalCase> {};

TEST_P(MainInterval, CheckEveryBecomesTheTimerInterval)
{
    const IntervalCase& c = GetParam();
    WriteSettings(c.value ? QByteArray("Check Every=") + c.value + "\r\n" : QByteArray());
    Start();
    EXPECT_EQ(Vantrel->Timer1->Interval(), c.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MainInterval,
    testing::Values(IntervalCase{"Missing", nullptr, 3600000}, IntervalCase{"One", "1", 60000},
                    IntervalCase{"Hexadecimal", "0x1E", 1800000}, IntervalCase{"Zero", "0", 0},
                    IntervalCase{"Negative", "-5", 0}, IntervalCase{"OverSixty", "120", 7200000},
                    // 35791 minutes is the last that fits the timer; more is
                    // held at its largest interval, without overflow.
                    IntervalCase{"Largest", "35791", 35791LL * 60000},
                    IntervalCase{"TooLarge", "35792", TTimer::MaxInterval},
                    IntervalCase{"Huge", "2147483647", TTimer::MaxInterval}),
    [](const testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

TEST_F(MainFixture, TheWindowShowsThenMinimizesOutOfSight)
{
    // A settings file without keys: the defaults, and no first-start dialog.
    WriteSettings("");
    Start();
    EXPECT_TRUE(Vantrel->Showing());
    // 180 x 44 is the outer size; before a window manager frames the
    // window it is the client's.
    EXPECT_EQ(Vantrel->Widget()->height(), 44);
    EXPECT_EQ(Vantrel->Widget()->width(), 180);
    int minimized = 0;
    TNotifyEvent appMinimize = Application->OnMinimize;
    Application->OnMinimize = [&](TObject* sender) {
        ++minimized;
        appMinimize(sender);
    };
    RunQueued();
    EXPECT_TRUE(Application->Minimized());
    EXPECT_FALSE(Vantrel->Showing());
    EXPECT_EQ(minimized, 1);

    // A minimize request while minimized does nothing.
    platform::PostMessage(Application->Handle(), platform::WM_SYSCOMMAND, SC_MINIMIZE, 0);
    RunQueued();
    EXPECT_EQ(minimized, 1);
}

TEST_F(MainFixture, ARestoreRequestBringsTheWindowBackAndItMinimizesAgain)
{
    WriteSettings("");
    Start();
    RunQueued();
    ASSERT_TRUE(Application->Minimized());
    int restored = 0;
    bool showingAtRestore = false;
    TNotifyEvent appRestore = Application->OnRestore;
    Application->OnRestore = [&](TObject* sender) {
        ++restored;
        showingAtRestore = Vantrel->Showing();
        appRestore(sender);
    };
    platform::PostMessage(Application->Handle(), platform::WM_SYSCOMMAND, SC_RESTORE, 0);
    RunQueued();
    EXPECT_EQ(restored, 1);
    EXPECT_TRUE(showingAtRestore);
    // Once the window was active again it asked to be minimized.
    EXPECT_TRUE(Application->Minimized());
    EXPECT_FALSE(Vantrel->Showing());
}

TEST_F(MainFixture, AMinimizeCommandToTheWindowMinimizesTheApplication)
{
    WriteSettings("");
    Start();
    RunQueued();
    platform::PostMessage(Application->Handle(), platform::WM_SYSCOMMAND, SC_RESTORE, 0);
    QCoreApplication::processEvents();
    platform::SendMessage(Vantrel->Handle(), platform::WM_SYSCOMMAND, SC_MINIMIZE, 0);
    RunQueued();
    EXPECT_TRUE(Application->Minimized());
}

TEST_F(MainFixture, AnErrorDuringCreationIsReportedAndStartUpGoesOn)
{
    WriteSettings("");
    MessageBoxAnswer box;
    // Creation that raises after the settings are read: the framework's
    // report shows it, and the window is still built, shown and started.
    struct Broken : TVantrel {
        explicit Broken(TComponent* owner) : TVantrel(owner)
        {
            TNotifyEvent create = OnCreate;
            OnCreate = [create](TObject* sender) {
                create(sender);
                throw Exception(QStringLiteral("Settings are damaged"));
            };
        }
    };
    Broken* form = nullptr;
    Application->CreateForm(form);
    Vantrel = form;
    QCoreApplication::processEvents();
    EXPECT_EQ(box.Shown, 1);
    EXPECT_EQ(box.Caption, QStringLiteral("Vantrel V.1.0 By Kestrovin"));
    EXPECT_EQ(box.Text, QStringLiteral("Settings are damaged."));
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_TRUE(form->Timer2->Enabled());
    EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(MainFixture, ShutDownRemovesTheTrayEntryBeforeTheWindowClosesAndEndsTheLoop)
{
    WriteSettings("");
    Start();
    RunQueued();
    bool removedBeforeClose = false;
    size_t callsAtClose = 0;
    TCloseQueryEvent query = Vantrel->OnCloseQuery;
    Vantrel->OnCloseQuery = [&](TObject* sender, bool& canClose) {
        removedBeforeClose = !Shell->Calls.empty() && Shell->Calls.back().message == NIM_DELETE;
        callsAtClose = Shell->Calls.size();
        query(sender, canClose);
    };
    QTimer::singleShot(0, [] { Vantrel->Close1Click(nullptr); });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(removedBeforeClose);
    EXPECT_FALSE(Vantrel->TrayIcon->Active());
    // Nothing more reaches the shell while the program ends.
    App.reset();
    EXPECT_EQ(Shell->Calls.size(), callsAtClose);
}

TEST_F(MainFixture, TheSessionsCloseQueryRemovesTheEntryAndAgrees)
{
    WriteSettings("");
    Start();
    RunQueued();
    EXPECT_TRUE(Application->QueryEndSession());
    EXPECT_EQ(Shell->Calls.back().message, NIM_DELETE);
    EXPECT_FALSE(Vantrel->TrayIcon->Active());
    EXPECT_FALSE(Application->Terminated());
}

TEST_F(MainFixture, ShutdownSignalTakesTheShutDownPath)
{
    WriteSettings("");
    Start();
    RunQueued();
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(Shell->Calls.back().message, NIM_DELETE);
}

TEST_F(MainFixture, AboutShowsAModalBoxAndFreesIt)
{
    WriteSettings("");
    Start();
    RunQueued();
    const size_t forms = TForm::Forms().size();
    size_t during = 0;
    WhenReady close([] { return QApplication::activeModalWidget() != nullptr; },
                    [&] {
                        during = TForm::Forms().size();
                        QApplication::activeModalWidget()->close();
                    });
    Vantrel->About1Click(nullptr);
    EXPECT_EQ(during, forms + 1);
    EXPECT_EQ(TForm::Forms().size(), forms);
}
