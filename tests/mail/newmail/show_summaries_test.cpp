// "Show Summaries" and "Icon Count": how they are read, and that the whole
// program's check fetches the new messages' senders and subjects (POP3
// "TOP n 0", IMAP's header FETCH) by default and not a byte of any header
// with "Show Summaries=0", as the scripted server's transcript shows.

#include "ScriptedImapServer.h"
#include "main_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReadCase {
    const char* name;
    const char* lines; // the keys' lines in [Setup]
    bool showSummaries;
    bool iconCount;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class SummarySettingsRead : public MainFixture, public testing::WithParamInterface<ReadCase> {};

// Read as every boolean key of [Setup] is: a missing key or a text that is
// no number is 1, any number but 0 is 1.
TEST_P(SummarySettingsRead, AsTheOtherSwitches)
{
    const ReadCase& c = GetParam();
    WriteValidSettings(c.lines);
    Start();
    EXPECT_EQ(Vantrel->ShowSummaries, c.showSummaries);
    EXPECT_EQ(Vantrel->IconCount, c.iconCount);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SummarySettingsRead,
    testing::Values(ReadCase{"Missing", "", true, true},
                    ReadCase{"Off", "Show Summaries=0\r\nIcon Count=0\r\n", false, false},
                    ReadCase{"On", "Show Summaries=1\r\nIcon Count=1\r\n", true, true},
                    ReadCase{"OneOff", "Show Summaries=0\r\n", false, true},
                    ReadCase{"OtherOff", "Icon Count=0\r\n", true, false},
                    ReadCase{"OtherNumber", "Show Summaries=2\r\nIcon Count=-1\r\n", true, true},
                    ReadCase{"Hexadecimal", "Show Summaries=$0\r\nIcon Count=0x0\r\n", false, false},
                    ReadCase{"Blanks", "Show Summaries= 0 \r\nIcon Count=  0\r\n", false, false},
                    ReadCase{"NoNumber", "Show Summaries=no\r\nIcon Count=off\r\n", true, true},
                    ReadCase{"Empty", "Show Summaries=\r\nIcon Count=\r\n", true, true},
                    ReadCase{"CaseOfTheKeys", "show summaries=0\r\nICON COUNT=0\r\n", false, false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct FetchCase {
    const char* name;
    const char* protocol;
    const char* lines; // "Show Summaries", if any
    bool fetches;
};

void PrintTo(const FetchCase& c, std::ostream* os)
{
    *os << c.name;
}

class SummaryFetch : public MainFixture, public testing::WithParamInterface<FetchCase> {};

// Two new messages of three. The count and the new messages are the same
// either way; only the summaries, and the commands that fetch them, differ.
TEST_P(SummaryFetch, FollowsShowSummaries)
{
    const FetchCase& c = GetParam();
    const bool imap = std::string(c.protocol) == "IMAP";
    WriteValidSettings((std::string("Play Sound=0\r\nSecurity=None\r\nProtocol=") + c.protocol + "\r\n" + c.lines)
                           .c_str());
    Start();
    Vantrel->Timer2->SetEnabled(false);
    std::vector<std::string> lines;
    if (imap) {
        // No IDLE: the connection it opens after a check would take a script.
        const std::string noIdle = "IMAP4rev1 LITERAL+ AUTH=PLAIN";
        const std::vector<std::uint32_t> fetched =
            c.fetches ? std::vector<std::uint32_t>{8, 5} : std::vector<std::uint32_t>{};
        Server.Queue(imap::CheckWithSummaries("alice", "secret", 3, {5, 8}, fetched, noIdle));
        lines = imap::CheckLines("alice", "secret", true, fetched);
    } else {
        Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 200"));
        lines = {"USER alice", "PASS secret", "STAT", "UIDL"};
        if (c.fetches)
            lines.insert(lines.end(), {"CAPA", "TOP 2 0", "TOP 1 0"});
        lines.push_back("QUIT");
    }
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Server.ClientLines(), lines);
    const TAccount* account = Vantrel->Accounts[0];
    EXPECT_EQ(account->MessageCount, 2);
    EXPECT_EQ(account->NewMessages, 2);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    if (!c.fetches) {
        EXPECT_TRUE(account->NewSummaries.empty());
        return;
    }
    // Newest first, decoded.
    const QString newest = imap ? QStringLiteral("8") : QStringLiteral("2");
    const QString older = imap ? QStringLiteral("5") : QStringLiteral("1");
    ASSERT_EQ(account->NewSummaries.size(), 2u);
    EXPECT_EQ(account->NewSummaries[0].From, QStringLiteral("Sender ") + newest);
    EXPECT_EQ(account->NewSummaries[0].Subject, QStringLiteral("Message ") + newest);
    EXPECT_EQ(account->NewSummaries[1].From, QStringLiteral("Sender ") + older);
    EXPECT_EQ(account->NewSummaries[1].Subject, QStringLiteral("Message ") + older);
}

INSTANTIATE_TEST_SUITE_P(Table, SummaryFetch,
                         testing::Values(FetchCase{"Pop3ByDefault", "POP3", "", true},
                                         FetchCase{"Pop3On", "POP3", "Show Summaries=1\r\n", true},
                                         FetchCase{"Pop3Off", "POP3", "Show Summaries=0\r\n", false},
                                         FetchCase{"ImapByDefault", "IMAP", "", true},
                                         FetchCase{"ImapOff", "IMAP", "Show Summaries=0\r\n", false}),
                         [](const testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

// The count on the tray picture: the total waiting by default, none with
// "Icon Count=0", and back to nothing when the icon is reset.
TEST_F(MainFixture, TheIconsCountFollowsIconCount)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "Icon Count=1" : "Icon Count=0");
        WriteValidSettings(on ? "Play Sound=0\r\nSecurity=None\r\n" : "Play Sound=0\r\nSecurity=None\r\nIcon Count=0\r\n");
        if (on)
            Start();
        else
            Restart();
        Vantrel->Timer2->SetEnabled(false);
        EXPECT_EQ(Vantrel->TrayIcon->Count(), 0);
        Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 200"));
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
        EXPECT_EQ(Vantrel->TrayIcon->Count(), on ? 2 : 0);
    }
}

} // namespace
