// The summaries of a POP3 check: TOP n 0 for each new message, n its
// number in the UIDL listing, between STAT/UIDL and QUIT. For two messages
// or more CAPA comes first; each case runs against a server that answers
// it with no listing, with one that names TOP, and with one that names
// PIPELINING too (the TOP commands then go out at once).

#include "pop3_fixture.h"

#include <string>

namespace {

// Greeting, login, STAT and a UIDL listing whose numbers skip 3.
Pop3Script UpToUidl()
{
    Pop3Script script;
    script.Send("+OK ready\r\n")
        .Expect("USER alice").Send("+OK\r\n")
        .Expect("PASS secret").Send("+OK\r\n")
        .Expect("STAT").Send("+OK 3 300\r\n")
        .Expect("UIDL").Send("+OK\r\n1 aa\r\n2 bb\r\n4 cc\r\n.\r\n");
    return script;
}

std::string Top(const std::string& header)
{
    return "+OK\r\n" + header + "\r\n.\r\n";
}

// How the server answers CAPA.
enum class Capa { NoListing, Top, Pipelining };

std::string CapaReply(Capa kind)
{
    switch (kind) {
    case Capa::NoListing:
        return "-ERR unknown command\r\n";
    case Capa::Top:
        return "+OK\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n";
    case Capa::Pipelining:
        break;
    }
    return "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";
}

class Pop3Summaries : public Pop3Fixture, public testing::WithParamInterface<Capa> {
protected:
    // UpToUidl, then the CAPA that comes before two TOPs or more.
    Pop3Script UpToCapa()
    {
        Pop3Script script = UpToUidl();
        script.Expect("CAPA").Send(CapaReply(GetParam()));
        return script;
    }

    // The whole check with summaries of ids.
    void CheckWith(const QStringList& ids)
    {
        Pop.Check([ids] { return ids; }, Summaries);
    }
    std::vector<TMessageSummary> Summaries;
};

TEST_P(Pop3Summaries, TopOfEachNewMessageByItsListedNumber)
{
    const std::string newest = Top("From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>\r\nSubject: newest\r\n"
                                   "Date: Tue, 1 Jul 2025 10:52:37 +0000\r\n");
    const std::string second = Top("From: <a@example.org>\r\nSubject: second\r\n");
    Pop3Script script = UpToCapa();
    // A pipelining server gets the second TOP before it answers the first:
    // a client that waited for that answer would never send it.
    if (GetParam() == Capa::Pipelining)
        script.Expect("TOP 4 0").Expect("TOP 1 0").Send(newest).Send(second);
    else
        script.Expect("TOP 4 0").Send(newest).Expect("TOP 1 0").Send(second);
    script.Expect("QUIT").Send("+OK\r\n").Close();
    Server.Queue(script);
    CheckWith({QStringLiteral("cc"), QStringLiteral("aa"), QStringLiteral("not-listed")});
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Pop.MessageCount(), 3);
    ASSERT_EQ(Summaries.size(), 2u);
    EXPECT_EQ(Summaries[0].Id, QStringLiteral("cc"));
    EXPECT_EQ(Summaries[0].From, QStringLiteral("Jürgen"));
    EXPECT_EQ(Summaries[0].Subject, QStringLiteral("newest"));
    EXPECT_EQ(Summaries[0].Date.toSecsSinceEpoch(), 1751367157);
    EXPECT_EQ(Summaries[1].Id, QStringLiteral("aa"));
    EXPECT_EQ(Summaries[1].From, QStringLiteral("a@example.org"));
    EXPECT_EQ(Summaries[1].Subject, QStringLiteral("second"));
}

// A server without TOP refuses the first: no summaries, the check completes
// with its count, and no later check of that mailbox sends TOP again.
TEST_P(Pop3Summaries, AServerWithoutTopKeepsItsCount)
{
    for (int check = 0; check < 2; ++check) {
        Pop3Script script = check == 0 ? UpToCapa() : UpToUidl();
        if (check == 0) {
            script.Expect("TOP 4 0").Send("-ERR unknown command\r\n");
            // The answer to a pipelined TOP that was already sent.
            if (GetParam() == Capa::Pipelining)
                script.Expect("TOP 2 0").Send("-ERR unknown command\r\n");
        }
        script.Expect("QUIT").Send("+OK\r\n").Close();
        Server.Queue(script);
        CheckWith({QStringLiteral("cc"), QStringLiteral("bb")});
        ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
        EXPECT_EQ(Pop.MessageCount(), 3);
        EXPECT_TRUE(Summaries.empty());
    }
}

