// Several accounts against one real Dovecot with several users
// (run-with-dovecot.sh --imap --tls good --users 20): the whole program's
// rounds, POP3 and IMAP accounts side by side, plain and TLS.

#include "MaildirDelivery.h"
#include "main_fixture.h"
#include "RunUntil.h"

// After Winsock.h: the C library's socket macros would spoil its names.
#include "LoopbackListener.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the whole program against live mailboxes and reads the results from its tray icon and
// account objects. Each case turns users, protocols and security modes into sections of the
// settings file, which has to be written before Start, where the accounts are made from it. A
// click then runs a round, and the tooltip is compared with counts known from the environment or
// taken from the Maildirs. The mailboxes outlast a case: a message delivered in one is there for
// the next.
struct AccountLine {
    const char* user;
    const char* protocol; // "POP3" or "IMAP"
    const char* security; // "None", "STARTTLS", "TLS"
    const char* name = nullptr;
    const char* password = nullptr; // nullptr: the right one
};

class DovecotAccounts : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_MAIL_ROOT"))
            GTEST_SKIP() << "runs under run-with-dovecot.sh --imap --tls good --users K";
        Users = qEnvironmentVariable("VANTREL_TEST_USERS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Messages = qEnvironmentVariableIntValue("VANTREL_TEST_POP3_MESSAGES");
        Seen = qEnvironmentVariableIntValue("VANTREL_TEST_SEEN");
    }

    // The port of a protocol and security on the test's Dovecot.
    static QByteArray PortOf(const char* protocol, const char* security)
    {
        // STARTTLS begins on the plain port, so only TLS picks another. A protocol other than IMAP
        // gets a POP3 port.
        const bool imap = qstrcmp(protocol, "IMAP") == 0;
        const bool tls = qstrcmp(security, "TLS") == 0;
        if (imap)
            return qgetenv(tls ? "VANTREL_TEST_IMAPS_PORT" : "VANTREL_TEST_IMAP_PORT");
        return qgetenv(tls ? "VANTREL_TEST_POP3S_PORT" : "VANTREL_TEST_POP3_PORT");
    }

    // The keys of one account; the first goes into [Setup].
    static QByteArray Keys(const AccountLine& a, const QByteArray& port = {})
    {
        // A null password means the right one, and an empty port the one that PortOf finds; a case
        // passes its own port to reach another server.
        QByteArray keys = "POP3 Server=" + qgetenv("VANTREL_TEST_POP3_HOST") + "\r\nUser Name=" + a.user
                          + "\r\nPassword=\""
                          + (a.password ? QByteArray(a.password) : qgetenv("VANTREL_TEST_POP3_PASSWORD"))
                          + "\"\r\nProtocol=" + a.protocol + "\r\nSecurity=" + a.security
                          + "\r\nPort=" + (port.isEmpty() ? PortOf(a.protocol, a.security) : port) + "\r\n";
        if (a.name)
            keys += QByteArray("Name=") + a.name + "\r\n";
        return keys;
    }

    // Replaces the whole file. accounts must hold at least one entry: entry 0 goes into [Setup]
    // and entry 1 into [Account 2], so the section numbers run one ahead of the index.
    void WriteAccounts(const std::vector<QByteArray>& accounts, const QByteArray& extra = "Play Sound=0\r\n")
    {
        QByteArray text = "[Setup]\r\n" + accounts.front() + extra;
        for (std::size_t i = 1; i < accounts.size(); ++i)
            text += "[Account " + QByteArray::number(static_cast<int>(i) + 1) + "]\r\n" + accounts[i];
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(text);
    }

    // What a user's account counts: every message over POP3, the unseen
    // ones over IMAP.
    int CountOf(const char* protocol) const { return qstrcmp(protocol, "IMAP") == 0 ? Messages - Seen : Messages; }

    // What user's account counts now, from the Maildir itself: every
    // message over POP3, the unseen ones (no S flag) over IMAP.
    static int CountInMaildir(const QString& user, const char* protocol)
    {
        const QString maildir = qEnvironmentVariable("VANTREL_TEST_MAIL_ROOT") + QLatin1Char('/') + user
                                + QStringLiteral("/Maildir");
        const bool imap = qstrcmp(protocol, "IMAP") == 0;
        int n = 0;
        // Both folders count, as a server may move a message from new to cur without its being
        // read. Flags follow ":2," in the name: one ending in :2,RS is left out for IMAP, while a
        // name without that part gives an empty string and counts as unseen.
        for (const char* folder : {"new", "cur"})
            for (const QString& file : QDir(maildir + QLatin1Char('/') + QLatin1String(folder)).entryList(QDir::Files))
                if (!imap || !file.section(QStringLiteral(":2,"), 1).contains(QLatin1Char('S')))
                    ++n;
        return n;
    }

    // One more message for user, as a delivery agent leaves it.
    static void Deliver(const QString& user)
    {
        ASSERT_FALSE(DeliverInto(qEnvironmentVariable("VANTREL_TEST_MAIL_ROOT") + QLatin1Char('/') + user
                                 + QStringLiteral("/Maildir"))
                         .isEmpty());
    }

    QStringList DetailLines() const
    {
        return Vantrel->TrayIcon->ToolTipDetail().split(QLatin1Char('\n'));
    }

    static QString Tip(int n) { return QStringLiteral("You have %1 message(s) waiting.").arg(n); }

    QStringList Users;
    int Messages = 0;
    int Seen = 0;
};

