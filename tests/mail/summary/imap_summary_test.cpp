// The summaries of an IMAP check: one UID FETCH of the new messages' From,
// Subject and Date in the EXAMINEd INBOX, between UID SEARCH and LOGOUT.

#include "CheckOutcome.h"
#include "imap_fixture.h"
#include "WhenReady.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const std::string FetchLine = "A5 UID FETCH 9,3 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])";

// The greeting, LOGIN, STATUS, EXAMINE and UID SEARCH naming 3 and 9.
ImapScript UpToSearch()
{
    ImapScript s;
    s.Send(imap::Greeting()).Expect("A1 LOGIN \"alice\" \"secret\"").Send("A1 OK logged in\r\n");
    imap::AddStat(s, 2, 5, {3, 9});
    return s;
}

std::string FetchData(int number, std::uint32_t uid, const std::string& header)
{
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) +
           " BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}


class ImapSummaries : public ImapScriptedFixture<> {
protected:

    // The check with summaries of the new ids, newest first; "6:1" is of
    // another UIDVALIDITY and names nothing.
    void CheckNew()
    {
        Imap.Check([] { return QStringList{QStringLiteral("7:9"), QStringLiteral("6:1"), QStringLiteral("7:3")}; },
                   Summaries);
    }

    std::vector<TMessageSummary> Summaries;
};

TEST_F(ImapSummaries, OneFetchOfTheNewMessagesInTheirOrder)
{
    ImapScript s = UpToSearch();
    // The server's order, and data that are no summary among them.
    s.Expect(FetchLine)
        .Send(FetchData(1, 3, "Subject: =?ISO-8859-1?Q?caf=E9?=\r\nFrom: \"Doe, Jane\" <j@example.org>\r\n\r\n") +
              "* 2 FETCH (FLAGS (\\Seen))\r\n* 4 EXISTS\r\n" +
              FetchData(2, 9, "From: bob@example.org\r\nSubject: newest\r\n\r\n") + "A5 OK done\r\n");
    Logout(s, 6);
    Server.Queue(s);
    CheckNew();
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Imap.MessageCount(), 2);
    ASSERT_EQ(Summaries.size(), 2u);
    EXPECT_EQ(Summaries[0].Id, QStringLiteral("7:9"));
    EXPECT_EQ(Summaries[0].From, QStringLiteral("bob@example.org"));
    EXPECT_EQ(Summaries[0].Subject, QStringLiteral("newest"));
    EXPECT_EQ(Summaries[1].Id, QStringLiteral("7:3"));
    EXPECT_EQ(Summaries[1].From, QStringLiteral("Doe, Jane"));
    EXPECT_EQ(Summaries[1].Subject, QStringLiteral("café"));
}

// A header literal beyond the bound costs that message's summary alone:
// the response is read to its end, and the connection goes on.
TEST_F(ImapSummaries, AnOverlongHeaderCostsItsSummaryAlone)
{
    const std::string big = "Subject: " + std::string(MaxSummaryHeaderBytes, 'z') + "\r\n\r\n";
    ImapScript s = UpToSearch();
    s.Expect(FetchLine)
        .Send(FetchData(2, 9, big) + FetchData(1, 3, "Subject: small\r\n\r\n") + "A5 OK done\r\n");
    Logout(s, 6);
    Server.Queue(s);
    CheckNew();
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Imap.MessageCount(), 2);
    ASSERT_EQ(Summaries.size(), 1u);
    EXPECT_EQ(Summaries[0].Id, QStringLiteral("7:3"));
    EXPECT_EQ(Summaries[0].Subject, QStringLiteral("small"));
}

// A refused FETCH leaves the messages without summaries and the check
// with its count.
TEST_F(ImapSummaries, ARefusedFetchKeepsTheCount)
{
    ImapScript s = UpToSearch();
    s.Expect(FetchLine).Send("A5 NO [SERVERBUG] not now\r\n");
    Logout(s, 6);
    Server.Queue(s);
    CheckNew();
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Imap.MessageCount(), 2);
    EXPECT_TRUE(Summaries.empty());
}

TEST_F(ImapSummaries, ACancelDuringTheFetchEndsTheCheck)
{
    ImapScript s = UpToSearch();
    s.Expect(FetchLine).Send("* 1 FETCH (UID 3 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {100}\r\nSubject: ha").Silence();
    Server.Queue(s);
    WhenReady cancel([this] { return Imap.Status() == psRetrieving; }, [this] { Imap.Cancel(); });
    EXPECT_EQ(OutcomeOf([this] { CheckNew(); }).Kind, Outcome::Canceled);
    ASSERT_TRUE(Server.WaitClientClosed());
    const std::vector<std::string> lines = Server.ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), FetchLine);
    EXPECT_TRUE(Summaries.empty());
}

} // namespace
