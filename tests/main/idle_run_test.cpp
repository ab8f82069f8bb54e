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
    // With accounts > 1, the further ones are more users of the same server.
    void StartImap(const QByteArray& server = "127.0.0.1", int accounts = 1)
    {
        const QByteArray keys = "POP3 Server=" + server + "\r\nPassword=secret\r\nProtocol=IMAP\r\nPort=" +
                                QByteArray::number(Imap.Port()) + "\r\n";
        QByteArray text = keys + "User Name=alice\r\nPlay Sound=1\r\nFile Name=" + SoundFile.toUtf8() + "\r\n";
        for (int i = 2; i <= accounts; ++i)
            text += "\r\n[Account " + QByteArray::number(i) + "]\r\nEnabled=1\r\nUser Name=user" +
                    QByteArray::number(i) + "\r\n" + keys;
        WriteSettings(text);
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

// One delivery as a server tells it: several EXISTS and EXPUNGE lines at
// once, to one account, and to two accounts at the same time. The changes
// are gathered into one check round: each account is checked once, and the
// round's one new message plays one sound.
TEST_F(IdleRun, ChangesThatComeTogetherMakeOneCheck)
{
    for (int accounts : {1, 2}) {
        SCOPED_TRACE(accounts);
        Imap.Messages = 9;
        Imap.Unseen = {4, 5, 6};
        StartImap("127.0.0.1", accounts);
        ASSERT_EQ(static_cast<int>(Vantrel->Accounts.size()), accounts);
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_TRUE(RunUntil([&] { return !Vantrel->Checking() && Imap.Idlers() == accounts; }, 10s));
        for (TAccount* account : Vantrel->Accounts)
            ASSERT_FALSE(account->LastFailed) << account->Detail.toStdString();
        // The ticks of the gathering timer, counted as they come.
        int ticks = 0;
        const TNotifyEvent onTimer = Vantrel->ChangeTimer->OnTimer;
        Vantrel->ChangeTimer->OnTimer = [&](TObject* Sender) {
            ++ticks;
            onTimer(Sender);
        };
        const int checks = Imap.CheckLogins();
        const int sounds = Vantrel->Sound->PlayCount();

        // A message of its own in each pass: what the first saw stays.
        const std::uint32_t uid = 20 + static_cast<std::uint32_t>(accounts);
        Imap.Messages = 10;
        Imap.Unseen = {4, 5, 6, uid};
        Imap.TellIdlers("* 10 EXISTS\r\n* 1 RECENT\r\n* 3 EXPUNGE\r\n* 9 EXISTS\r\n* 10 EXISTS\r\n");
        ASSERT_TRUE(RunUntil([&] { return Imap.CheckLogins() == checks + accounts && !Vantrel->Checking() &&
                                          !Vantrel->ChangeTimer->Enabled(); },
                             10s))
            << Imap.CheckLogins() - checks << " checks";
        // What is left for the loop (the IDLE connections' return) brings
        // no further check.
        ASSERT_TRUE(RunUntil([&] { return Imap.Idlers() == accounts; }, 10s));
        RunQueued();
        EXPECT_EQ(Imap.CheckLogins(), checks + accounts);
        EXPECT_EQ(ticks, 1) << "one gathering window for the whole burst";
        EXPECT_EQ(Vantrel->Sound->PlayCount(), sounds + 1) << "one round";
        for (TAccount* account : Vantrel->Accounts)
            EXPECT_FALSE(account->ChangePending);
        EXPECT_FALSE(Vantrel->ChangeTimer->Enabled());
        Vantrel->ChangeTimer->OnTimer = onTimer;
        App.reset();
        Vantrel = nullptr;
        App = std::make_unique<TApplication>();
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Vantrel V.1.0 By Kestrovin"));
    }
}

// An account whose last reported change brought nothing waits out its retry
// period however often the timer ticks, while another account's change is
// checked at the next tick, alone; once the period is over, the waiting
// change makes its check.
TEST_F(IdleRun, AChangeThatBroughtNothingWaitsItsRetryPeriodAndNoOtherAccount)
{
    StartImap("127.0.0.1", 2);
    ASSERT_EQ(Vantrel->Accounts.size(), 2u);
    TAccount* quiet = Vantrel->Accounts[0];
    TAccount* other = Vantrel->Accounts[1];
    quiet->Idle->RetryDelay = 60 * 60 * 1000;
    other->Idle->RetryDelay = 0;
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !Vantrel->Checking() && Imap.Idlers() == 2; }, 10s));
    // A change that brings nothing new: both accounts checked in one round.
    int checks = Imap.CheckLogins();
    Imap.TellIdlers("* 9 EXISTS\r\n");
    ASSERT_TRUE(RunUntil([&] { return Imap.CheckLogins() == checks + 2 && !Vantrel->Checking() &&
                                      !Vantrel->ChangeTimer->Enabled(); },
                         10s));
    ASSERT_TRUE(RunUntil([&] { return Imap.Idlers() == 2; }, 10s));

    // Both report again: the other account is checked, the quiet one waits.
    checks = Imap.CheckLogins();
    Imap.TellIdlers("* 9 EXISTS\r\n");
    ASSERT_TRUE(RunUntil([&] { return Imap.CheckLogins() == checks + 1 && !Vantrel->Checking(); }, 10s));
    EXPECT_TRUE(quiet->ChangePending);
    EXPECT_FALSE(other->ChangePending);
    ASSERT_TRUE(Vantrel->ChangeTimer->Enabled()) << "the waiting change is forgotten";
    for (int i = 0; i < 5; ++i)
        Vantrel->ChangeTimer->Tick();
    RunQueued();
    EXPECT_EQ(Imap.CheckLogins(), checks + 1);
    EXPECT_TRUE(quiet->ChangePending);

    // The period is over: the next tick checks it.
    quiet->Idle->RetryDelay = 0;
    Vantrel->ChangeTimer->Tick();
    ASSERT_TRUE(RunUntil([&] { return Imap.CheckLogins() == checks + 2 && !Vantrel->Checking(); }, 10s));
    EXPECT_FALSE(quiet->ChangePending);
    EXPECT_FALSE(Vantrel->ChangeTimer->Enabled());
}