// Once TOP has worked, a refused one is about its message alone.
TEST_P(Pop3Summaries, ARefusalAfterAnAnsweredTopCostsOneMessage)
{
    Pop3Script script = UpToCapa();
    script.Expect("TOP 4 0").Send(Top("Subject: one\r\n"))
        .Expect("TOP 2 0").Send("-ERR no such message\r\n")
        .Expect("TOP 1 0").Send(Top("Subject: three\r\n"))
        .Expect("QUIT").Send("+OK\r\n").Close();
    Server.Queue(script);
    CheckWith({QStringLiteral("cc"), QStringLiteral("bb"), QStringLiteral("aa")});
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    ASSERT_EQ(Summaries.size(), 2u);
    EXPECT_EQ(Summaries[0].Subject, QStringLiteral("one"));
    EXPECT_EQ(Summaries[1].Subject, QStringLiteral("three"));
}

// A header beyond the bound, in many lines or in one, is read to the end of
// its listing and dropped: the next message still has its summary and the
// check its count.
TEST_P(Pop3Summaries, AnOverlongHeaderCostsItsSummaryAlone)
{
    std::string manyLines = "Subject: big\r\n";
    while (manyLines.size() < 1024 * 1024)
        manyLines += "X-Filler: " + std::string(70, 'y') + "\r\n";
    const std::string oneLine = "Subject: " + std::string(70 * 1024, 'z') + "\r\n";
    Pop3Script script = UpToCapa();
    script.Expect("TOP 4 0").Send(Top(manyLines))
        .Expect("TOP 2 0").Send(Top(oneLine))
        .Expect("TOP 1 0").Send(Top("Subject: small\r\n"))
        .Expect("QUIT").Send("+OK\r\n").Close();
    Server.Queue(script);
    CheckWith({QStringLiteral("cc"), QStringLiteral("bb"), QStringLiteral("aa")});
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Pop.MessageCount(), 3);
    ASSERT_EQ(Summaries.size(), 1u);
    EXPECT_EQ(Summaries[0].Id, QStringLiteral("aa"));
    EXPECT_EQ(Summaries[0].Subject, QStringLiteral("small"));
}

// A CAPA listing without TOP: no TOP goes out, and the count stands.
TEST_F(Pop3Fixture, ACapaListingWithoutTopAsksNoSummaries)
{
    Pop3Script script = UpToUidl();
    script.Expect("CAPA").Send("+OK\r\nUSER\r\nPIPELINING\r\n.\r\n").Expect("QUIT").Send("+OK\r\n").Close();
    Server.Queue(script);
    std::vector<TMessageSummary> summaries;
    Pop.Check([] { return QStringList{QStringLiteral("cc"), QStringLiteral("bb")}; }, summaries);
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Pop.MessageCount(), 3);
    EXPECT_TRUE(summaries.empty());
}

INSTANTIATE_TEST_SUITE_P(Capa, Pop3Summaries, testing::Values(Capa::NoListing, Capa::Top, Capa::Pipelining),
                         [](const testing::TestParamInfo<Capa>& info) {
                             switch (info.param) {
                             case Capa::NoListing:
                                 return std::string("NoListing");
                             case Capa::Top:
                                 return std::string("Top");
                             case Capa::Pipelining:
                                 break;
                             }
                             return std::string("Pipelining");
                         });

// A cancel while a TOP listing comes ends the check at once, as a cancel
// anywhere else does: the connection closes and QUIT never goes out.
TEST_P(Pop3Summaries, ACancelDuringTheFetchEndsTheCheck)
{
    Pop3Script script = UpToUidl();
    script.Expect("TOP 4 0").Send("+OK\r\nSubject: half\r\n").Silence();
    Server.Queue(script);
    WhenReady cancel([this] { return Pop.Status() == psRetrieving; }, [this] { Pop.Cancel(); });
    EXPECT_EQ(OutcomeOf([this] { CheckWith({QStringLiteral("cc")}); }).Kind, Outcome::Canceled);
    ASSERT_TRUE(Server.WaitClientClosed());
    const std::vector<std::string> lines = Server.ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "TOP 4 0");
    EXPECT_TRUE(Summaries.empty());
}

} // namespace
