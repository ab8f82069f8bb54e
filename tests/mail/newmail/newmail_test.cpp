// Which messages are new, as the whole program's check counts them against
// the scripted server; and the state file that keeps what was seen.

#include "NewMail.h"
#include "ScriptedImapServer.h"
#include "main_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// A check whose STAT counts count messages and whose UIDL is answered with
// uidl (a whole reply, lines and ends included); the summaries of the new
// ones that the check fetches after it go through (MayTop).
Pop3Script CheckWithListing(int count, const std::string& uidl)
{
    return Pop3Script()
        .Send("+OK ready\r\n")
        .Expect("USER alice").Send("+OK\r\n")
        .Expect("PASS secret").Send("+OK\r\n")
        .Expect("STAT").Send("+OK " + std::to_string(count) + " 100\r\n")
        .Expect("UIDL").Send(uidl)
        .MayTop(count)
        .Expect("QUIT").Send("+OK\r\n")
        .Close();
}

std::string Listing(const std::vector<std::string>& ids)
{
    std::string reply = "+OK\r\n";
    for (std::size_t i = 0; i < ids.size(); ++i)
        reply += std::to_string(i + 1) + " " + ids[i] + "\r\n";
    return reply + ".\r\n";
}

class NewMailCheck : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        WriteValidSettings();
        Start();
    }

    // Runs one check against the script; the new messages it found.
    int CheckAgainst(Pop3Script script)
    {
        Server.Queue(std::move(script));
        Vantrel->Checkmailnow1Click(nullptr);
        EXPECT_TRUE(Server.WaitDone());
        return Vantrel->NewMessages();
    }

    QString StatePath() const
    {
        return StateFilePath(MailboxKey(QStringLiteral("pop3"), QStringLiteral("127.0.0.1"), QStringLiteral("alice")));
    }

    QByteArray StateBytes() const
    {
        QFile file(StatePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(NewMailCheck, ANewMessageIsAnIdThatWasNotThereBefore)
{
    struct Step {
        std::vector<std::string> ids;
        int fresh;
    };
    const Step steps[] = {
        {{"a", "b", "c"}, 3},      // the first check: all of them
        {{"a", "b", "c"}, 0},      // the same ids
        {{"b", "c", "d"}, 1},      // one gone, one new: the count alone would say none
        {{"b", "c", "d", "e", "f"}, 2},
        {{}, 0},                   // all read and deleted
        {{"g"}, 1},
    };
    for (const Step& step : steps) {
        const int count = static_cast<int>(step.ids.size());
        Pop3Script script = count ? CheckWithListing(count, Listing(step.ids))
                                  : Pop3Script::Check("alice", "secret", "+OK 0 0");
        EXPECT_EQ(CheckAgainst(std::move(script)), step.fresh) << "ids ending " << (count ? step.ids.back() : "-");
    }
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(NewMailCheck, AServerThatRefusesUidlCountsTheRise)
{
    struct Step {
        int count;
        int fresh;
    };
    for (Step step : {Step{3, 3}, Step{5, 2}, Step{4, 0}, Step{6, 2}, Step{6, 0}}) {
        EXPECT_EQ(CheckAgainst(CheckWithListing(step.count, "-ERR command not implemented\r\n")), step.fresh)
            << step.count;
        // The refusal leaves the check whole: QUIT, the tooltip.
        EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have %1 message(s) waiting.").arg(step.count));
    }
    // The server learns UIDL (an upgrade): against a count alone, the rise.
    EXPECT_EQ(CheckAgainst(CheckWithListing(7, Listing({"1", "2", "3", "4", "5", "6", "7"}))), 1);
    // From then on, ids against ids.
    EXPECT_EQ(CheckAgainst(CheckWithListing(7, Listing({"2", "3", "4", "5", "6", "7", "8"}))), 1);
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(NewMailCheck, AFailedCheckKeepsTheIdsItHad)
{
    EXPECT_EQ(CheckAgainst(CheckWithListing(2, Listing({"a", "b"}))), 2);
    const QByteArray seen = StateBytes();
    // A listing cut off by the server's close fails the check.
    Server.Queue(Pop3Script()
                     .Send("+OK ready\r\n")
                     .Expect("USER alice").Send("+OK\r\n")
                     .Expect("PASS secret").Send("+OK\r\n")
                     .Expect("STAT").Send("+OK 3 100\r\n")
                     .Expect("UIDL").Send("+OK\r\n1 a\r\n2 b\r\n3 c")
                     .Close());
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_EQ(StateBytes(), seen);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(),
              QStringLiteral("You had 2 message(s) waiting at %1.").arg(Vantrel->Accounts[0]->CheckedAt));
    EXPECT_EQ(Vantrel->Accounts[0]->Pop3->Socket(), platform::INVALID_SOCKET);
    EXPECT_EQ(CheckAgainst(CheckWithListing(3, Listing({"a", "b", "c"}))), 1);
}

TEST_F(NewMailCheck, AlertNewPlaysOnlyOnChecksThatFoundNewMail)
{
    WriteValidSettings("Play Sound=1\r\nAlert=new\r\n");
    App.reset();
    Vantrel = nullptr;
    App = std::make_unique<TApplication>();
    Application->Initialize();
    Start();
    EXPECT_EQ(Vantrel->Alert, alNew);
    struct Step {
        std::vector<std::string> ids;
        int plays;
    };
    for (const Step& step : {Step{{"a"}, 1}, Step{{"a"}, 1}, Step{{"a", "b"}, 2}, Step{{"b"}, 2}}) {
        CheckAgainst(CheckWithListing(static_cast<int>(step.ids.size()), Listing(step.ids)));
        EXPECT_EQ(Vantrel->Sound->PlayCount(), step.plays);
    }
}

TEST_F(NewMailCheck, TheAlertTextsAndTheirDefault)
{
    struct Case {
        const char* line;
        TAlert alert;
    };
    for (Case c : {Case{"", alWaiting}, Case{"Alert=Waiting\r\n", alWaiting}, Case{"Alert=NEW\r\n", alNew},
                   Case{"Alert=sometimes\r\n", alWaiting}}) {
        WriteValidSettings(c.line);
        App.reset();
        Vantrel = nullptr;
        App = std::make_unique<TApplication>();
        Application->Initialize();
        Start();
        EXPECT_EQ(Vantrel->Alert, c.alert) << c.line;
        EXPECT_TRUE(Vantrel->Notify);
    }
}

TEST_F(NewMailCheck, TheStateFileIsPrivateAndHoldsIdsOnly)
{
    CheckAgainst(CheckWithListing(2, Listing({"AAA111", "BBB222"})));
    const QString path = StatePath();
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(path.startsWith(FConfig.filePath(QStringLiteral("state/Vantrel/"))));
    EXPECT_EQ(StateBytes(), QByteArray("Vantrel seen messages 1\ncount 2\nids 2\nAAA111\nBBB222\n"));
    EXPECT_FALSE(path.contains(QStringLiteral("alice")));
    EXPECT_FALSE(path.contains(QStringLiteral("127.0.0.1")));
    // Another user of the same server has a file of its own.
    EXPECT_NE(StateFilePath(MailboxKey(QStringLiteral("pop3"), QStringLiteral("127.0.0.1"), QStringLiteral("bob"))),
              path);
}

// Damaged state files: each is a first check (all new) and is written afresh.
TEST_F(NewMailCheck, ADamagedStateFileIsAFirstCheck)
{
    const QByteArray damaged[] = {
        QByteArray(),
        QByteArray("garbage"),
        QByteArray("Vantrel seen messages 1\ncount 2\nids 2\na\n"),          // an id short
        QByteArray("Vantrel seen messages 1\ncount 2\nids 2\na\nb"),         // torn: no last LF
        QByteArray("Vantrel seen messages 1\ncount x\nids -\n"),
        QByteArray("Vantrel seen messages 1\ncount 2\nids 1\na b\n"),        // an id with a blank
        QByteArray("Vantrel seen messages 2\ncount 2\nids -\n"),             // another format
        QByteArray("Vantrel seen messages 1\ncount 2\nids -\nextra\n"),
        QByteArray(4096, '\0'),
    };
    int k = 0;
    for (const QByteArray& bytes : damaged) {
        CheckAgainst(CheckWithListing(2, Listing({"a", "b"})));
        QFile file(StatePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_EQ(CheckAgainst(CheckWithListing(2, Listing({"a", "b"}))), 2) << "case " << k;
        EXPECT_EQ(StateBytes(), QByteArray("Vantrel seen messages 1\ncount 2\nids 2\na\nb\n")) << "case " << k;
        ++k;
    }
}

namespace {

// An IMAP check of the whole program whose unseen messages have the UIDs
// uids under the UIDVALIDITY validity, and which fetches the summaries of
// fetched (newest first; none: no FETCH). The server offers no IDLE, so
// that no connection but the checks' comes.
ImapScript ImapCheck(std::uint32_t validity, const std::vector<std::uint32_t>& uids,
                     const std::vector<std::uint32_t>& fetched)
{
    ImapScript s;
    s.Send(imap::Greeting("IMAP4rev1 AUTH=PLAIN")).Expect("A1 LOGIN \"alice\" \"secret\"").Send("A1 OK\r\n");
    int tag = imap::AddStat(s, 2, 20, uids, validity);
    if (!fetched.empty())
        tag = imap::AddSummaries(s, tag, fetched);
    const std::string next = "A" + std::to_string(tag);
    s.Expect(next + " LOGOUT").Send("* BYE\r\n" + next + " OK\r\n").Close();
    return s;
}

std::vector<std::uint32_t> Uids(std::uint32_t first, std::uint32_t last)
{
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = first; uid <= last; ++uid)
        uids.push_back(uid);
    return uids;
}

} // namespace

// A new UIDVALIDITY gives every message a new id: the ids no longer tell
// which messages are new (some servers change it on every delivery from
// outside), so the rise in the unseen count does, and the new ids are
// the seen ones from then on. The summaries fetched are those of the
// messages counted: after a renumbering, the latest ones.
TEST_F(NewMailCheck, ANewUidValidityCountsTheRise)
{
    WriteValidSettings("Play Sound=0\r\nProtocol=IMAP\r\nSecurity=None\r\n");
    Restart();
    struct Step {
        std::uint32_t validity;
        std::vector<std::uint32_t> uids;
        int fresh;
        std::vector<std::uint32_t> fetched;
    };
    const Step steps[] = {
        {7, Uids(3, 10), 8, {10, 9, 8, 7, 6, 5, 4, 3}}, // the first check: all of them
        {9, Uids(1, 9), 1, {9}},                        // renumbered, and one more
        {9, Uids(1, 9), 0, {}},                         // the same again
        {9, Uids(2, 11), 2, {11, 10}},                  // ids against ids once more
        {12, Uids(1, 5), 0, {}},                        // renumbered, and fewer
        {13, {}, 0, {}},
    };
    for (const Step& step : steps) {
        Server.Queue(ImapCheck(step.validity, step.uids, step.fetched));
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_TRUE(Server.WaitDone());
        EXPECT_EQ(Vantrel->NewMessages(), step.fresh) << "UIDVALIDITY " << step.validity;
    }
    EXPECT_TRUE(Server.Errors().empty());
}

// The state file is never written larger than its reader takes: a file
// read as damaged would make the next check count every message as new.
// Ids too many for it are kept as unknown, and the next check counts the
// rise in the count.
TEST_F(NewMailCheck, TheStateFileStaysWithinWhatItsReaderTakes)
{
    const QString key = MailboxKey(QStringLiteral("pop3"), QStringLiteral("big.example.test"), QStringLiteral("alice"));
    // Long ids make a file of more than 20 MB with few of them.
    QStringList ids;
    for (int i = 0; i < 25000; ++i)
        ids.append(QString::number(i) + QString(1000, QLatin1Char('x')));
    const std::int32_t count = static_cast<std::int32_t>(ids.size());
    EXPECT_EQ(CountNewMessages(key, count, ids, true), count);
    QFile file(StateFilePath(key));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(SeenMessagesFromText(file.readAll()));
    file.close();
    EXPECT_EQ(CountNewMessages(key, count, ids, true), 0);
    EXPECT_EQ(CountNewMessages(key, count + 1, ids.mid(1) << QStringLiteral("new"), true), 1);

    // A count of ten digits reads back as well.
    const std::int32_t huge = 2000000000;
    EXPECT_EQ(CountNewMessages(key, huge, {}, false), huge - count - 1);
    EXPECT_EQ(CountNewMessages(key, huge, {}, false), 0);
}

TEST(SeenMessagesText, ReadsBackWhatItWrote)
{
    for (const TSeenMessages& seen : {TSeenMessages{0, true, {}}, TSeenMessages{3, false, {}},
                                      TSeenMessages{2, true, {QStringLiteral("x~!"), QStringLiteral("17.42")}}}) {
        const std::optional<TSeenMessages> back = SeenMessagesFromText(SeenMessagesText(seen));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Count, seen.Count);
        EXPECT_EQ(back->IdsKnown, seen.IdsKnown);
        EXPECT_EQ(back->Ids, seen.Ids);
    }
}

} // namespace
