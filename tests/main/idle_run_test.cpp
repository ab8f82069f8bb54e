// The check run with IDLE, against an IMAP server on loopback that answers
// whichever connection comes: a server that drops every IDLE at once is met
// with growing delays and no sound after the first check; IDLE goes where
// the check got through; a wake makes one check; a called-off logout
// brings the tray entry back.

#include "main_fixture.h"

#include "LoopbackImapServer.h"
#include "RunUntil.h"

#include <chrono>

using namespace std::chrono_literals;

class IdleRun : public MainFixture {
protected:
    void StartImap(const QByteArray& server = "127.0.0.1")
    {
        WriteSettings("POP3 Server=" + server + "\r\nUser Name=alice\r\nPassword=secret\r\nProtocol=IMAP\r\n" +
                      "Port=" + QByteArray::number(Imap.Port()) + "\r\nPlay Sound=1\r\nFile Name=" +
                      SoundFile.toUtf8() + "\r\n");
        Start();
        RunQueued();
        Vantrel->Timer2->SetEnabled(false);
    }

    LoopbackImapServer Imap;
};

// The server answers IDLE, then says BYE and closes, on every connection.
// Each drop doubles the delay before the next login, and the checks that
// the connection's returns cause find nothing new and play nothing.
TEST_F(IdleRun, AServerThatDropsEveryIdleIsMetWithGrowingDelaysAndOneSound)
{
    Imap.WhenIdling = LoopbackImapServer::Idling::ByeAndClose;
    StartImap();
    Vantrel->Accounts[0]->Idle->RetryDelay = 50;
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 1);
    ASSERT_TRUE(RunUntil([this] { return Imap.IdleLogins() >= 6 && Imap.CheckLogins() >= 3; }, 30s))
        << Imap.IdleLogins() << " IDLE logins, " << Imap.CheckLogins() << " check logins";
    // Six drops: 50, 100, 200, 400, 800 and 1600 ms waited, 3200 next.
    EXPECT_GE(Vantrel->Accounts[0]->Idle->NextRetryDelay(), 50 << 6);
    // At most one check for each return of the connection, and the first.
    EXPECT_LE(Imap.CheckLogins(), Imap.IdleLogins() + 1);
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 1);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
}

// The name's first address refuses (nothing listens on ::1 there); the
// check gets through on the second, and so does IDLE.
TEST_F(IdleRun, IdleGoesWhereTheCheckGotThrough)
{
    Resolver->SetHost(QStringLiteral("dual.test"), {QStringLiteral("::1"), QStringLiteral("127.0.0.1")});
    StartImap("dual.test");
    Vantrel->Accounts[0]->Idle->RetryDelay = 60 * 60 * 1000;
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
    EXPECT_TRUE(RunUntil([this] { return Imap.Idlers() == 1; }, 10s));
    EXPECT_EQ(Vantrel->Accounts[0]->Idle->State(), TImapIdle::isIdle);
}

// A wake opens IDLE again at once and checks once, WakeTimer's delay later;
// the connection's return is no change of its own.
TEST_F(IdleRun, AWakeMakesOneCheck)
{
    StartImap();
    Vantrel->WakeTimer->SetInterval(20);
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(RunUntil([this] { return Imap.Idlers() == 1; }, 10s));
    Vantrel->WakeWatcherWake(nullptr);
    ASSERT_TRUE(RunUntil([this] { return Imap.IdleLogins() == 2 && Imap.Idlers() == 1 && Imap.CheckLogins() == 2; },
                         10s));
    EXPECT_FALSE(Vantrel->ChangeTimer->Enabled()) << "the connection's return counts as a change";
    EXPECT_EQ(Imap.CheckLogins(), 2);
}

// The desktop session's end asks the close query alone; when the end does
// not come (the logout was called off), the tray entry and IDLE come back.
TEST_F(IdleRun, ACalledOffLogoutBringsTheEntryAndIdleBack)
{
    StartImap();
    Vantrel->WakeTimer->SetInterval(20);
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(RunUntil([this] { return Imap.Idlers() == 1; }, 10s));
    EXPECT_TRUE(Application->QueryEndSession());
    EXPECT_FALSE(Vantrel->TrayIcon->Active());
    EXPECT_EQ(Vantrel->Accounts[0]->Idle->State(), TImapIdle::isOff);
    ASSERT_TRUE(Vantrel->EndSessionTimer->Enabled());
    Vantrel->EndSessionTimer->Tick();
    EXPECT_TRUE(Vantrel->TrayIcon->Active());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(RunUntil([this] { return Imap.CheckLogins() == 2 && Imap.Idlers() == 1; }, 10s));
}
