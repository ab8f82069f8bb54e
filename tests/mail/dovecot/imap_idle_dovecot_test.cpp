// The whole program over IMAP with IDLE against a real Dovecot
// (run-with-dovecot.sh --imap): mail delivered into the Maildir while the
// program idles reaches the tooltip at once, with no check interval
// passing; a connection the server cuts is opened again; and shutting down
// during IDLE ends it at once with a logout; plain, and over TLS.

#include "Application.h"
#include "DovecotObserver.h"
#include "Main.h"
#include "TrayShellRecording.h"
#include "RunUntil.h"
#include "Watchdog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {


QString Tip(int n)
{
    return QStringLiteral("You have %1 message(s) waiting.").arg(n);
}

class ImapIdleDovecot : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_IMAP_PORT")) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no Dovecot server: run this test through run-with-dovecot.sh --imap";
            GTEST_SKIP() << "no Dovecot server: run this test through run-with-dovecot.sh --imap";
        }
        Unseen = qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES").toInt() -
                 qEnvironmentVariable("VANTREL_TEST_SEEN").toInt();
        ASSERT_TRUE(FConfig.isValid());
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        QFile ini(FConfig.filePath(QStringLiteral("Vantrel.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // An hour between checks: only IDLE can bring news in time. With
        // the test CA's good certificate both connections use TLS from the
        // first byte (the check's STARTTLS and TLS are tested elsewhere).
        const QByteArray security =
            qEnvironmentVariable("VANTREL_TEST_TLS_CERT") == QLatin1String("good") ? "TLS" : "None";
        ini.write("[Setup]\r\nSecurity=" + security + "\r\nPOP3 Server=" + qgetenv("VANTREL_TEST_POP3_HOST") +
                  "\r\nUser Name=" + qgetenv("VANTREL_TEST_POP3_USER") +
                  "\r\nPassword=" + qgetenv("VANTREL_TEST_POP3_PASSWORD") +
                  "\r\nProtocol=IMAP\r\nCheck Every=60\r\nPlay Sound=0\r\n");
        ini.close();
        platform::InstallTrayShell(std::make_unique<platform::TrayShellRecording>());
        App = std::make_unique<TApplication>();
        Application->Initialize();
        Application->CreateForm(Vantrel);
        // The first check, as the start-up timer would make it.
        Vantrel->Checkmailnow1Click(nullptr);
        // The tests of a run share one Maildir: each counts from what the
        // first check found, at least the wrapper's unseen messages.
        ASSERT_GE(Vantrel->Accounts[0]->Imap->MessageCount(), Unseen);
        EXPECT_EQ(Vantrel->Accounts[0]->Imap->Port(), security == "TLS" ? 993 : 143);
        Unseen = Vantrel->Accounts[0]->Imap->MessageCount();
        ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(Unseen));
        ASSERT_TRUE(RunUntil([] { return Vantrel->Accounts[0]->Idle->State() == TImapIdle::isIdle; }, 10s));
    }

    void TearDown() override
    {
        App.reset();
        Vantrel = nullptr;
        platform::InstallTrayShell(nullptr);
    }

    // A new message, delivered as a mail server does: written into tmp/,
    // then moved into new/.
    void Deliver(int n)
    {
        const QString maildir = qEnvironmentVariable("VANTREL_TEST_MAILDIR");
        const QString name = QStringLiteral("1800000000.M%1P%2.vantrel-idle").arg(n).arg(QCoreApplication::applicationPid());
        QFile file(maildir + QStringLiteral("/tmp/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("From: someone@example.test\nSubject: pushed " + QByteArray::number(n) + "\n\nHello.\n");
        file.close();
        // The mail belongs to another user as root; it must read the file.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        ASSERT_TRUE(QFile::rename(file.fileName(), maildir + QStringLiteral("/new/") + name));
    }

    Watchdog Dog{std::chrono::seconds(60)};
    QTemporaryDir FConfig;
    std::unique_ptr<TApplication> App;
    int Unseen = 0;
};

TEST_F(ImapIdleDovecot, DeliveredMailReachesTheTooltipWithinTwoSeconds)
{
    QElapsedTimer clock;
    clock.start();
    Deliver(1);
    EXPECT_TRUE(RunUntil([this] { return Vantrel->TrayIcon->ToolTip() == Tip(Unseen + 1); }, 2s))
        << Vantrel->TrayIcon->ToolTip().toStdString();
    // Two more together make one check, which counts both.
    Deliver(2);
    Deliver(3);
    EXPECT_TRUE(RunUntil([this] { return Vantrel->TrayIcon->ToolTip() == Tip(Unseen + 3); }, 2s))
        << Vantrel->TrayIcon->ToolTip().toStdString();
    EXPECT_EQ(Vantrel->Accounts[0]->Idle->State(), TImapIdle::isIdle);
}

TEST_F(ImapIdleDovecot, AConnectionTheServerCutsIsOpenedAgain)
{
    // doveadm kick ends the user's IMAP sessions: the idling one.
    const QString config = qEnvironmentVariable("VANTREL_TEST_DOVECOT_DIR") + QStringLiteral("/dovecot.conf");
    QProcess kick;
    kick.start(QStringLiteral("doveadm"), {QStringLiteral("-c"), config, QStringLiteral("kick"),
                                           qEnvironmentVariable("VANTREL_TEST_POP3_USER")});
    ASSERT_TRUE(kick.waitForFinished(20000));
    ASSERT_EQ(kick.exitCode(), 0) << kick.readAllStandardError().toStdString();
    ASSERT_TRUE(RunUntil([] { return Vantrel->Accounts[0]->Idle->State() == TImapIdle::isRetryWait; }, 10s));
    // Back after the first retry's five seconds, idling again.
    ASSERT_TRUE(RunUntil([] { return Vantrel->Accounts[0]->Idle->State() == TImapIdle::isIdle; }, 15s));
    Deliver(4);
    EXPECT_TRUE(RunUntil([this] { return Vantrel->TrayIcon->ToolTip() == Tip(Unseen + 1); }, 2s))
        << Vantrel->TrayIcon->ToolTip().toStdString();
}

TEST_F(ImapIdleDovecot, ShuttingDownDuringIdleEndsAtOnceWithALogout)
{
    DovecotObserver seen;
    QElapsedTimer clock;
    clock.start();
    Vantrel->Close1Click(nullptr);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(Vantrel->Accounts[0]->Idle->State(), TImapIdle::isOff);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    // Dovecot saw the logout, not a lost connection.
    EXPECT_FALSE(seen.LogLine({"imap(", "Logged out"}).empty());
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
