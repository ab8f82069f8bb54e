// The check run: its three triggers, what a completed check shows, what a
// failed one leaves, the missing-settings message, and triggers that come
// while a check runs.

#include "main_fixture.h"

#include "Winsock.h"

using namespace std::chrono_literals;

namespace {

Pop3Script CheckWith(const std::string& statReply)
{
    return Pop3Script::Check("alice", "secret", statReply);
}

} // namespace

struct CountCase {
    const char* name;
    const char* stat;
    bool haveMail;
    const char* tip;
    const char* status;
    int plays;
};

void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRunCount : public MainFixture, public testing::WithParamInterface<CountCase> {};

TEST_P(CheckRunCount, ShowsTheResult)
{
    const CountCase& c = GetParam();
    WriteValidSettings();
    Start();
    Server.Queue(CheckWith(c.stat));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(ShowsPicture(c.haveMail ? Vantrel->HaveMail : Vantrel->NoMail), true);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QString::fromUtf8(c.tip));
    EXPECT_EQ(Vantrel->StatusBar->PanelText(0), QString::fromUtf8(c.status));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), c.plays);
    // The shell was told at once.
    ASSERT_FALSE(Shell->Calls.empty());
    EXPECT_EQ(Shell->Calls.back().data.szTip, QString::fromUtf8(c.tip));
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckRunCount,
    testing::Values(CountCase{"None", "+OK 0 0", false, "You have 0 message(s) waiting.", "No New Messages", 0},
                    // After a completed QUIT the idle status has emptied the panel.
                    CountCase{"One", "+OK 1 300", true, "You have 1 message(s) waiting.", "", 1},
                    CountCase{"Twelve", "+OK 12 9000", true, "You have 12 message(s) waiting.", "", 1},
                    CountCase{"Negative", "+OK -3 0", false, "You have -3 message(s) waiting.", "No New Messages",
                              0}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST_F(MainFixture, EveryCheckThatFindsMailPlaysAgain)
{
    WriteValidSettings();
    Start();
    Server.Queue(CheckWith("+OK 12 1"));
    Server.Queue(CheckWith("+OK 12 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    Vantrel->Timer1Timer(nullptr);
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 2);
}

TEST_F(MainFixture, ASoundThatCannotBePlayedIsDroppedQuietly)
{
    WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=secret\r\nFile Name=/nonexistent/chime.wav\r\n");
    Start();
    Server.Queue(CheckWith("+OK 2 1"));
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 0);
    EXPECT_EQ(none.Shown, 0);
}

TEST_F(MainFixture, NoSoundWhenItIsSwitchedOff)
{
    WriteValidSettings("Play Sound=0\r\n");
    Start();
    Server.Queue(CheckWith("+OK 2 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 0);
}

TEST_F(MainFixture, ARefusedPasswordLeavesTheResultAndReleasesTheConnection)
{
    WriteValidSettings();
    Start();
    Server.Queue(CheckWith("+OK 4 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));

    Server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret")
                     .Send("-ERR [AUTH] Authentication failed.\r\n"));
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));
    EXPECT_EQ(Vantrel->StatusBar->PanelText(0), QStringLiteral("Logging In"));
    EXPECT_EQ(none.Shown, 0);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

TEST_F(MainFixture, AFailedCheckLeavesNoSocketOpen)
{
    WriteValidSettings();
    Start();
    // The server goes quiet after the greeting: the check fails by the
    // countdown, with the connection still open underneath.
    Vantrel->POP31->TimeOut = 1;
    Server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Silence());
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("Vantrel"));
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    EXPECT_TRUE(Server.WaitClientClosed());
}

struct MissingCase {
    const char* name;
    const char* settings;
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRunMissing : public MainFixture, public testing::WithParamInterface<MissingCase> {};

TEST_P(CheckRunMissing, ShowsTheMessageAndConnectsNothing)
{
    WriteSettings(GetParam().settings);
    Start();
    MessageBoxAnswer box;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(box.Shown, 1);
    EXPECT_EQ(box.Caption, QStringLiteral("Error"));
    // The box shows the message's CR LF as a line break.
    EXPECT_EQ(box.Text, QStringLiteral("You might want to enter the information\nin the Setup dialog box..."));
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_EQ(box.Buttons, 1);
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("Vantrel"));
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRunMissing,
                         testing::Values(MissingCase{"NoSettingsAtAll", ""},
                                         MissingCase{"NoServer", "User Name=alice\r\nPassword=secret\r\n"},
                                         MissingCase{"NoUserName", "POP3 Server=127.0.0.1\r\nPassword=secret\r\n"},
                                         MissingCase{"NoPassword", "POP3 Server=127.0.0.1\r\nUser Name=alice\r\n"}),
                         [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST_F(MainFixture, BlanksCountAsSettings)
{
    WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=\" \"\r\n");
    Start();
    Server.Queue(Pop3Script::Check("alice", " ", "+OK 0 0"));
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(none.Shown, 0);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 0 message(s) waiting."));
}

// Timer2 runs the start-up check on its fifth tick and is switched off on
// every way out of it.
struct StartupCase {
    const char* name;
    bool settings;
    std::function<Pop3Script()> script;
    const char* tip;
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRunStartup : public MainFixture, public testing::WithParamInterface<StartupCase> {};

TEST_P(CheckRunStartup, FifthTickChecksThenSwitchesOff)
{
    const StartupCase& c = GetParam();
    if (c.settings)
        WriteValidSettings();
    Start();
    Vantrel->POP31->TimeOut = 1;
    if (c.script)
        Server.Queue(c.script());
    ASSERT_TRUE(Vantrel->Timer2->Enabled());
    MessageBoxAnswer box;
    for (int tick = 1; tick <= 4; ++tick) {
        Vantrel->Timer2->Tick();
        EXPECT_EQ(StartupTicks, tick);
        EXPECT_EQ(Server.Accepted(), 0);
        EXPECT_TRUE(Vantrel->Timer2->Enabled());
    }
    Vantrel->Timer2->Tick();
    EXPECT_EQ(Server.Accepted(), c.settings ? 1 : 0);
    EXPECT_EQ(box.Shown, c.settings ? 0 : 1);
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QString::fromUtf8(c.tip));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckRunStartup,
    testing::Values(StartupCase{"Completed", true, [] { return CheckWith("+OK 3 1"); },
                                "You have 3 message(s) waiting."},
                    StartupCase{"Failed", true, [] { return Pop3Script().Send("-ERR go away\r\n"); }, "Vantrel"},
                    StartupCase{"MissingSettings", false, nullptr, "Vantrel"}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST_F(MainFixture, TimersStartWhenCreationHasEnded)
{
    WriteValidSettings("Check Every=10\r\n");
    Start();
    EXPECT_TRUE(Vantrel->Timer1->Enabled());
    EXPECT_TRUE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(Vantrel->Timer1->Interval(), 600000);
    EXPECT_EQ(Vantrel->Timer2->Interval(), 1000);
    EXPECT_EQ(StartupTicks, 0);
}

TEST_F(MainFixture, ATriggerDuringACheckIsDropped)
{
    WriteValidSettings();
    Start();
    Server.Queue(Pop3Script()
                     .SendAfter(100ms, "+OK\r\n")
                     .Expect("USER alice")
                     .Send("+OK\r\n")
                     .Expect("PASS secret")
                     .Send("+OK\r\n")
                     .Expect("STAT")
                     .Send("+OK 5 5\r\n")
                     .Expect("QUIT")
                     .Send("+OK\r\n")
                     .Close());
    bool triggered = false;
    WhenReady again([&] { return Vantrel->POP31->Status() == psLoggingIn; },
                    [&] {
                        triggered = true;
                        Vantrel->Checkmailnow1Click(nullptr);
                        Vantrel->Timer1Timer(nullptr);
                        for (int i = 0; i < 5; ++i)
                            Vantrel->Timer2->Tick();
                    });
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(triggered);
    EXPECT_EQ(Server.Accepted(), 1);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 5 message(s) waiting."));
    // The start-up check's fifth tick came during the running check and was
    // answered by it.
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(MainFixture, ATriggerDuringTheMissingSettingsMessageIsDropped)
{
    Start();
    int nested = 0;
    WhenReady again([] { return ActiveMessageBox() != nullptr; },
                    [&] {
                        Vantrel->Timer1Timer(nullptr);
                        nested = ActiveMessageBox() ? 1 : 0;
                        ActiveMessageBox()->defaultButton()->click();
                    });
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(nested, 1);
    EXPECT_FALSE(Vantrel->Checking());
}
