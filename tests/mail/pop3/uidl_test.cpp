// UIDL: the listing of unique ids after STAT, a multi-line reply with
// dot-stuffing, bounded in lines and bytes.

#include "pop3_fixture.h"

#include <string>

namespace {

using namespace std::chrono_literals;

// A check up to UIDL, answered with listing (sent as it stands), then QUIT
// when quit is set; otherwise the server closes its side after the listing.
Pop3Script UidlScript(const std::string& listing, bool quit = true, bool bytewise = false)
{
    Pop3Script script;
    script.Send("+OK ready\r\n")
        .Expect("USER alice").Send("+OK\r\n")
        .Expect("PASS secret").Send("+OK\r\n")
        .Expect("STAT").Send("+OK 3 300\r\n")
        .Expect("UIDL");
    if (bytewise)
        script.SendBytewise(listing, 0ms);
    else
        script.Send(listing);
    if (quit)
        script.Expect("QUIT").Send("+OK\r\n").Close();
    else
        script.Close();
    return script;
}

void CheckUpToUidl(TestPOP3& pop)
{
    pop.Connect();
    pop.Login();
    pop.Stat();
    pop.Uidl();
}

struct ListingCase {
    const char* name;
    std::string listing;
    bool bytewise;
    bool known;
    QStringList ids;
};

class UidlListing : public Pop3Fixture, public testing::WithParamInterface<ListingCase> {};

TEST_P(UidlListing, GivesTheIdsOrTellsThatItHasNone)
{
    const ListingCase& c = GetParam();
    Server.Queue(UidlScript(c.listing, true, c.bytewise));
    CheckUpToUidl(Pop);
    EXPECT_EQ(Pop.FMessageIdsKnown, c.known);
    EXPECT_EQ(Pop.FMessageIds, c.ids);
    // The connection is still in the TRANSACTION state: QUIT goes through.
    Pop.Quit();
    Pop.Disconnect();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty()) << Server.Errors().front();
}

INSTANTIATE_TEST_SUITE_P(
    , UidlListing,
    testing::Values(
        ListingCase{"Plain", "+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7\r\n.\r\n", false, true,
                    {QStringLiteral("whqtswO00WBw418f9t5JxYwZ"), QStringLiteral("QhdPYR:00WBw1Ph7x7")}},
        // RFC 1939 section 3: a line that begins with "." is sent with one
        // more. A stuffed ".." is the line "." and no terminator: the
        // listing goes on to the real one (and, not being "number id", is
        // unusable).
        ListingCase{"DotStuffedIds", "+OK\r\n1 .a\r\n2 b\r\n.\r\n", false, true,
                    {QStringLiteral(".a"), QStringLiteral("b")}},
        ListingCase{"StuffedLineOfOnlyDots", "+OK\r\n1 x\r\n..\r\n.\r\n", false, false, {}},
        ListingCase{"BareLineFeeds", "+OK\n1 a\n2 b\n.\n", false, true, {QStringLiteral("a"), QStringLiteral("b")}},
        ListingCase{"OneByteAtATime", "+OK\r\n1 first\r\n2 second\r\n3 third\r\n.\r\n", true, true,
                    {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}},
        ListingCase{"Empty", "+OK\r\n.\r\n", false, true, {}},
        ListingCase{"Refused", "-ERR command not implemented\r\n", false, false, {}},
        // A line that is not "number id" makes the whole listing unusable.
        ListingCase{"NoNumber", "+OK\r\nx a\r\n.\r\n", false, false, {}},
        ListingCase{"NoId", "+OK\r\n1\r\n2 b\r\n.\r\n", false, false, {}},
        ListingCase{"ControlInId", "+OK\r\n1 a\tb\r\n.\r\n", false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a line that begins with "." is stuffed: dots inside an id stay.
TEST_F(Pop3Fixture, DotsInsideAnIdStay)
{
    Server.Queue(UidlScript("+OK\r\n1 a\r\n2 ..b\r\n3 c\r\n.\r\n"));
    CheckUpToUidl(Pop);
    EXPECT_TRUE(Pop.FMessageIdsKnown);
    EXPECT_EQ(Pop.FMessageIds, (QStringList{QStringLiteral("a"), QStringLiteral("..b"), QStringLiteral("c")}));
    Pop.Quit();
    ASSERT_TRUE(Server.WaitDone());
}

TEST_F(Pop3Fixture, AListingForAHundredThousandMessagesIsWithinTheBound)
{
    std::string listing = "+OK\r\n";
    const std::string longId(70, 'x');
    for (int i = 1; i <= 100000; ++i)
        listing += std::to_string(i) + " " + longId.substr(0, 70 - std::to_string(i).size()) + std::to_string(i)
                   + "\r\n";
    listing += ".\r\n";
    Server.Queue(UidlScript(listing));
    CheckUpToUidl(Pop);
    EXPECT_TRUE(Pop.FMessageIdsKnown);
    ASSERT_EQ(Pop.FMessageIds.size(), 100000);
    EXPECT_EQ(Pop.FMessageIds.last().size(), 70);
    Pop.Quit();
    ASSERT_TRUE(Server.WaitDone());
}

struct BoundCase {
    const char* name;
    std::string listing;
};

class UidlBound : public Pop3Fixture, public testing::WithParamInterface<BoundCase> {};

// Beyond the bound the check fails as an overlong reply line does: the
// client stops reading, closes the connection and raises.
TEST_P(UidlBound, ALongerListingFailsTheCheck)
{
    Server.Queue(UidlScript(GetParam().listing, false));
    EXPECT_EQ(OutcomeOf([this] { CheckUpToUidl(Pop); }).Kind, Outcome::Mail);
    EXPECT_FALSE(Pop.FMessageIdsKnown);
    EXPECT_TRUE(Pop.FMessageIds.isEmpty());
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(Server.WaitDone());
}

std::string Lines(int count, int idLength)
{
    std::string listing = "+OK\r\n";
    const std::string id(static_cast<std::size_t>(idLength), 'u');
    for (int i = 1; i <= count; ++i)
        listing += std::to_string(i) + " " + id + "\r\n";
    return listing + ".\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    , UidlBound,
    testing::Values(BoundCase{"TooManyLines", Lines(TPOP3::MaxUidlLines + 1, 1)},
                    BoundCase{"TooManyBytes", Lines(TPOP3::MaxUidlBytes / 3900 + 1, 3990)},
                    BoundCase{"OverlongLine", "+OK\r\n1 " + std::string(TPOP3::MaxReplyLine, 'l') + "\r\n.\r\n"},
                    BoundCase{"ClosedBeforeTheEnd", "+OK\r\n1 a\r\n2 b"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
