// The IMAP exchange against a scripted server on loopback: the whole check
// with its unseen count and message ids, how the bytes arrive, untagged
// responses wherever they come, literals both ways, the ways to log in,
// and each way a check fails.

#include "CheckOutcome.h"
#include "Imap.h"
#include "ImapIdle.h"
#include "imap_fixture.h"
#include "ResolverScripted.h"
#include "RunUntil.h"
#include "ScriptedImapServer.h"
#include "TestPki.h"
#include "TlsPop3Peer.h"
#include "TlsSession.h"
#include "Watchdog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

class TestIMAP4 : public TIMAP4 {
public:
    explicit TestIMAP4(TComponent* owner) : TIMAP4(owner)
    {
        TNotifyEvent tick = FTimeOutTimer->OnTimer;
        FTimeOutTimer->OnTimer = [this, tick](TObject* sender) {
            ++Ticks;
            tick(sender);
        };
    }
    bool CountdownArmed() const { return FTimeOutTimer->Enabled(); }
    int Ticks = 0;
};

class ImapFixture : public ImapScriptedFixture<TestIMAP4> {
protected:
    void SetUp() override
    {
        ImapScriptedFixture::SetUp();
        RecordStatuses(Imap, Statuses);
    }

    void RunCheck() { RunWholeCheck(Imap); }

    std::vector<TPOP3Status> Statuses;
};

const std::string StatusLine = "STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";

} // namespace

TEST_F(ImapFixture, WholeCheckCountsTheUnseenAndNamesThem)
{
    Server.Queue(imap::Check("alice", "secret", 5, {3, 9}));
    RunCheck();
    EXPECT_EQ(Imap.MessageCount(), 2);
    EXPECT_EQ(Imap.Messages(), 5u);
    EXPECT_EQ(Imap.UidValidity(), 7u);
    EXPECT_TRUE(Imap.FMessageIdsKnown);
    EXPECT_EQ(Imap.FMessageIds, (QStringList{QStringLiteral("7:3"), QStringLiteral("7:9")}));
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
    EXPECT_EQ(Imap.Socket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(Imap.CountdownArmed());
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.ClientLines(), imap::CheckLines("alice", "secret", true));
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(ImapFixture, NothingUnseenOpensNoMailbox)
{
    Server.Queue(imap::Check("alice", "secret", 4, {}));
    Imap.FMessageIds = {QStringLiteral("from before")};
    RunCheck();
    EXPECT_EQ(Imap.MessageCount(), 0);
    EXPECT_TRUE(Imap.FMessageIdsKnown);
    EXPECT_TRUE(Imap.FMessageIds.isEmpty());
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.ClientLines(), imap::CheckLines("alice", "secret", false));
}

