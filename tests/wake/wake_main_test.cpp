// The main window's check after a wake: logind's resume signal, sent on the
// private system bus by the test, arms WakeTimer, whose tick runs one check
// through the same path as the other triggers; a wake while a check or its
// missing-settings message is under way is answered by that check when it
// completes, and by one more check after the delay when it fails. Without a
// system bus nothing is armed.

#include "../main/main_fixture.h"

#include "system_services_stand_in.h"

namespace {

// Counts the wakes the main window has been told of.
class WakeCount {
public:
    WakeCount()
    {
        TNotifyEvent shown = Vantrel->WakeWatcher->OnWake;
        Vantrel->WakeWatcher->OnWake = [this, shown](TObject* sender) {
            ++Count;
            shown(sender);
        };
    }
    int Count = 0;
};

} // namespace

using WakeMain = MainFixture;

TEST_F(WakeMain, WithoutASystemBusNothingIsArmed)
{
    if (PrivateBus())
        GTEST_SKIP() << "this case is for the run without a system bus";
    WriteValidSettings();
    Start();
    EXPECT_FALSE(Vantrel->WakeWatcher->WatchesResume());
    EXPECT_FALSE(Vantrel->WakeTimer->Enabled());
    // The other triggers are as they were.
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
}

TEST_F(WakeMain, AResumeRunsOneCheckAfterTheDelay)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    ServiceStandIn logind(QStringLiteral("logind"), ServiceStandIn::Owns::Logind);
    WriteValidSettings();
    Start();
    ASSERT_TRUE(Vantrel->WakeWatcher->WatchesResume());
    WakeCount wakes;
    ASSERT_FALSE(Vantrel->WakeTimer->Enabled());
    EXPECT_EQ(Vantrel->WakeTimer->Interval(), 5000);

    // Going to sleep arms nothing; two resumes in a row arm the one delay.
    logind.PrepareForSleep(true);
    logind.PrepareForSleep(false);
    logind.PrepareForSleep(false);
    RunUntil([&] { return wakes.Count == 2; });
    EXPECT_TRUE(Vantrel->WakeTimer->Enabled());
    EXPECT_EQ(Server.Accepted(), 0) << "no check before the delay has passed";

    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 3 1"));
    Vantrel->WakeTimer->Tick();
    EXPECT_FALSE(Vantrel->WakeTimer->Enabled());
    EXPECT_EQ(Server.Accepted(), 1);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(WakeMain, AResumeWithoutSettingsShowsTheMissingSettingsMessage)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    ServiceStandIn logind(QStringLiteral("logind"), ServiceStandIn::Owns::Logind);
    // A settings file without keys: the defaults, and no first-start dialog.
    WriteSettings("");
    Start();
    WakeCount wakes;
    logind.PrepareForSleep(false);
    RunUntil([&] { return wakes.Count == 1; });
    ASSERT_TRUE(Vantrel->WakeTimer->Enabled());
    MessageBoxAnswer box;
    Vantrel->WakeTimer->Tick();
    EXPECT_EQ(box.Shown, 1);
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_FALSE(Vantrel->WakeTimer->Enabled());
}

// The wake is sent, and waited for, from inside the running check (or its
// message): the check cannot end before the wake has been handled.
struct DuringCase {
    const char* name;
    bool settings; // false: the missing-settings message is what runs
    bool fails;    // the server turns the user name down
};

void PrintTo(const DuringCase& c, std::ostream* os)
{
    *os << c.name;
}

class WakeMainDuring : public MainFixture, public testing::WithParamInterface<DuringCase> {};

TEST_P(WakeMainDuring, AResumeThatComesMeanwhileIsAnsweredByTheCheckOrOneMore)
{
    if (!PrivateBus())
        GTEST_SKIP() << "needs the private system bus of with-system-bus.sh";
    const DuringCase& c = GetParam();
    ServiceStandIn logind(QStringLiteral("logind"), ServiceStandIn::Owns::Logind);
    if (c.settings)
        WriteValidSettings();
    else
        WriteSettings(""); // no keys: the defaults, and no first-start dialog
    Start();
    WakeCount wakes;
    if (c.settings && c.fails)
        Server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("-ERR no such user\r\n"));
    else if (c.settings)
        Server.Queue(Pop3Script::Check("alice", "secret", "+OK 5 5"));
    bool armedMeanwhile = true;
    WhenReady meanwhile(
        [&] { return c.settings ? Vantrel->Accounts[0]->Pop3->Status() == psLoggingIn : ActiveMessageBox() != nullptr; },
        [&] {
            logind.PrepareForSleep(false);
            RunUntil([&] { return wakes.Count == 1; });
            armedMeanwhile = Vantrel->WakeTimer->Enabled();
            if (!c.settings)
                ActiveMessageBox()->defaultButton()->click();
        });
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(wakes.Count, 1);
    EXPECT_FALSE(armedMeanwhile);
    EXPECT_FALSE(Vantrel->Checking());
    EXPECT_EQ(Server.Accepted(), c.settings ? 1 : 0);
    // Armed as the failed check ended: one more check after the delay.
    EXPECT_EQ(Vantrel->WakeTimer->Enabled(), c.fails);
    if (!c.fails)
        return;
    EXPECT_EQ(Vantrel->WakeTimer->Interval(), 5000);
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 7 1"));
    Vantrel->WakeTimer->Tick();
    EXPECT_EQ(Server.Accepted(), 2);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 7 message(s) waiting."));
    EXPECT_FALSE(Vantrel->WakeTimer->Enabled()) << "one more check, not a loop of them";
}

INSTANTIATE_TEST_SUITE_P(Table, WakeMainDuring,
                         testing::Values(DuringCase{"ACheck", true, false}, DuringCase{"AFailingCheck", true, true},
                                         DuringCase{"TheMissingSettingsMessage", false, false}),
                         [](const testing::TestParamInfo<DuringCase>& info) { return std::string(info.param.name); });
