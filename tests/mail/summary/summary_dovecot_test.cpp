// Summaries against a real Dovecot (run-with-dovecot.sh --imap --messages
// 0): messages whose headers need decoding are delivered into the Maildir,
// then a POP3 check and an IMAP check fetch their summaries; the IMAP
// flags are the same after the check as before (doveadm fetch).

#include "Account.h"
#include "CheckOutcome.h"
#include "NewMail.h"
#include "Imap.h"
#include "Pop3.h"
#include "Watchdog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks that summaries fetched from a live server match what was delivered. The expected messages
// are written once into the server's Maildir, in an order that the listing keeps; each case then
// runs a client's check, asks for the ids newest first and compares the result with the list
// walked backwards. The cases share one mailbox, so none may remove or mark a message. An entry
// flagged false is still counted by a check but yields no summary.
struct Delivered {
    QByteArray Header;
    QString From;     // the summary's, as decoded
    QString Subject;
    bool Summary = true;  // false: a header beyond the bound
};

QByteArray hugeSubject()
{
    // Folded into short lines, so that only the header's total size is too much. Each pass adds 78
    // bytes (a line feed, a blank and 76 letters): from the 13 bytes of the start, 13444 passes
    // give 1048645, the first size not below 1 MiB.
    QByteArray subject = "Subject: huge";
    while (subject.size() < 1024 * 1024)
        subject += "\n " + QByteArray(76, 'h');
    return subject + '\n';
}

const QString replacement(QChar(0xFFFD));

// The entry at index k belongs to the id at index k of a check's listing, which is how
// ExpectAllBut pairs them. Nine entries are the limit, because the delivery writes the position as
// the last digit of the seconds.
std::vector<Delivered> Messages()
{
    return {
        {"From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.test>\nSubject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\n",
         QStringLiteral("Jürgen Müller"), QStringLiteral("Grüße aus Köln")},
        {"From: =?ISO-8859-1?B?Suxyb21l?= <j@example.test>\nSubject: =?iso-8859-1?q?Caf=E9_cr=E8me?=\n",
         QStringLiteral("Jìrome"), QStringLiteral("Café crème")},
        {"From: Folder <f@example.test>\nSubject: A subject that goes on\n over two lines\n", QStringLiteral("Folder"),
         QStringLiteral("A subject that goes on over two lines")},
        {"From: \"Doe, Jane\" <jane@example.test>\nSubject: comma\n", QStringLiteral("Doe, Jane"),
         QStringLiteral("comma")},
        {"From: bare@example.test\nSubject: no name\n", QStringLiteral("bare@example.test"), QStringLiteral("no name")},
        {"From: =?UTF-8?B?QW5u/w==?= <ann@example.test>\nSubject: =?UTF-8?Q?ok_=FF_end?=\n",
         QStringLiteral("Ann") + replacement, QStringLiteral("ok ") + replacement + QStringLiteral(" end")},
        {"From: Big <big@example.test>\n" + hugeSubject(), QString(), QString(), false},
        {"From: \"<b>x</b>\" <x@example.test>\nSubject: <b>hi</b> & =?UTF-8?Q?a=07b?=\n", QStringLiteral("<b>x</b>"),
         QStringLiteral("<b>hi</b> & a b")},
    };
}

class SummaryDovecot : public testing::Test {
protected:
    void SetUp() override
    {
        // A missing server skips the cases, but fails them where CI is "true", so that a broken
        // setup there cannot pass as a skip.
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_IMAP_PORT")) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no Dovecot server: run this test through run-with-dovecot.sh --imap";
            GTEST_SKIP() << "no Dovecot server: run this test through run-with-dovecot.sh --imap";
        }
        // The expected counts are those of the delivered list alone, so the mailbox has to start
        // out empty.
        ASSERT_EQ(qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES"), QStringLiteral("0"));
        const QString maildir = qEnvironmentVariable("VANTREL_TEST_MAILDIR");
        struct stat owner;
        ASSERT_EQ(::stat(QFile::encodeName(maildir).constData(), &owner), 0);
        // Once for the run: every test sees the same messages. Named so
        // that they sort, and get their UIDs, in this order.
        static bool delivered = false;
        if (std::exchange(delivered, true))
            return SetUpClients();
        int k = 0;
        for (const Delivered& m : Expected) {
            // Counted from 1: the first file name starts with 1800000001.M1P and its Date has the
            // seconds 31, the eighth has 1800000008.M8P and 38.
            ++k;
            const QString name =
                QStringLiteral("%1/new/%2.M%3P%4.vantrel-summary").arg(maildir).arg(1800000000 + k).arg(k).arg(::getpid());
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("Date: Tue, 1 Jul 2025 10:52:3" + QByteArray::number(k) + " +0200\nTo: someone@example.test\n" +
                       m.Header + "\nBody " + QByteArray::number(k) + ".\n");
            file.close();
            // The test may run as another user than the mailbox's, so the file takes the owner and
            // group of the Maildir for the server to read it.
            ASSERT_EQ(::chown(QFile::encodeName(name).constData(), owner.st_uid, owner.st_gid), 0);
        }
        SetUpClients();
    }

    void SetUpClients()
    {
        for (TMailbox* client : {static_cast<TMailbox*>(&Pop), static_cast<TMailbox*>(&Imap)}) {
            client->Server = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
            client->UserName = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
            client->Password = qEnvironmentVariable("VANTREL_TEST_POP3_PASSWORD");
        }
    }

    // The check with summaries of every counted message, newest first.
    std::vector<TMessageSummary> CheckAll(TMailbox& client)
    {
        std::vector<TMessageSummary> summaries;
        // Check calls this during the check, when the listing is in; ids read before the call
        // would not be this check's. Only the copy is reversed, so FMessageIds keeps the order
        // that ExpectAllBut needs.
        client.Check(
            [&client] {
                QStringList ids = client.FMessageIds;
                std::reverse(ids.begin(), ids.end());
                return ids;
            },
            summaries);
        return summaries;
    }

    // ids is the client's own listing, oldest first, and must have an id for every delivered
    // message, the overlong one too.
    void ExpectAllBut(const std::vector<TMessageSummary>& summaries, const QStringList& ids)
    {
        // Newest first, and without the one whose header is too long.
        std::vector<const Delivered*> expected;
        QStringList expectedIds;
        // The comparison comes before the decrement, so the unsigned k runs from 7 to 0 for eight
        // entries and stops. Index 6 has no summary, which leaves seven: 7, 5, 4, 3, 2, 1, 0.
        for (std::size_t k = Expected.size(); k-- > 0;)
            if (Expected[k].Summary) {
                expected.push_back(&Expected[k]);
                expectedIds.append(ids[static_cast<qsizetype>(k)]);
            }
        ASSERT_EQ(summaries.size(), expected.size());
        for (std::size_t k = 0; k < summaries.size(); ++k) {
            EXPECT_EQ(summaries[k].Id, expectedIds[static_cast<qsizetype>(k)]);
            EXPECT_EQ(summaries[k].From, expected[k]->From);
            EXPECT_EQ(summaries[k].Subject, expected[k]->Subject);
            EXPECT_TRUE(summaries[k].Date.isValid());
        }
    }

    Watchdog Dog{std::chrono::seconds(60)};
    const std::vector<Delivered> Expected = Messages();
    TPOP3 Pop{nullptr};
    TIMAP4 Imap{nullptr};
};

// What doveadm says of the flags of every message in INBOX.
QByteArray Flags()
{
    QProcess doveadm;
    doveadm.start(QStringLiteral("doveadm"),
                  {QStringLiteral("-c"), qEnvironmentVariable("VANTREL_TEST_DOVECOT_DIR") + QStringLiteral("/dovecot.conf"),
                   QStringLiteral("fetch"), QStringLiteral("-u"), qEnvironmentVariable("VANTREL_TEST_POP3_USER"),
                   QStringLiteral("uid flags"), QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("all")});
    // A failure comes back as text with a fixed beginning, which the caller looks for. A program
    // that cannot start ends up here too, since waitForFinished is then false.
    if (!doveadm.waitForFinished(20000) || doveadm.exitCode() != 0)
        return "doveadm failed: " + doveadm.readAllStandardError();
    return doveadm.readAllStandardOutput();
}

TEST_F(SummaryDovecot, ImapSummariesMarkNothingSeen)
{
    const QByteArray before = Flags();
    ASSERT_FALSE(before.startsWith("doveadm failed")) << before.toStdString();
    const std::vector<TMessageSummary> summaries = CheckAll(Imap);
    EXPECT_EQ(Imap.MessageCount(), static_cast<int>(Expected.size()));
    ExpectAllBut(summaries, Imap.FMessageIds);
    // A failure of this second call would differ from before and so fail the comparison. The
    // search for \Seen is needed besides, as flags that were set from the start would compare
    // equal.
    const QByteArray after = Flags();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(after.contains("\\Seen")) << after.toStdString();
    // And the next check counts them all still.
    Imap.Check();
    EXPECT_EQ(Imap.MessageCount(), static_cast<int>(Expected.size()));
}

TEST_F(SummaryDovecot, Pop3SummariesByTop)
{
    const std::vector<TMessageSummary> summaries = CheckAll(Pop);
    EXPECT_EQ(Pop.MessageCount(), static_cast<int>(Expected.size()));
    ExpectAllBut(summaries, Pop.FMessageIds);
}

// The account's check: the summaries of its new messages in memory, and
// none of their texts in the state file; the next check finds nothing new
// and keeps no summary.
TEST_F(SummaryDovecot, TheAccountKeepsTheSummariesOfItsNewMessagesInMemoryOnly)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    // Both protocols share the state directory, yet each begins with a first check: the mailbox
    // key includes the protocol, so each has its own record.
    for (const TMailProtocol protocol : {mpPOP3, mpIMAP}) {
        TAccount account(nullptr);
        account.Settings.Server = Imap.Server;
        account.Settings.UserName = Imap.UserName;
        account.Settings.Protocol = protocol;
        account.Password = Imap.Password;
        account.WantSummaries = true;
        ASSERT_EQ(account.Check(), TAccount::Completed) << account.Detail.toStdString();
        EXPECT_EQ(account.NewMessages, static_cast<int>(Expected.size()));
        ExpectAllBut(account.NewSummaries, account.Client()->FMessageIds);
        QFile file(StateFilePath(MailboxKey(account.Client()->ProtocolKey(), Imap.Server, Imap.UserName)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // One is a subject and the other stands in each sender's address; both are plain ASCII, so
        // a stored summary would show them as they are.
        EXPECT_FALSE(text.contains("comma") || text.contains("example.test")) << text.toStdString();

        ASSERT_EQ(account.Check(), TAccount::Completed) << account.Detail.toStdString();
        EXPECT_EQ(account.NewMessages, 0);
        EXPECT_TRUE(account.NewSummaries.empty());
    }
    qunsetenv("XDG_STATE_HOME");
}

} // namespace