// How the bytes arrive, and what untagged data comes among them, must not
// change what is read.
struct WireCase {
    const char* name;
    std::function<ImapScript()> script;
    int count;
    QStringList ids;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class ImapWire : public ImapFixture, public testing::WithParamInterface<WireCase> {};

TEST_P(ImapWire, CheckSucceeds)
{
    Server.Queue(GetParam().script());
    RunCheck();
    EXPECT_EQ(Imap.MessageCount(), GetParam().count);
    EXPECT_EQ(Imap.FMessageIds, GetParam().ids);
    EXPECT_EQ(Statuses.back(), psIdle);
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

namespace {

// A check whose STATUS is answered with statusReply (untagged and tagged
// lines with their ends) and nothing is unseen, or EXAMINE and SEARCH are
// answered as given.
ImapScript CheckWith(const std::string& greeting, const std::string& loginReply, const std::string& statusReply,
                     const std::string& examineReply = "", const std::string& searchReply = "",
                     bool bytewise = false)
{
    ImapScript s;
    auto send = [&s, bytewise](const std::string& bytes) {
        if (bytewise)
            s.SendBytewise(bytes);
        else
            s.Send(bytes);
    };
    send(greeting);
    s.Expect("A1 LOGIN \"alice\" \"secret\"");
    send(loginReply);
    s.Expect("A2 " + StatusLine);
    send(statusReply);
    int next = 3;
    if (!examineReply.empty()) {
        s.Expect("A3 EXAMINE INBOX");
        send(examineReply);
        s.Expect("A4 UID SEARCH UNSEEN");
        send(searchReply);
        next = 5;
    }
    s.Expect("A" + std::to_string(next) + " LOGOUT");
    send("* BYE bye\r\nA" + std::to_string(next) + " OK done\r\n");
    s.Close();
    return s;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Faults, ImapWire,
    testing::Values(
        WireCase{"OneByteAtATime",
                 [] {
                     return CheckWith(imap::Greeting(), "A1 OK in\r\n",
                                      "* STATUS INBOX (MESSAGES 3 UNSEEN 1 UIDNEXT 9 UIDVALIDITY 4)\r\nA2 OK\r\n",
                                      "* OK [UIDVALIDITY 4] v\r\nA3 OK\r\n", "* SEARCH 8\r\nA4 OK\r\n", true);
                 },
                 1,
                 {QStringLiteral("4:8")}},
        // Untagged data of no concern before a tagged reply, between a
        // command's own data and its completion, and before the greeting's
        // capabilities are used.
        WireCase{"UntaggedBetweenAndInsideReplies",
                 [] {
                     return CheckWith(imap::Greeting(),
                                      "* 4 EXISTS\r\n* 1 RECENT\r\n* OK [ALERT] read this\r\nA1 OK in\r\n",
                                      "* 5 EXISTS\r\n* STATUS INBOX (MESSAGES 5 UNSEEN 2 UIDNEXT 9 UIDVALIDITY 4)\r\n"
                                      "* 2 FETCH (FLAGS (\\Seen))\r\n* 3 EXPUNGE\r\nA2 OK\r\n",
                                      "* FLAGS (\\Seen \\Answered)\r\n* OK [UIDVALIDITY 4] v\r\nA3 OK\r\n",
                                      "* 6 EXISTS\r\n* SEARCH 2 7\r\n* SEARCH 11\r\nA4 OK\r\n");
                 },
                 2,
                 {QStringLiteral("4:2"), QStringLiteral("4:7"), QStringLiteral("4:11")}},
        // The mailbox name as a literal, and a quoted one: both name INBOX.
        WireCase{"LiteralInAResponse",
                 [] {
                     return CheckWith(imap::Greeting(), "A1 OK in\r\n",
                                      "* STATUS {5}\r\ninbox (MESSAGES 3 UNSEEN 0 UIDNEXT 9 UIDVALIDITY 4)\r\n"
                                      "* STATUS \"Other\" (MESSAGES 9 UNSEEN 9)\r\nA2 OK\r\n");
                 },
                 0,
                 {}},
        // IMAP4rev2 answers with ESEARCH and non-synchronizing literals.
        WireCase{"Imap4rev2Replies",
                 [] {
                     return CheckWith("* OK [CAPABILITY IMAP4rev2 AUTH=PLAIN] hi\r\n",
                                      "A1 OK [CAPABILITY IMAP4rev2 IDLE] in\r\n",
                                      "* STATUS {5+}\r\nINBOX (MESSAGES 6 UNSEEN 3 UIDVALIDITY 4)\r\nA2 OK\r\n",
                                      "A3 OK\r\n", "* ESEARCH (TAG \"A4\") UID ALL 3:4,10\r\nA4 OK\r\n");
                 },
                 3,
                 {QStringLiteral("4:3"), QStringLiteral("4:4"), QStringLiteral("4:10")}},
        // Replies that come ahead of their commands wait in what was read.
        WireCase{"RepliesAheadInOnePacket",
                 [] {
                     return CheckWith(imap::Greeting() + "A1 OK in\r\n", "",
                                      "* STATUS INBOX (MESSAGES 1 UNSEEN 0)\r\nA2 OK\r\n");
                 },
                 0,
                 {}},
        WireCase{"LineFeedOnlyAndLowerCase",
                 [] {
                     return CheckWith("* ok [CAPABILITY IMAP4rev1] hi\n", "A1 ok in\n",
                                      "* status INBOX (messages 2 unseen 0)\nA2 ok\n");
                 },
                 0,
                 {}}),
    [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// The ids are an extra: a server that refuses to open INBOX or to search
// it leaves them unknown, and the count stands.
TEST_F(ImapFixture, ARefusedExamineOrSearchLeavesTheIdsUnknown)
{
    for (const bool examine : {true, false}) {
        SCOPED_TRACE(examine ? "EXAMINE" : "UID SEARCH");
        ImapScript s;
        s.Send(imap::Greeting())
            .Expect("A1 LOGIN \"alice\" \"secret\"")
            .Send("A1 OK\r\n")
            .Expect("A2 " + StatusLine)
            .Send("* STATUS INBOX (MESSAGES 4 UNSEEN 2 UIDVALIDITY 3)\r\nA2 OK\r\n")
            .Expect("A3 EXAMINE INBOX");
        int next = 4;
        if (examine) {
            s.Send("A3 NO [NOPERM] not for you\r\n");
        } else {
            s.Send("A3 OK\r\n").Expect("A4 UID SEARCH UNSEEN").Send("A4 BAD [CLIENTBUG] no\r\n");
            next = 5;
        }
        s.Expect("A" + std::to_string(next) + " LOGOUT").Send("* BYE\r\n").Close();
        Server.Queue(s);
        RunCheck();
        EXPECT_EQ(Imap.MessageCount(), 2);
        EXPECT_FALSE(Imap.FMessageIdsKnown);
        EXPECT_TRUE(Imap.FMessageIds.isEmpty());
        ASSERT_TRUE(Server.WaitDone());
        EXPECT_TRUE(Server.Errors().empty());
    }
}

TEST_F(ImapFixture, UserNameAndPasswordGoOutQuotedOrAsLiterals)
{
    Imap.UserName = QStringLiteral("al\"ice\\");
    Imap.Password = QStringLiteral("p\u00e4ss");
    ImapScript s;
    s.Send(imap::Greeting())
        .Expect("A1 LOGIN \"al\\\"ice\\\\\" {5}")
        .Send("+ go on\r\n")
        .Expect("p\xc3\xa4ss")
        .Send("A1 OK in\r\n");
    const int next = imap::AddStat(s, 2, 0, {});
    s.Expect("A" + std::to_string(next) + " LOGOUT").Send("* BYE\r\n").Close();
    Server.Queue(s);
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

// A server that does not take LOGIN at all (BAD) and names PLAIN gets
// AUTHENTICATE PLAIN.
TEST_F(ImapFixture, LoginNotTakenFallsBackToAuthenticatePlain)
{
    ImapScript s;
    s.Send(imap::Greeting())
        .Expect("A1 LOGIN \"alice\" \"secret\"")
        .Send("A1 BAD [CLIENTBUG] LOGIN is not a command here\r\n")
        .Expect("A2 AUTHENTICATE PLAIN")
        .Send("+ \r\n")
        .Expect("AGFsaWNlAHNlY3JldA==")
        .Send("A2 OK in\r\n");
    const int next = imap::AddStat(s, 3, 0, {});
    s.Expect("A" + std::to_string(next) + " LOGOUT").Send("A" + std::to_string(next) + " OK\r\n").Close();
    Server.Queue(s);
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(ImapFixture, PreauthGreetingSkipsTheLogin)
{
    ImapScript s;
    s.Send("* PREAUTH [CAPABILITY IMAP4rev1] logged in\r\n");
    const int next = imap::AddStat(s, 1, 2, {});
    s.Expect("A" + std::to_string(next) + " LOGOUT").Send("* BYE\r\n").Close();
    Server.Queue(s);
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(ImapFixture, CapabilitiesAreAskedWhenTheGreetingHasNone)
{
    ImapScript s;
    s.Send("* OK hi\r\n")
        .Expect("A1 CAPABILITY")
        .Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA1 OK\r\n")
        .Expect("A2 LOGIN \"alice\" \"secret\"")
        .Send("A2 OK\r\n");
    const int next = imap::AddStat(s, 3, 0, {});
    s.Expect("A" + std::to_string(next) + " LOGOUT").Send("* BYE\r\n").Close();
    Server.Queue(s);
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
    EXPECT_TRUE(Imap.HasCapability("AUTH=PLAIN"));
}

// Each way a check fails: its kind, its message and the status it leaves;
// the connection is closed each time.
struct FailureCase {
    const char* name;
    std::function<ImapScript()> script;
    Outcome kind;
    std::string message;
    TPOP3Status status;
    std::int32_t timeOut = 60;
    // For EMailError: what it says the failure means.
    TFailKind failKind = TFailKind::ServerError;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ImapFailure : public ImapFixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(ImapFailure, RaisesAndClosesTheConnection)
{
    const FailureCase& c = GetParam();
    Imap.TimeOut = c.timeOut;
    Server.Queue(c.script());
    const OutcomeOf check([this] { RunCheck(); });
    if (check.Kind == Outcome::Success)
        FAIL() << "the check succeeded";
    EXPECT_EQ(check.Kind, c.kind);
    EXPECT_EQ(check.Message.toStdString(), c.message);
    if (c.kind == Outcome::Mail) {
        EXPECT_EQ(check.FailKind, c.failKind);
    }
    EXPECT_EQ(Imap.Status(), c.status);
    EXPECT_EQ(Imap.Socket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(Imap.CountdownArmed());
    EXPECT_TRUE(Server.WaitSocketsClosed());
    // No password ever went out where the case refuses the login.
    if (std::string(c.name).starts_with("NoPassword")) {
        for (const std::string& line : Server.ClientLines())
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

namespace {

ImapScript LoggedIn()
{
    ImapScript s;
    s.Send(imap::Greeting()).Expect("A1 LOGIN \"alice\" \"secret\"").Send("A1 OK\r\n");
    return s;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, ImapFailure,
    testing::Values(
        FailureCase{"ByeAtTheGreeting", [] { return ImapScript().Send("* BYE [UNAVAILABLE] too busy\r\n").Close(); },
                    Outcome::Mail, "[UNAVAILABLE] too busy", psLoggingIn},
        FailureCase{"GreetingOfAnotherProtocol", [] { return ImapScript().Send("+OK POP3 ready\r\n").Close(); },
                    Outcome::Mail, "+OK POP3 ready", psLoggingIn},
        FailureCase{"WrongPassword",
                    [] {
                        return ImapScript()
                            .Send(imap::Greeting())
                            .Expect("A1 LOGIN \"alice\" \"secret\"")
                            .Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
                            .Silence();
                    },
                    Outcome::Mail, "[AUTHENTICATIONFAILED] Authentication failed.", psLoggingIn, 60,
                    TFailKind::LoginRefused},
        FailureCase{"NoPasswordOnAPlainConnectionMarkedLoginDisabled",
                    [] {
                        return ImapScript().Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n").Silence();
                    },
                    Outcome::Mail, "The server takes no password on a connection without TLS", psLoggingIn, 60,
                    TFailKind::Other},
        FailureCase{"TaggedBad",
                    [] { return LoggedIn().Expect("A2 " + StatusLine).Send("A2 BAD [CLIENTBUG] what?\r\n").Silence(); },
                    Outcome::Mail, "[CLIENTBUG] what?", psLoggingIn},
        FailureCase{"StatusOfAnotherMailboxOnly",
                    [] {
                        return LoggedIn()
                            .Expect("A2 " + StatusLine)
                            .Send("* STATUS Trash (UNSEEN 3)\r\nA2 OK\r\n")
                            .Silence();
                    },
                    Outcome::Mail, "The server did not tell the status of INBOX", psLoggingIn},
        FailureCase{"UnseenBeyond32Bits",
                    [] {
                        return LoggedIn()
                            .Expect("A2 " + StatusLine)
                            .Send("* STATUS INBOX (UNSEEN 2147483648)\r\nA2 OK\r\n")
                            .Silence();
                    },
                    Outcome::Convert, "'2147483648' is not a valid integer value", psLoggingIn},
        FailureCase{"OverlongLiteral",
                    [] {
                        return LoggedIn()
                            .Expect("A2 " + StatusLine)
                            .Send("* STATUS {4097}\r\n" + std::string(4097, 'x') + " (UNSEEN 1)\r\nA2 OK\r\n")
                            .Silence();
                    },
                    Outcome::Mail, "Reply line too long", psLoggingIn, 60, TFailKind::Other},
        FailureCase{"EndlessLine", [] { return ImapScript().Endless(); }, Outcome::Mail, "Reply line too long",
                    psLoggingIn, 60, TFailKind::Other},
        FailureCase{"ClosedWithoutBye",
                    [] { return LoggedIn().Expect("A2 " + StatusLine).Send("* 1 EXISTS\r\n").Close(); },
                    Outcome::Mail, "", psLoggingIn},
        FailureCase{"ByeInTheMiddle",
                    [] {
                        return LoggedIn()
                            .Expect("A2 " + StatusLine)
                            .Send("* BYE Autologout; idle for too long\r\n")
                            .Close();
                    },
                    Outcome::Mail, "Autologout; idle for too long", psLoggingIn},
        FailureCase{"UnbalancedList",
                    [] {
                        return LoggedIn().Expect("A2 " + StatusLine).Send("* STATUS INBOX (UNSEEN 1\r\n").Silence();
                    },
                    Outcome::Mail, "* STATUS INBOX (UNSEEN 1", psLoggingIn},
        FailureCase{"ServerNeverAnswers", [] { return ImapScript().Silence(); }, Outcome::TimedOut,
                    "Operation timed out", psLoggingIn, 1},
        FailureCase{"LogoutRefused",
                    [] {
                        ImapScript s = LoggedIn();
                        imap::AddStat(s, 2, 0, {});
                        return s.Expect("A3 LOGOUT").Send("A3 NO not now\r\n").Silence();
                    },
                    Outcome::Mail, "not now", psLoggingOut}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// STARTTLS is asked for before anything else; a refusal ends the check
// with no login, and a PREAUTH greeting, which would leave the session in
// the clear, ends it before any command.
TEST_F(ImapFixture, StartTlsRefusedOrPreauthSendsNoPassword)
{
    Imap.Security = secStartTls;
    Server.Queue(ImapScript().Send(imap::Greeting()).Expect("A1 STARTTLS").Send("A1 NO [UNAVAILABLE] not today\r\n").Silence());
    const OutcomeOf refused([this] { RunCheck(); });
    EXPECT_EQ(refused.Kind, Outcome::Mail);
    EXPECT_EQ(refused.Message.toStdString(), "[UNAVAILABLE] not today");
    EXPECT_EQ(refused.FailKind, TFailKind::StlsRefused);
    ASSERT_TRUE(Server.WaitSocketsClosed());

    Server.Queue(ImapScript().Send("* PREAUTH hi\r\n").Silence());
    const OutcomeOf preauth([this] { RunCheck(); });
    EXPECT_EQ(preauth.Kind, Outcome::Mail);
    EXPECT_EQ(preauth.Message.toStdString(), "The server logged in before the connection was secured");
    ASSERT_TRUE(Server.WaitSocketsClosed());
    EXPECT_EQ(Server.ClientLines(), (std::vector<std::string>{"A1 STARTTLS"}));
}

// RFC 3501 section 6.2.3: a NO to LOGIN refuses the user name or password,
// whatever its code; the same password never goes out again by another
// mechanism. The check fails with LOGIN's own reply.
TEST_F(ImapFixture, ALoginRefusedWithNoIsNotTriedAgain)
{
    for (const std::string reply : {"A1 NO Login failed.", "A1 NO [PRIVACYREQUIRED] Connection offers no privacy",
                                    "A1 NO [UNAVAILABLE] backend down", "A1 NO [AUTHENTICATIONFAILED] no"}) {
        SCOPED_TRACE(reply);
        const std::size_t before = Server.ClientLines().size();
        Server.Queue(ImapScript()
                         .Send(imap::Greeting())
                         .Expect("A1 LOGIN \"alice\" \"secret\"")
                         .Send(reply + "\r\n")
                         .Silence());
        const OutcomeOf check([this] { RunCheck(); });
        EXPECT_EQ(check.Kind, Outcome::Mail);
        EXPECT_EQ(check.FailKind, TFailKind::LoginRefused);
        EXPECT_EQ(check.Message.toStdString(), reply.substr(6));
        ASSERT_TRUE(Server.WaitSocketsClosed());
        const std::vector<std::string> lines = Server.ClientLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                  std::vector<std::string>{"A1 LOGIN \"alice\" \"secret\""});
    }
    EXPECT_TRUE(Server.Errors().empty());
}

// One countdown per command, from its first byte to its tagged response:
// untagged data that keep coming, more often than once a tick, do not
// hold the command open. The greeting and LOGIN take no time here, so the
// ticks are those of the STATUS alone: TimeOut 1, and one more, since the
// check's ceiling keeps the timer ticking.
TEST_F(ImapFixture, UntaggedDataCannotHoldACommandOpen)
{
    Imap.TimeOut = 1;
    ImapScript s = ImapScript().Send(imap::Greeting()).Expect("A1 LOGIN \"alice\" \"secret\"").Send("A1 OK\r\n");
    s.Expect("A2 " + StatusLine);
    for (int i = 0; i < 20; ++i)
        s.SendAfter(300ms, "* OK still busy\r\n");
    s.Send("* STATUS INBOX (MESSAGES 1 UNSEEN 0)\r\nA2 OK\r\n").Expect("A3 LOGOUT").Send("A3 OK\r\n").Close();
    Server.Queue(s);
    const OutcomeOf check([this] { RunCheck(); });
    EXPECT_EQ(check.Kind, Outcome::TimedOut);
    EXPECT_GE(Imap.Ticks, 1);
    EXPECT_LE(Imap.Ticks, 2);
    EXPECT_EQ(Imap.Socket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(Imap.CountdownArmed());
    EXPECT_TRUE(Server.WaitSocketsClosed());
}

// A server that answers each command just before its countdown would run
// out still cannot hold the check: the check's ceiling, CheckTimeOuts
// countdowns, ends it. Each reply here comes after 0.875 s, within every
// command's countdown (at least TimeOut, 1 s), so the ceiling's 4 ticks end
// the check after the LOGIN and the STATUS, in the UID SEARCH's wait (or,
// with ticks that Qt lets come early, the EXAMINE's).
TEST_F(ImapFixture, TheWholeCheckHasACeiling)
{
    Imap.TimeOut = 1;
    ImapScript s;
    s.SendAfter(875ms, imap::Greeting())
        .Expect("A1 LOGIN \"alice\" \"secret\"")
        .SendAfter(875ms, "A1 OK\r\n")
        .Expect("A2 " + StatusLine)
        .SendAfter(875ms, "* STATUS INBOX (MESSAGES 3 UNSEEN 1 UIDVALIDITY 7)\r\nA2 OK\r\n")
        .Expect("A3 EXAMINE INBOX")
        .SendAfter(875ms, "A3 OK\r\n")
        .Expect("A4 UID SEARCH UNSEEN")
        .SendAfter(875ms, "* SEARCH 3\r\nA4 OK\r\n")
        .Expect("A5 LOGOUT")
        .SendAfter(875ms, "A5 OK\r\n")
        .Close();
    Server.Queue(s);
    const OutcomeOf check([this] { RunCheck(); });
    EXPECT_EQ(check.Kind, Outcome::TimedOut);
    EXPECT_EQ(Imap.Ticks, TIMAP4::CheckTimeOuts * Imap.TimeOut);
    EXPECT_FALSE(Imap.CountdownArmed());
    EXPECT_TRUE(Server.WaitSocketsClosed());
    EXPECT_GE(Server.ClientLines().size(), 3u);
}

namespace {

// "* SEARCH" and the UIDs from first on, count of them, with the line end.
std::string SearchLine(std::uint32_t first, std::uint32_t count)
{
    std::string line = "* SEARCH";
    for (std::uint32_t uid = first; uid < first + count; ++uid)
        line += " " + std::to_string(uid);
    return line + "\r\n";
}

// A logged-in check whose STATUS counts unseen messages and whose UID
// SEARCH is answered with searchReply (untagged and tagged lines).
ImapScript SearchCheck(std::uint32_t unseen, const std::string& searchReply)
{
    return LoggedIn()
        .Expect("A2 " + StatusLine)
        .Send("* STATUS INBOX (MESSAGES " + std::to_string(unseen) + " UNSEEN " + std::to_string(unseen) +
              " UIDVALIDITY 7)\r\nA2 OK\r\n")
        .Expect("A3 EXAMINE INBOX")
        .Send("A3 OK\r\n")
        .Expect("A4 UID SEARCH UNSEEN")
        .Send(searchReply)
        .Expect("A5 LOGOUT")
        .Send("* BYE\r\nA5 OK\r\n")
        .Close();
}

struct SearchCase {
    const char* name;
    std::function<std::string()> reply;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

} // namespace

// The ids are an extra. A UID SEARCH answer that is too long to read, or
// names more UIDs than a check takes, leaves them unknown; the count
// stands and the check goes on to its LOGOUT. The connection is read to
// the end of the long response (its literals included) and goes on after
// it.
class ImapSearchBeyondBounds : public ImapFixture, public testing::WithParamInterface<SearchCase> {};

TEST_P(ImapSearchBeyondBounds, KeepsTheCountAndLeavesTheIdsUnknown)
{
    constexpr std::uint32_t unseen = 300000;
    Server.Queue(SearchCheck(unseen, GetParam().reply()));
    Imap.FMessageIds = {QStringLiteral("from before")};
    RunCheck();
    EXPECT_EQ(Imap.MessageCount(), static_cast<std::int32_t>(unseen));
    EXPECT_FALSE(Imap.FMessageIdsKnown);
    EXPECT_TRUE(Imap.FMessageIds.isEmpty());
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ImapSearchBeyondBounds,
    testing::Values(
        // 140,000 UIDs of seven digits: more than a mebibyte in one line.
        SearchCase{"OverlongLine", [] { return SearchLine(1000000, 140000) + "A4 OK done\r\n"; }},
        // A literal too long to read, with what looks like the tagged reply
        // inside it: only the bytes after it end the command.
        SearchCase{"OverlongLiteral",
                   [] {
                       const std::string inside = std::string(1200000, 'x') + "\r\nA4 OK fake\r\n";
                       return "* SEARCH {" + std::to_string(inside.size()) + "}\r\n" + inside + " 5\r\n" +
                              SearchLine(9, 3) + "A4 OK done\r\n";
                   }},
        // Many SEARCH responses, each within its bound, with more UIDs in
        // all than one check takes.
        SearchCase{"MoreUidsThanACheckTakes",
                   [] {
                       std::string reply;
                       for (std::uint32_t first = 1; first <= 300000; first += 1000)
                           reply += SearchLine(first, 1000);
                       return reply + "A4 OK done\r\n";
                   }},
        SearchCase{"MoreUidsThanACheckTakesInEsearch",
                   [] { return std::string("* ESEARCH (TAG \"A4\") UID ALL 1:300000\r\nA4 OK done\r\n"); }}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

namespace {

// The bytes the C heap holds in use, those of its mappings of their own
// (large blocks) included, for a test that follows a peak.
std::size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

// SEARCH and ESEARCH data that come while no UID SEARCH is under way
// name no unseen messages and are not kept, however many UIDs they name:
// with STATUS, SEARCH lines and an ESEARCH of a million UIDs neither grow
// the heap (sampled while the check waits) nor become ids.
TEST_F(ImapFixture, SearchDataOutsideUidSearchAreNotKept)
{
    std::string flood = "* ESEARCH (TAG \"A2\") UID ALL 1:1000000\r\n";
    for (std::uint32_t first = 1; first < 100000; first += 500)
        flood += SearchLine(first, 500);
    ImapScript s = LoggedIn();
    s.Expect("A2 " + StatusLine).Send(flood).Send("* STATUS INBOX (MESSAGES 2 UNSEEN 2 UIDVALIDITY 7)\r\nA2 OK\r\n");
    s.Expect("A3 EXAMINE INBOX").Send("* SEARCH 99\r\nA3 OK\r\n");
    s.Expect("A4 UID SEARCH UNSEEN").Send("* SEARCH 3 9\r\nA4 OK\r\n");
    s.Expect("A5 LOGOUT").Send("* SEARCH 98\r\n* BYE\r\nA5 OK\r\n").Close();
    flood.clear();
    flood.shrink_to_fit();
    Server.Queue(std::move(s));

    const std::size_t base = HeapInUse();
    std::size_t peak = base;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&peak] { peak = std::max(peak, HeapInUse()); });
    sample.start(2);
    RunCheck();
    sample.stop();
    EXPECT_EQ(Imap.FMessageIds, (QStringList{QStringLiteral("7:3"), QStringLiteral("7:9")}));
    // Kept, they would take some 4 MiB; not kept, the one response read.
    EXPECT_LT(peak - base, std::size_t{2} * 1024 * 1024);
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

namespace {

// For as long as it lives, the client trusts the test CA alone (SSL_CERT_FILE
// holds only its certificate, SSL_CERT_DIR is an empty folder).
class TrustTestCa {
public:
    TrustTestCa()
    {
        EXPECT_TRUE(FFolder.isValid() && QDir(FFolder.path()).mkdir(QStringLiteral("certs")));
        QFile ca(FFolder.filePath(QStringLiteral("ca.pem")));
        const std::string pem = TestPki::Shared().TrustedCaPem();
        EXPECT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(pem.data(), static_cast<qint64>(pem.size()));
        ca.close();
        Set("SSL_CERT_FILE", QFile::encodeName(ca.fileName()));
        Set("SSL_CERT_DIR", QFile::encodeName(FFolder.filePath(QStringLiteral("certs"))));
    }
    ~TrustTestCa()
    {
        for (const auto& [name, value] : FBefore)
            value ? qputenv(name, *value) : qunsetenv(name);
        platform::TlsSession::ForgetSessions();
    }
    TrustTestCa(const TrustTestCa&) = delete;
    TrustTestCa& operator=(const TrustTestCa&) = delete;

private:
    void Set(const char* name, const QByteArray& value)
    {
        FBefore.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }

    QTemporaryDir FFolder;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> FBefore;
};

} // namespace

// RFC 3501 section 6.2.1: what came before the TLS handshake counts for
// nothing. A BYE that a man in the middle put before STARTTLS's OK must
// neither be shown as the server's reason when the secured connection
// closes nor make a close without BYE pass for the end of a logout.
TEST_F(ImapFixture, AByeBeforeStartTlsCountsForNothing)
{
    TrustTestCa trust;
    TlsPop3Peer peer({TestPki::Shared().Issue({{"mail.example.test"}, {}})});
    Resolver->SetService(QStringLiteral("imap"), peer.Port());
    Imap.Security = secStartTls;
    Imap.TimeOut = 10;
    const auto secured = [] {
        return TlsPop3Script()
            .Send("* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] hi\r\n")
            .Expect("A1 STARTTLS")
            .Send("* BYE [ALERT] injected\r\nA1 OK begin TLS\r\n")
            .AcceptTls()
            .Expect("A2 CAPABILITY")
            .Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA2 OK\r\n")
            .Expect("A3 LOGIN \"alice\" \"secret\"")
            .Send("A3 OK\r\n");
    };
    // Closed during STATUS: the close alone is what there is to tell.
    peer.Queue(secured().Expect("A4 " + StatusLine).CloseNotify());
    const OutcomeOf closed([this] { RunCheck(); });
    EXPECT_EQ(closed.Kind, Outcome::Mail);
    EXPECT_EQ(closed.Message.toStdString(), "");
    ASSERT_TRUE(peer.WaitOver());

    // Closed at LOGOUT without a BYE of its own: not a logout that ended.
    TlsPop3Script logout = secured();
    logout.Expect("A4 " + StatusLine)
        .Send("* STATUS INBOX (MESSAGES 1 UNSEEN 0)\r\nA4 OK\r\n")
        .Expect("A5 LOGOUT")
        .CloseNotify();
    peer.Queue(logout);
    const OutcomeOf loggedOut([this] { RunCheck(); });
    EXPECT_EQ(loggedOut.Kind, Outcome::Mail);
    EXPECT_EQ(loggedOut.Message.toStdString(), "");
    EXPECT_EQ(Imap.Status(), psLoggingOut);
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(peer.Errors().empty());
}

// The IDLE connection reads a buffer, parses what is whole and reads
// again, so that what it holds is bounded by one response, however fast
// the server keeps sending: 16 MiB of untagged data at once, sampled
// between notifications, never become a heap of that size.
TEST(ImapIdleInput, AServerThatKeepsSendingIsReadABufferAtATime)
{
    Watchdog dog{std::chrono::seconds(60)};
    ScriptedImapServer server;
    std::string flood;
    while (flood.size() < 16 * 1024 * 1024)
        flood += "* OK " + std::string(4000, 'x') + "\r\n";
    server.Queue(ImapScript()
                     .Send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n")
                     .Expect("I1 CAPABILITY")
                     .Send("* CAPABILITY IMAP4rev1 IDLE\r\nI1 OK\r\n")
                     .Expect("I2 LOGIN \"alice\" \"secret\"")
                     .Send("I2 OK\r\n")
                     .Expect("I3 EXAMINE INBOX")
                     .Send("I3 OK\r\n")
                     .Expect("I4 IDLE")
                     .Send("+ idling\r\n" + flood + "* 3 EXISTS\r\n")
                     .Expect("DONE")
                     .Expect("L LOGOUT")
                     .Silence());
    flood.clear();
    flood.shrink_to_fit();
    TImapIdle idle(nullptr);
    int changes = 0;
    idle.OnChange = [&changes](TObject*) { ++changes; };

    const std::size_t base = HeapInUse();
    std::size_t peak = base;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&peak] { peak = std::max(peak, HeapInUse()); });
    sample.start(1);
    platform::SOCKADDR_INET loopback;
    loopback.Ipv4 = platform::SOCKADDR_IN{};
    loopback.Ipv4.sin_family = platform::AF_INET;
    loopback.Ipv4.sin_addr = platform::inet_addr("127.0.0.1");
    idle.Start(loopback, server.Port(), QString(), secNone, QStringLiteral("alice"), QStringLiteral("secret"));
    ASSERT_TRUE(RunUntil([&] { return changes == 1; }, std::chrono::seconds(30)));
    sample.stop();
    EXPECT_EQ(idle.State(), TImapIdle::isIdle);
    EXPECT_LT(peak - base, std::size_t{2} * 1024 * 1024);
    idle.Stop();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}
