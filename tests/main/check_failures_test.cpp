// Failures the user hears of, the whole program against a real Dovecot
// whose TLS certificate is from an authority nobody trusts
// (run-with-dovecot.sh --tls untrusted), with the test's own notification
// service on a private session bus (with-session-bus.sh):
//
// - a password Dovecot refuses after a check that counted: the tray shows
//   the could-not-check picture, the tooltip keeps the count with the time
//   it was counted, one notification tells the reason as the tooltip does,
//   the next failing check tells nothing more, the notification's action
//   opens the Setup dialog; a success brings the normal look back, and the
//   same refusal after it is told again;
// - a certificate the TLS layer refuses, told once;
// - a second account on a port where nothing listens, beside one that
//   counts: the picture while it fails, and one notification at its third
//   failed check in a row, none before and none after.

#include "main_fixture.h"

#include "../mail/newmail/NotificationStandIn.h"

#include "DesktopNotifications.h"
#include "RunUntil.h"
#include "WhenReady.h"

#include <QCheckBox>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString Summary = QStringLiteral("Could not check mail");

class CheckFailures : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (qEnvironmentVariable("VANTREL_TEST_TLS_CERT") != QLatin1String("untrusted")) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no Dovecot: run through run-with-dovecot.sh --tls untrusted";
            GTEST_SKIP() << "runs under run-with-dovecot.sh --tls untrusted";
        }
        ASSERT_TRUE(Service.Registered()) << "no private session bus";
    }

    void TearDown() override
    {
        if (FClosed >= 0)
            ::close(FClosed);
        MainFixture::TearDown();
    }

    // One POP3 account on the test's Dovecot.
    static QByteArray Account(const QByteArray& user, const QByteArray& security, const QByteArray& port)
    {
        return "POP3 Server=" + qgetenv("VANTREL_TEST_POP3_HOST") + "\r\nUser Name=" + user + "\r\nPassword=\""
               + qgetenv("VANTREL_TEST_POP3_PASSWORD") + "\"\r\nSecurity=" + security + "\r\nPort=" + port + "\r\n";
    }

    void StartWith(const QByteArray& settings)
    {
        WriteSettings(settings + "Play Sound=0\r\n");
        Start();
        // Every round is the test's own.
        Vantrel->Timer1->SetEnabled(false);
        Vantrel->Timer2->SetEnabled(false);
        ASSERT_TRUE(RunUntil([] { return Vantrel->Notifications->CapabilitiesKnown(); }));
    }

    // One tick of the periodic check, and what the notification service
    // has been told by its end.
    void Tick()
    {
        Vantrel->Timer1Timer(nullptr);
        ASSERT_TRUE(Service.Sync());
    }

    std::vector<NotifyCall> FailureCalls() const
    {
        std::vector<NotifyCall> calls;
        for (const NotifyCall& call : Service.Calls)
            if (call.Summary == Summary)
                calls.push_back(call);
        return calls;
    }

    // A port on loopback where nothing listens: bound, never listened on,
    // so that no one else takes it while the test runs.
    QByteArray ClosedPort()
    {
        FClosed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (FClosed < 0 || ::bind(FClosed, reinterpret_cast<sockaddr*>(&a), length) != 0
            || ::getsockname(FClosed, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return QByteArray();
        return QByteArray::number(ntohs(a.sin_port));
    }

    QString ToolTip() const { return Vantrel->TrayIcon->ToolTip(); }
    QString Detail() const { return Vantrel->TrayIcon->ToolTipDetail(); }

    NotificationStandIn Service;
    int FClosed = -1;
};

TEST_F(CheckFailures, ARefusedPasswordShowsTheLookKeepsTheCountWithItsTimeAndIsToldOnceUntilASuccess)
{
    const QByteArray user = qgetenv("VANTREL_TEST_POP3_USER");
    StartWith(Account(user, "None", qgetenv("VANTREL_TEST_POP3_PORT")));
    const int messages = qEnvironmentVariableIntValue("VANTREL_TEST_POP3_MESSAGES");
    const QString counted = QStringLiteral("You have %1 message(s) waiting.").arg(messages);
    Tick();
    ASSERT_EQ(ToolTip(), counted) << Detail().toStdString();
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    const QString checkedAt = Vantrel->Accounts[0]->CheckedAt;
    ASSERT_FALSE(checkedAt.isEmpty());

    const QString right = Vantrel->Accounts[0]->Password;
    Vantrel->Accounts[0]->Password = QStringLiteral("not the password");
    Tick();
    EXPECT_TRUE(ShowsPicture(Vantrel->CheckFailed));
    EXPECT_FALSE(ShowsPicture(Vantrel->NoMail));
    EXPECT_EQ(ToolTip(), QStringLiteral("You had %1 message(s) waiting at %2.").arg(messages).arg(checkedAt));
    EXPECT_TRUE(Detail().contains(QStringLiteral("the password was refused"))) << Detail().toStdString();
    ASSERT_EQ(FailureCalls().size(), 1u);
    EXPECT_EQ(FailureCalls()[0].Body, Detail());
    EXPECT_TRUE(FailureCalls()[0].Actions.contains(QStringLiteral("configure")));
    // The next failing checks tell nothing more.
    Tick();
    Tick();
    EXPECT_EQ(FailureCalls().size(), 1u);
    EXPECT_TRUE(ShowsPicture(Vantrel->CheckFailed));

    // The action opens the Setup dialog, as the menu's Configure does.
    bool opened = false;
    WhenReady user_([] { return ShownSetup() != nullptr; },
                    [&] {
                        opened = true;
                        ShownSetup()->BitBtn2->click();
                    });
    Service.EmitActionInvoked(FailureCalls()[0].Id, QStringLiteral("configure"));
    EXPECT_TRUE(RunUntil([&] { return opened && !ShownSetup(); }));

    // A success brings the look back; the same refusal after it is told
    // again.
    Vantrel->Accounts[0]->Password = right;
    Tick();
    EXPECT_EQ(ToolTip(), counted);
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    Vantrel->Accounts[0]->Password = QStringLiteral("not the password");
    Tick();
    EXPECT_EQ(FailureCalls().size(), 2u);
    EXPECT_EQ(Vantrel->FailuresTold(), 2);
}

TEST_F(CheckFailures, ACertificateTheTlsLayerRefusesIsToldOnce)
{
    StartWith(Account(qgetenv("VANTREL_TEST_POP3_USER"), "TLS", qgetenv("VANTREL_TEST_POP3S_PORT")));
    Tick();
    EXPECT_TRUE(ShowsPicture(Vantrel->CheckFailed));
    // Nothing was ever counted: the tooltip says no count, its second part
    // why.
    EXPECT_EQ(ToolTip(), QStringLiteral("Vantrel"));
    EXPECT_TRUE(Detail().contains(QStringLiteral("it is not from a trusted authority"))) << Detail().toStdString();
    ASSERT_EQ(FailureCalls().size(), 1u);
    EXPECT_EQ(FailureCalls()[0].Body, Detail());
    Tick();
    EXPECT_EQ(FailureCalls().size(), 1u);
}

TEST_F(CheckFailures, AServerThatStaysUnreachableIsToldAtItsThirdFailedCheckInARow)
{
    const QByteArray port = ClosedPort();
    ASSERT_FALSE(port.isEmpty());
    StartWith(Account(qgetenv("VANTREL_TEST_POP3_USER"), "None", qgetenv("VANTREL_TEST_POP3_PORT"))
              + "Name=Home\r\n[Account 2]\r\n" + Account("nobody", "None", port) + "Name=Away\r\n");
    Tick();
    // One account of two failed: the picture says so, the count is the
    // other's, the tooltip's lines say which.
    EXPECT_TRUE(ShowsPicture(Vantrel->CheckFailed));
    EXPECT_TRUE(Detail().contains(QStringLiteral("Away: Check failed at "))) << Detail().toStdString();
    EXPECT_TRUE(Detail().contains(QStringLiteral("connection refused"))) << Detail().toStdString();
    EXPECT_TRUE(FailureCalls().empty());
    Tick();
    EXPECT_TRUE(FailureCalls().empty());
    Tick();
    ASSERT_EQ(FailureCalls().size(), 1u);
    EXPECT_TRUE(FailureCalls()[0].Body.startsWith(QStringLiteral("Away: Check failed at ")))
        << FailureCalls()[0].Body.toStdString();
    Tick();
    Tick();
    EXPECT_EQ(FailureCalls().size(), 1u);

    // The picture carries no count badge, also after the Setup dialog's OK,
    // which puts the badge back as its box says.
    EXPECT_EQ(Vantrel->TrayIcon->Count(), 0);
    bool confirmed = false;
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [&] {
                       confirmed = ShownSetup()->CheckBox5->isChecked();
                       ShownSetup()->BitBtn1->click();
                   });
    Vantrel->Configure1Click(nullptr);
    EXPECT_TRUE(confirmed) << "the count's box was not ticked";
    EXPECT_TRUE(ShowsPicture(Vantrel->CheckFailed));
    EXPECT_EQ(Vantrel->TrayIcon->Count(), 0);
}

} // namespace