TEST_F(DovecotAccounts, TheTooltipAddsUpTheAccountsAndGivesALineForEach)
{
    ASSERT_GE(Users.size(), 4);
    const AccountLine lines[] = {
        {"alice", "POP3", "None"},
        {"user2", "IMAP", "TLS", "Work"},
        {"user3", "POP3", "STARTTLS"},
        {"user4", "IMAP", "None"},
    };
    std::vector<QByteArray> accounts;
    int sum = 0;
    for (const AccountLine& line : lines) {
        accounts.push_back(Keys(line));
        // With 5 messages of which 2 are seen, the four accounts give 5 + 3 + 5 + 3 = 16.
        sum += CountOf(line.protocol);
    }
    WriteAccounts(accounts);
    Start();
    ASSERT_EQ(Vantrel->Accounts.size(), 4u);
    Vantrel->Checkmailnow1Click(nullptr);
    // Read straight after the click, so the round has to be over by the time that call returns.
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(sum));
    const QString host = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
    // The lines follow the order of the settings file; an account without a name is shown as
    // user@host.
    EXPECT_EQ(DetailLines(), (QStringList{
                                 QStringLiteral("alice@%1: %2 message(s)").arg(host).arg(CountOf("POP3")),
                                 QStringLiteral("Work: %1 message(s)").arg(CountOf("IMAP")),
                                 QStringLiteral("user3@%1: %2 message(s)").arg(host).arg(CountOf("POP3")),
                                 QStringLiteral("user4@%1: %2 message(s)").arg(host).arg(CountOf("IMAP")),
                             }));
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
}

TEST_F(DovecotAccounts, AWrongPasswordAndASilentServerHoldBackNoOtherAccount)
{
    // A server that takes the connection and never says a word.
    sockaddr_in address{};
    std::uint16_t silentPort = 0;
    // Nothing accepts on this socket. The system completes the connection by itself, so the client
    // connects and then waits for a greeting that never comes.
    const int silent = ListenOnLoopback(4, address, silentPort);
    ASSERT_GE(silent, 0);
    WriteAccounts({Keys({"alice", "POP3", "None"}),
                   Keys({"user2", "IMAP", "TLS", nullptr, "not the password"}),
                   Keys({"user3", "POP3", "None", "Silent"}, QByteArray::number(silentPort)),
                   Keys({"user4", "IMAP", "TLS"})});
    Start();
    ASSERT_EQ(Vantrel->Accounts.size(), 4u);
    TAccount* dead = Vantrel->Accounts[2];
    // Set after Start, which makes the account, and before the round, which cannot end until this
    // client gives up.
    dead->Pop3->TimeOut = 2;
    // The others' results are in while the silent one still waits.
    bool othersFirst = false;
    // Armed before the click, because the round runs inside it. The action looks at the silent
    // account once the other three have their results: had they waited for it, Checking would be
    // false by then and othersFirst with it.
    WhenReady others(
        [&] {
            return Vantrel->Accounts[0]->HasCount && Vantrel->Accounts[1]->LastFailed
                   && Vantrel->Accounts[3]->HasCount;
        },
        [&] { othersFirst = dead->Checking(); });
    Vantrel->Checkmailnow1Click(nullptr);
    ::close(silent);
    EXPECT_TRUE(othersFirst) << "an account's result waited for the silent server";
    // The two failed accounts add nothing: with 5 messages and 2 seen, alice's 5 and user4's 3
    // make 8.
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(CountOf("POP3") + CountOf("IMAP")));
    const QStringList detail = DetailLines();
    ASSERT_EQ(detail.size(), 4);
    EXPECT_TRUE(detail[1].contains(QStringLiteral("the password was refused"))) << detail[1].toStdString();
    // The time of the failure follows, so only the beginning is fixed and the reason is looked for
    // by itself.
    EXPECT_TRUE(detail[2].startsWith(QStringLiteral("Silent: Check failed at ")));
    EXPECT_TRUE(detail[2].contains(QStringLiteral("the server did not answer in time"))) << detail[2].toStdString();
}

