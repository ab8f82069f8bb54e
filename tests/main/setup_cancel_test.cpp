// OK in the Setup dialog while a check waits on a server that took the
// connection and never answers. A check that runs while the dialog is up
// (the periodic timer, an IDLE change, "Check mail now" from the tray menu)
// waits on top of the dialog's own loop: OK must not wait for it to end.
// Settings that name another mailbox end that account's check at once (its
// connection closed by us, nothing told to the user), other accounts'
// checks of the same round go on and are shown, and the new mailbox is
// checked on the fifth tick of the start-up countdown after OK. Settings
// that name the same mailbox leave the running check be.
//
// Timer2 is slowed down so that only the test's own ticks count.

#include "main_fixture.h"

#include "Winsock.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace {

using namespace std::chrono_literals;

struct ConfirmCase {
    const char* name;
    // Changes the dialog's first account; the other server's port is given.
    std::function<void(TSetupFrm*, std::uint16_t)> change;
    bool otherMailbox;
};

void PrintTo(const ConfirmCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupDuringACheck : public MainFixture, public testing::WithParamInterface<ConfirmCase> {};

} // namespace

TEST_P(SetupDuringACheck, OtherSettingsEndTheCheckAtOnceAndTheNewOnesAreCheckedOnTheFifthTick)
{
    const ConfirmCase& c = GetParam();
    // Alice's server never answers; Bob's account, on a server of its own,
    // is checked in the same round and answers a moment after OK.
    ScriptedPop3Server bobServer;
    ScriptedPop3Server otherServer;
    WriteValidSettings(QByteArray("Play Sound=1\r\n[Account 2]\r\nPOP3 Server=127.0.0.1\r\nUser Name=bob\r\n"
                                  "Password=other\r\nPort=" +
                                  QByteArray::number(bobServer.Port()) + "\r\n")
                           .constData());
    Start();
    RunQueued();
    ASSERT_EQ(Vantrel->Accounts.size(), 2u);
    Vantrel->Timer2->SetInterval(3600 * 1000);
    Vantrel->Timer2->SetEnabled(false);
    TAccount* alice = Vantrel->Accounts[0];
    TAccount* bob = Vantrel->Accounts[1];
    // Only long enough to end the test on a program that waits for it.
    alice->Pop3->TimeOut = 5;
    Server.Queue(Pop3Script().Silence());
    bobServer.Queue(Pop3Script()
                        .SendAfter(200ms, "+OK\r\n")
                        .Expect("USER bob")
                        .Send("+OK\r\n")
                        .Expect("PASS other")
                        .Send("+OK\r\n")
                        .Expect("STAT")
                        .Send("+OK 3 3\r\n")
                        .MayExpect("UIDL", Pop3Script::UidlReply(3))
                        .MayTop(3)
                        .Expect("QUIT")
                        .Send("+OK\r\n")
                        .Close());
    otherServer.Queue(Pop3Script::Check("alice", "secret", "+OK 2 1"));

    // The check starts while the dialog is up, as the periodic one does.
    bool roundEnded = false;
    WhenReady checkUnderDialog([] { return ShownSetup() != nullptr; },
                               [&] {
                                   Vantrel->Timer1Timer(nullptr);
                                   roundEnded = true;
                               });
    bool confirmed = false;
    WhenReady confirm(
        [&] {
            return ShownSetup() && Server.Accepted() == 1 && bobServer.Accepted() == 1
                   && alice->Pop3->Status() == psLoggingIn;
        },
        [&] {
            c.change(ShownSetup(), otherServer.Port());
            ShownSetup()->BitBtn1->click();
            confirmed = true;
        });
    // What alice's account holds when its check has ended: the settings of
    // the OK are in use by then, when it was OK that ended it.
    bool aliceEnded = false;
    std::uint16_t portWhenEnded = 0;
    WhenReady aliceEnd([&] { return confirmed && !alice->Checking(); },
                       [&] {
                           aliceEnded = true;
                           portWhenEnded = alice->Settings.Port;
                       });
    if (!c.otherMailbox) {
        // The same mailbox: the check goes on after OK, until the program
        // ends it here.
        WhenReady end([&] { return confirmed && bob->HasCount; },
                      [&] {
                          EXPECT_TRUE(alice->Checking()) << "the running check was cancelled";
                          EXPECT_EQ(alice->Pop3->Status(), psLoggingIn);
                          alice->Cancel();
                      });
        Vantrel->Configure1Click(nullptr);
        EXPECT_TRUE(roundEnded);
        EXPECT_TRUE(confirmed);
        EXPECT_TRUE(Server.WaitClientClosed());
        return;
    }
    Vantrel->Configure1Click(nullptr);
    ASSERT_TRUE(confirmed);
    EXPECT_TRUE(roundEnded);
    ASSERT_TRUE(aliceEnded);
    EXPECT_EQ(portWhenEnded, otherServer.Port()) << "the old check ended before OK was applied";
    EXPECT_FALSE(Vantrel->Checking());
    // Closed by us, not by the server, and without a word to the user: no
    // failure in the tooltip, no sound but Bob's.
    EXPECT_TRUE(Server.WaitClientClosed());
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    EXPECT_TRUE(alice->Detail.isEmpty()) << alice->Detail.toStdString();
    EXPECT_FALSE(alice->LastFailed);
    // Bob's check of the same round went on, and its result is on show.
    EXPECT_TRUE(bob->HasCount);
    EXPECT_EQ(bob->MessageCount, 3);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 1);
    EXPECT_TRUE(bobServer.WaitDone());

    // The new mailbox: on the fifth tick after OK, not before.
    ASSERT_TRUE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(StartupTicks, 0);
    bobServer.Queue(Pop3Script::Check("bob", "other", "+OK 3 3"));
    for (int tick = 1; tick <= 4; ++tick) {
        Vantrel->Timer2->Tick();
        EXPECT_EQ(otherServer.Accepted(), 0) << "tick " << tick;
    }
    Vantrel->Timer2->Tick();
    EXPECT_EQ(otherServer.Accepted(), 1);
    EXPECT_TRUE(otherServer.WaitDone());
    EXPECT_TRUE(otherServer.Errors().empty());
    EXPECT_EQ(alice->MessageCount, 2);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 5 message(s) waiting."));
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(Server.Accepted(), 1) << "the old server was asked again";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupDuringACheck,
    testing::Values(ConfirmCase{"OtherPort",
                                [](TSetupFrm* d, std::uint16_t port) { d->Edit5->setText(QString::number(port)); },
                                true},
                    ConfirmCase{"SoundOnly",
                                [](TSetupFrm* d, std::uint16_t) { d->CheckBox1->setChecked(false); }, false}),
    [](const testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });
