// The notification's lines and "Mark as read" against a real Dovecot, POP3
// and IMAP (run-with-dovecot.sh --imap --messages 0 --users K, then
// with-session-bus.sh): the whole program's check with summaries, and what
// the test's own notification service receives. Messages whose headers need
// decoding are delivered into each case's own users' Maildirs; doveadm says
// what the IMAP flags are.

#include "MaildirDelivery.h"
#include "NotificationStandIn.h"
#include "RunUntil.h"
#include "ScriptedImapServer.h"
#include "main_fixture.h"

#include "Winsock.h"

#include "DesktopNotifications.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray HugeSubject()
{
    QByteArray subject = "Subject: huge";
    while (subject.size() < 1024 * 1024)
        subject += "\n " + QByteArray(76, 'h');
    return subject + '\n';
}

// The header fields of each message, in the order they are delivered
// (which is their dates' order too), and the line the notification gives it.
struct Message {
    QByteArray Header;
    QString Line; // empty: no summary (a header block beyond the bound)
};

const QString Fffd(QChar(0xFFFD));

const std::vector<Message>& Messages()
{
    static const std::vector<Message> messages{
        {"From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.test>\nSubject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\n",
         QStringLiteral("Jürgen Müller: Grüße aus Köln")},
        {"From: =?ISO-8859-1?B?Suxyb21l?= <j@example.test>\nSubject: =?iso-8859-1?q?Caf=E9_cr=E8me?=\n",
         QStringLiteral("Jìrome: Café crème")},
        {"From: Folder <f@example.test>\nSubject: A subject that goes on\n over two lines\n",
         QStringLiteral("Folder: A subject that goes on over two lines")},
        {"From: \"Doe, Jane\" <jane@example.test>\nSubject: comma\n", QStringLiteral("Doe, Jane: comma")},
        {"From: bare@example.test\nSubject: no name\n", QStringLiteral("bare@example.test: no name")},
        {"From: =?UTF-8?B?QW5u/w==?= <ann@example.test>\nSubject: =?UTF-8?Q?ok_=FF_end?=\n",
         QStringLiteral("Ann") + Fffd + QStringLiteral(": ok ") + Fffd + QStringLiteral(" end")},
        {"From: Big <big@example.test>\n" + HugeSubject(), QString()},
        {"From: \"<b>x</b>\" <x@example.test>\nSubject: <b>hi</b> & =?UTF-8?Q?a=07b?=\n\t<i>folded</i>\n",
         QStringLiteral("<b>x</b>: <b>hi</b> & a b <i>folded</i>")},
    };
    return messages;
}

// The message's line as a server that reads markup gets it.
QString Escaped(QString line)
{
    return line.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

// user's IMAP messages by UID, each with whether it is \Seen, as doveadm
// says.
std::map<int, bool> SeenByUid(const QString& user)
{
    QProcess doveadm;
    doveadm.start(QStringLiteral("doveadm"),
                  {QStringLiteral("-c"),
                   qEnvironmentVariable("VANTREL_TEST_DOVECOT_DIR") + QStringLiteral("/dovecot.conf"),
                   QStringLiteral("fetch"), QStringLiteral("-u"), user, QStringLiteral("uid flags"),
                   QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("all")});
    std::map<int, bool> seen;
    if (!doveadm.waitForFinished(20000) || doveadm.exitCode() != 0) {
        ADD_FAILURE() << "doveadm failed: " << doveadm.readAllStandardError().toStdString();
        return seen;
    }
    int uid = 0;
    for (const QByteArray& line : doveadm.readAllStandardOutput().split('\n')) {
        if (line.startsWith("uid: "))
            uid = line.mid(5).trimmed().toInt();
        else if (line.startsWith("flags:"))
            seen[uid] = line.split(' ').contains("\\Seen");
    }
    return seen;
}

class DovecotNotifyLines : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_MAIL_ROOT"))
            GTEST_SKIP() << "runs under run-with-dovecot.sh --imap --messages 0 --users K";
        ASSERT_EQ(qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES"), QStringLiteral("0"));
        ASSERT_TRUE(Service.Registered()) << "no private session bus";
    }

    // Delivers the messages of Messages() whose indices are given, in that
    // order, into user's Maildir, dated a second apart in that order.
    static void Deliver(const QString& user, const std::vector<int>& which)
    {
        const QString maildir =
            qEnvironmentVariable("VANTREL_TEST_MAIL_ROOT") + QLatin1Char('/') + user + QStringLiteral("/Maildir");
        struct stat owner;
        ASSERT_EQ(::stat(QFile::encodeName(maildir).constData(), &owner), 0);
        for (const int k : which) {
            // Named so that they sort, and get their UIDs, in this order.
            static int delivered = 0;
            ++delivered;
            const QString name = QStringLiteral("%1/new/%2.M%3P%4.vantrel-lines")
                                     .arg(maildir)
                                     .arg(1800000000 + delivered)
                                     .arg(delivered)
                                     .arg(::getpid());
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("Date: Tue, 1 Jul 2025 10:52:" + QByteArray::number(10 + k)
                       + " +0200\nTo: someone@example.test\n" + Messages()[static_cast<std::size_t>(k)].Header
                       + "\nBody.\n");
            file.close();
            ASSERT_EQ(::chown(QFile::encodeName(name).constData(), owner.st_uid, owner.st_gid), 0);
        }
    }

    // The keys of one account of user, on the protocol's plain port; the
    // first goes into [Setup] with the settings of all.
    static QByteArray Keys(const QString& user, const char* protocol, const QByteArray& port = {})
    {
        const bool imap = qstrcmp(protocol, "IMAP") == 0;
        return "POP3 Server=" + qgetenv("VANTREL_TEST_POP3_HOST") + "\r\nUser Name=" + user.toUtf8()
               + "\r\nPassword=\"" + qgetenv("VANTREL_TEST_POP3_PASSWORD") + "\"\r\nProtocol=" + protocol
               + "\r\nSecurity=None\r\nPort="
               + (!port.isEmpty() ? port : qgetenv(imap ? "VANTREL_TEST_IMAP_PORT" : "VANTREL_TEST_POP3_PORT"))
               + "\r\n";
    }

    // The program with these accounts, each fetching summaries, once the
    // notification service has told its capabilities.
    void StartWith(const std::vector<QByteArray>& accounts)
    {
        QByteArray text = "[Setup]\r\n" + accounts.front() + "Mail Program=true\r\nPlay Sound=1\r\nFile Name="
                          + SoundFile.toUtf8() + "\r\n";
        for (std::size_t i = 1; i < accounts.size(); ++i)
            text += "[Account " + QByteArray::number(static_cast<int>(i) + 1) + "]\r\n" + accounts[i];
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(text);
        ini.close();
        Start();
        // Every round is the test's own: the start-up check would count
        // anew after five seconds.
        Vantrel->Timer1->SetEnabled(false);
        Vantrel->Timer2->SetEnabled(false);
        ASSERT_EQ(Vantrel->Accounts.size(), accounts.size());
        for (TAccount* account : Vantrel->Accounts)
            account->WantSummaries = true;
        ASSERT_TRUE(RunUntil([] { return Vantrel->Notifications->CapabilitiesKnown(); }));
    }

    // Runs one round to its end and lets the notification reach the service.
    void Check()
    {
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_TRUE(Service.Sync());
    }

    // Chooses "Mark as read" on the notification shown, and waits for the
    // marks and the round after them to end with count messages waiting.
    void MarkAsRead(std::int32_t count)
    {
        ASSERT_FALSE(Service.Calls.empty());
        StopIdle();
        Service.EmitActionInvoked(Service.Calls.back().Id, QStringLiteral("mark-read"));
        WaitForCount(count);
    }

    // IDLE would hear of the flags and check as well: stopped, so that the
    // count falls by the mark's own round.
    static void StopIdle()
    {
        for (TAccount* account : Vantrel->Accounts)
            account->Idle->Stop();
    }

    static std::int32_t Total()
    {
        std::int32_t n = 0;
        for (const TAccount* account : Vantrel->Accounts)
            n += account->MessageCount;
        return n;
    }

    // Until the marks and the rounds have ended with count messages waiting.
    static void WaitForCount(std::int32_t count)
    {
        EXPECT_TRUE(RunUntil([&] {
            return Total() == count && !Vantrel->Checking()
                   && std::none_of(Vantrel->Accounts.begin(), Vantrel->Accounts.end(),
                                   [](const TAccount* a) { return a->Marking(); });
        })) << "waiting: " << Total();
    }

    static QStringList Actions(bool markRead)
    {
        QStringList actions{QStringLiteral("default"), QStringLiteral("Open mail")};
        if (markRead)
            actions << QStringLiteral("mark-read") << QStringLiteral("Mark as read");
        return actions;
    }

    static QString Tip(int n) { return QStringLiteral("You have %1 message(s) waiting.").arg(n); }

    NotificationStandIn Service;
};

// One IMAP account, a server that reads markup: the five newest lines,
// escaped, then "and 3 more" (the message whose header is too long has no
// line, and counts among them). The check marks nothing; "Mark as read"
// sets \Seen on exactly the five listed, the round after it counts the
// rest, and plays no sound for them.
TEST_F(DovecotNotifyLines, ImapListsTheNewestFiveAndMarkAsReadSeesExactlyThose)
{
    Service.Capabilities << QStringLiteral("body-markup");
    const QString user = QStringLiteral("alice");
    Deliver(user, {0, 1, 2, 3, 4, 5, 6, 7});
    StartWith({Keys(user, "IMAP")});
    const std::map<int, bool> before = SeenByUid(user);
    ASSERT_EQ(before.size(), 8u);
    Check();
    ASSERT_EQ(Service.Calls.size(), 1u);
    const NotifyCall told = Service.Calls[0];
    EXPECT_EQ(told.Summary, QStringLiteral("8 new message(s)"));
    QStringList body;
    for (const int k : {7, 5, 4, 3, 2})
        body << Escaped(Messages()[static_cast<std::size_t>(k)].Line);
    body << QStringLiteral("and 3 more");
    EXPECT_EQ(told.Body.split(QLatin1Char('\n')), body);
    EXPECT_EQ(told.Actions, Actions(true));
    EXPECT_EQ(SeenByUid(user), before) << "the check changed a flag";
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 1);
    EXPECT_TRUE(Vantrel->TrayIcon->Attention()) << "new mail, not looked at";

    // The UIDs of the five listed: the first five summaries, newest first.
    const std::vector<TMessageSummary>& summaries = Vantrel->Accounts[0]->NewSummaries;
    ASSERT_EQ(summaries.size(), 7u);
    std::set<int> listed;
    for (std::size_t i = 0; i < 5; ++i)
        listed.insert(summaries[i].Id.section(QLatin1Char(':'), 1).toInt());
    MarkAsRead(3);
    const std::map<int, bool> after = SeenByUid(user);
    ASSERT_EQ(after.size(), 8u);
    for (const auto& [uid, seen] : after)
        EXPECT_EQ(seen, listed.count(uid) == 1) << "UID " << uid;
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(3));
    EXPECT_FALSE(Vantrel->TrayIcon->Attention()) << "the count fell: the user has seen the mail";
    EXPECT_EQ(Service.Calls.size(), 1u) << "nothing new after the mark";
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 1) << "the round after the mark played the sound";
}

// Two accounts, IMAP and POP3, and a server that reads plain text: each
// line names its account, none is escaped, and "Mark as read" (offered for
// the IMAP line) marks that account's message alone.
TEST_F(DovecotNotifyLines, SeveralAccountsAndAPlainServer)
{
    const QString imap = QStringLiteral("user2");
    const QString pop3 = QStringLiteral("user3");
    Deliver(imap, {7});
    Deliver(pop3, {3});
    StartWith({Keys(imap, "IMAP"), Keys(pop3, "POP3")});
    Check();
    ASSERT_EQ(Service.Calls.size(), 1u);
    const NotifyCall told = Service.Calls[0];
    const QString host = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
    EXPECT_EQ(told.Summary, QStringLiteral("2 new message(s)"));
    EXPECT_EQ(told.Body,
              QStringLiteral("[user2@%1] %2\n[user3@%1] %3").arg(host, Messages()[7].Line, Messages()[3].Line));
    EXPECT_EQ(told.Actions, Actions(true));
    MarkAsRead(1);
    const std::map<int, bool> seen = SeenByUid(imap);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.begin()->second);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(1));
}

// POP3 has no flags to set: its lines come without "Mark as read". And a
// round whose new messages have no line (the only one has a header beyond
// the bound) tells them as before, without it either.
TEST_F(DovecotNotifyLines, Pop3AndMessagesWithoutALineOfferNoMarkAsRead)
{
    Deliver(QStringLiteral("user4"), {0, 1});
    Deliver(QStringLiteral("user5"), {6});
    StartWith({Keys(QStringLiteral("user4"), "POP3")});
    Check();
    ASSERT_EQ(Service.Calls.size(), 1u);
    EXPECT_EQ(Service.Calls[0].Body, Messages()[1].Line + QLatin1Char('\n') + Messages()[0].Line);
    EXPECT_EQ(Service.Calls[0].Actions, Actions(false));

    App.reset();
    Vantrel = nullptr;
    App = std::make_unique<TApplication>();
    Application->Initialize();
    StartWith({Keys(QStringLiteral("user5"), "IMAP")});
    Check();
    ASSERT_EQ(Service.Calls.size(), 2u);
    EXPECT_EQ(Service.Calls[1].Summary, QStringLiteral("1 new message(s)"));
    EXPECT_EQ(Service.Calls[1].Body, Tip(1));
    EXPECT_EQ(Service.Calls[1].Actions, Actions(false));
}

// The mark runs beside a round: one that ends while a round is under way
// (here one that waits for a silent server) may have been counted before
// its STORE, so the round after the mark comes once that one has ended.
TEST_F(DovecotNotifyLines, AMarkThatEndsDuringARoundIsCheckedAgainAfterIt)
{
    const QString user = QStringLiteral("user6");
    Deliver(user, {0, 1});
    SilentListener silent;
    StartWith({Keys(user, "IMAP"), Keys(QStringLiteral("silent"), "IMAP", QByteArray::number(silent.Port()))});
    TAccount* account = Vantrel->Accounts[0];
    TAccount* stalled = Vantrel->Accounts[1];
    stalled->Imap->TimeOut = 1;
    // The first round without it: its wait is the second round's alone.
    stalled->Settings.Enabled = false;
    Check();
    stalled->Settings.Enabled = true;
    ASSERT_EQ(Service.Calls.size(), 1u);
    ASSERT_EQ(Service.Calls[0].Actions, Actions(true));
    ASSERT_EQ(account->MessageCount, 2);
    StopIdle();

    // In the next round, once this account's check is done (and has
    // started IDLE again) and the other one still waits: "Mark as read",
    // which ends before the round does.
    bool chosen = false;
    bool endedInRound = false;
    WhenReady choose([&] { return Vantrel->Checking() && stalled->Checking() && !account->Checking(); },
                     [&] {
                         StopIdle();
                         chosen = true;
                         Service.EmitActionInvoked(Service.Calls[0].Id, QStringLiteral("mark-read"));
                     });
    WhenReady marked([&] { return chosen && account->Marking(); },
                     [&] {
                         while (account->Marking() && stalled->Checking())
                             QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                         endedInRound = !account->Marking() && stalled->Checking();
                     });
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(endedInRound) << "the mark did not end while the round was under way";
    EXPECT_EQ(account->MessageCount, 2) << "the round counted before the STORE";
    WaitForCount(0);
    for (const auto& [uid, seen] : SeenByUid(user))
        EXPECT_TRUE(seen) << "UID " << uid;
}

// Closing the program while a mark waits for its server (a scripted one
// that says nothing after SELECT) ends the mark at once, with nothing
// stored and its connection closed, as a check's wait ends; and so does the
// window's end with a mark still waiting.
TEST_F(DovecotNotifyLines, ClosingTheProgramEndsAMarkUnderWay)
{
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "Shut down" : "the window's end");
        // A mailbox of its own each time: its message is new.
        const std::string user = close ? "scripted1" : "scripted2";
        const std::string login =
            "A1 LOGIN \"" + user + "\" \"" + qgetenv("VANTREL_TEST_POP3_PASSWORD").toStdString() + "\"";
        const std::string header = "From: Someone <s@example.test>\r\nSubject: hello\r\n\r\n";
        ImapScript check;
        check.Send(imap::Greeting("IMAP4rev1 AUTH=PLAIN")).Expect(login).Send("A1 OK logged in\r\n");
        imap::AddStat(check, 2, 1, {5});
        check.Expect("A5 UID FETCH 5 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])")
            .Send("* 1 FETCH (UID 5 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {" + std::to_string(header.size())
                  + "}\r\n" + header + ")\r\nA5 OK done\r\n")
            .Expect("A6 LOGOUT")
            .Send("* BYE see you\r\nA6 OK done\r\n")
            .Close();
        ImapScript mark;
        mark.Send(imap::Greeting("IMAP4rev1 AUTH=PLAIN"))
            .Expect(login)
            .Send("A1 OK logged in\r\n")
            .Expect("A2 SELECT INBOX")
            .Silence();
        Server.Queue(check);
        Server.Queue(mark);
        StartWith({Keys(QString::fromStdString(user), "IMAP", QByteArray::number(Server.Port()))});
        const std::size_t shown = Service.Calls.size();
        Check();
        ASSERT_EQ(Service.Calls.size(), shown + 1);
        EXPECT_EQ(Service.Calls.back().Body, QStringLiteral("Someone: hello"));
        ASSERT_EQ(Service.Calls.back().Actions, Actions(true));
        Service.EmitActionInvoked(Service.Calls.back().Id, QStringLiteral("mark-read"));
        ASSERT_TRUE(RunUntil([this] {
            const std::vector<std::string> lines = Server.ClientLines();
            return !lines.empty() && lines.back() == "A2 SELECT INBOX";
        }));
        TAccount* account = Vantrel->Accounts[0];
        ASSERT_TRUE(account->Marking());
        if (close) {
            Vantrel->Close1Click(nullptr);
            EXPECT_TRUE(RunUntil([account] { return !account->Marking(); }));
            EXPECT_FALSE(Vantrel->Checking()) << "a round after the mark while closing";
        }
        App.reset();
        Vantrel = nullptr;
        EXPECT_TRUE(Server.WaitDone());
        EXPECT_EQ(platform::OpenSocketCount(), 0);
        const std::vector<std::string> lines = Server.ClientLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("STORE") != std::string::npos; }),
                  0);
        App = std::make_unique<TApplication>();
        Application->Initialize();
    }
}

} // namespace