TEST_F(DovecotAccounts, IdleOnTwoAccountsADeliveryChecksThatOneAlone)
{
    WriteAccounts({Keys({"user5", "IMAP", "None"}), Keys({"user6", "IMAP", "TLS"})});
    Start();
    ASSERT_EQ(Vantrel->Accounts.size(), 2u);
    Vantrel->Checkmailnow1Click(nullptr);
    // The delivery has to find both connections waiting in IDLE, or it would not show which
    // account the server's word reaches.
    ASSERT_TRUE(RunUntil([] {
        return Vantrel->Accounts[0]->Idle->State() == TImapIdle::isIdle
               && Vantrel->Accounts[1]->Idle->State() == TImapIdle::isIdle;
    }));
    // Each account's logins, counted as its client starts to connect.
    int connects[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        TAccount* account = Vantrel->Accounts[static_cast<std::size_t>(i)];
        // The handler already set is kept and called after the counting, so that the program still
        // sees each change. It may be empty, hence the test before the call.
        TNotifyEvent shown = account->OnStatusChange;
        account->OnStatusChange = [&connects, i, shown](TObject* sender) {
            if (static_cast<TMailbox*>(sender)->Status() == psConnecting)
                ++connects[i];
            if (shown)
                shown(sender);
        };
    }
    const std::int32_t before = Vantrel->Accounts[1]->MessageCount;
    Deliver(QStringLiteral("user6"));
    // No click here: the check has to start from the server's word on the waiting connection.
    ASSERT_TRUE(RunUntil([&] { return Vantrel->Accounts[1]->MessageCount == before + 1; }));
    EXPECT_EQ(connects[1], 1);
    EXPECT_EQ(connects[0], 0) << "the other account was checked too";
    // The unseen messages of both accounts and the delivered one: with 5 messages and 2 seen, 3 *
    // 2 + 1 = 7.
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(CountOf("IMAP") * 2 + 1));
}

TEST_F(DovecotAccounts, TwentyAccountsAreCheckedInOneRound)
{
    ASSERT_EQ(Users.size(), 20);
    std::vector<QByteArray> accounts;
    int sum = 0;
    for (int i = 0; i < 20; ++i) {
        // Indexes 0 to 3 give plain POP3, plain IMAP, POP3 over TLS and IMAP over TLS, and then
        // the pattern repeats: five accounts of each kind.
        const char* protocol = i % 2 ? "IMAP" : "POP3";
        const QByteArray user = Users[i].toUtf8();
        accounts.push_back(Keys({user.constData(), protocol, i % 4 < 2 ? "None" : "TLS"}));
        // Other cases may have delivered to some of the users.
        sum += CountInMaildir(Users[i], protocol);
    }
    WriteAccounts(accounts);
    Start();
    ASSERT_EQ(Vantrel->Accounts.size(), 20u);
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(sum));
    const QStringList detail = DetailLines();
    ASSERT_EQ(detail.size(), 20);
    // A count in every line means that each account completed its check; the total alone would not
    // tell which one did not.
    for (const QString& line : detail)
        EXPECT_TRUE(line.endsWith(QStringLiteral(" message(s)"))) << line.toStdString();
}

} // namespace

namespace {

// Builds its file by hand, because WriteAccounts leaves no gap in the section numbers. The damaged
// entries must neither keep the others from being checked nor go unmentioned in the dialog.
TEST_F(DovecotAccounts, DamagedSectionsStopNoOtherAccountAndTheSetupDialogSaysWhatWasPassedOver)
{
    // An unknown protocol (read as POP3), a gap before [Account 4] (read as
    // the third account), and [Account 21] (never read).
    QByteArray text = "[Setup]\r\n" + Keys({"alice", "POP3", "None"}) + "Play Sound=0\r\n";
    // The port is a POP3 one to fit the protocol this section is read as, so that user2's check
    // completes and counts every message.
    text += "[Account 2]\r\n" + Keys({"user2", "IMAP4", "None"}, qgetenv("VANTREL_TEST_POP3_PORT"));
    text += "[Account 4]\r\n" + Keys({"user4", "IMAP", "TLS"});
    text += "[Account 21]\r\n" + Keys({"user5", "IMAP", "None"});
    {
        // The block ends before Start, so the file is closed and its text written out by the time
        // the program reads it.
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(text);
    }
    Start();
    ASSERT_EQ(Vantrel->Accounts.size(), 3u);
    EXPECT_EQ(Vantrel->Accounts[1]->Settings.Protocol, mpPOP3);
    EXPECT_EQ(Vantrel->Accounts[2]->Settings.UserName, QStringLiteral("user4"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(),
              Tip(CountInMaildir(QStringLiteral("alice"), "POP3") + CountInMaildir(QStringLiteral("user2"), "POP3")
                  + CountInMaildir(QStringLiteral("user4"), "IMAP")));

    // Filled while the dialog is open; the click on its button then lets Configure1Click return.
    // The watcher has to exist before that call, which does not come back until the dialog is
    // done.
    QString ignored;
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [&] {
                       ignored = ShownSetup()->Label13->text();
                       ShownSetup()->BitBtn2->click();
                   });
    Vantrel->Configure1Click(nullptr);
    EXPECT_TRUE(ignored.contains(QStringLiteral("IMAP4"))) << ignored.toStdString();
    EXPECT_TRUE(ignored.contains(QStringLiteral("[Account 4]"))) << ignored.toStdString();
    EXPECT_TRUE(ignored.contains(QStringLiteral("[Account 21]"))) << ignored.toStdString();
}

} // namespace
