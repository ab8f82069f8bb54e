// The IDLE connection against a scripted server on loopback: it logs in,
// selects INBOX and idles; reports the server's changes; renews IDLE; opens
// again after the server said BYE; gives up where the server offers no
// IDLE; and a stop ends it at once with DONE and LOGOUT.

#include "ImapIdle.h"
#include "ScriptedImapServer.h"
#include "SocketOptions.h"
#include "RunUntil.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

platform::SOCKADDR_INET Loopback()
{
    platform::SOCKADDR_INET a;
    a.Ipv4 = platform::SOCKADDR_IN{};
    a.Ipv4.sin_family = platform::AF_INET;
    a.Ipv4.sin_addr = platform::inet_addr("127.0.0.1");
    return a;
}


// Greeting, CAPABILITY, LOGIN, EXAMINE, IDLE and its continuation.
ImapScript UpToIdle(const std::string& caps = imap::Capabilities)
{
    ImapScript s;
    s.Send("* OK ready\r\n")
        .Expect("I1 CAPABILITY")
        .Send("* CAPABILITY " + caps + "\r\nI1 OK\r\n")
        .Expect("I2 LOGIN \"alice\" \"secret\"")
        .Send("I2 OK [CAPABILITY " + caps + "] in\r\n")
        .Expect("I3 EXAMINE INBOX")
        // What EXAMINE reports is the state, not a change.
        .Send("* 2 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] v\r\nI3 OK [READ-ONLY] done\r\n")
        .Expect("I4 IDLE")
        .Send("+ idling\r\n");
    return s;
}

class ImapIdleTest : public testing::Test {
protected:
    void SetUp() override
    {
        Idle.OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, &Idle);
            ++Changes;
        };
    }
    void Start() { Idle.Start(Loopback(), Server.Port(), QString(), secNone,
                              QStringLiteral("alice"), QStringLiteral("secret")); }

    Watchdog Dog{std::chrono::seconds(60)};
    ScriptedImapServer Server;
    TImapIdle Idle{nullptr};
    int Changes = 0;
};

} // namespace

TEST_F(ImapIdleTest, ReportsChangesRenewsAndStopsWithDoneAndLogout)
{
    Idle.RenewAfter = 300;
    Server.Queue(UpToIdle()
                     .Send("* 3 EXISTS\r\n* 2 FETCH (FLAGS (\\Seen))\r\n* 1 EXPUNGE\r\n")
                     .Expect("DONE")
                     .Send("I4 OK idle done\r\n")
                     .Expect("I5 IDLE")
                     .Send("+ idling\r\n")
                     .Expect("DONE")
                     .Expect("L LOGOUT")
                     .Silence());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Changes == 3; }));
    EXPECT_EQ(Idle.State(), TImapIdle::isIdle);
    ASSERT_TRUE(RunUntil([this] { return Server.ClientLines().size() == 6 && Idle.State() == TImapIdle::isIdle; }));
    Idle.Stop();
    EXPECT_EQ(Idle.State(), TImapIdle::isOff);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
    EXPECT_EQ(Changes, 3);
}

// BYE during IDLE and the close after it drop the connection; it opens
// again after the retry delay, and its return counts as a change, since
// mail may have come while it was away.
TEST_F(ImapIdleTest, ByeDuringIdleOpensAgainAfterTheDelay)
{
    Idle.RetryDelay = 100;
    Server.Queue(UpToIdle().Send("* BYE server shutting down\r\n").Close());
    Server.Queue(UpToIdle().Silence());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Server.Accepted() == 2 && Idle.State() == TImapIdle::isIdle; }));
    EXPECT_EQ(Changes, 1);
    Idle.Stop();
    EXPECT_TRUE(Server.WaitDone());
}

// A connection cut without a word is dropped the same way; a wake opens
// it again at once rather than after the delay.
TEST_F(ImapIdleTest, AWakeOpensAgainAtOnce)
{
    Idle.RetryDelay = 60 * 60 * 1000;
    Server.Queue(UpToIdle().Close());
    Server.Queue(UpToIdle().Silence());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isRetryWait; }));
    Idle.Wake();
    ASSERT_TRUE(RunUntil([this] { return Server.Accepted() == 2 && Idle.State() == TImapIdle::isIdle; }));
    Idle.Stop();
}

// Where the server offers no IDLE, or takes no password without TLS, the
// connection ends before any password goes out and is not tried again.
TEST_F(ImapIdleTest, NoIdleOrLoginDisabledGivesUpWithoutAPassword)
{
    for (const char* caps : {"IMAP4rev1 AUTH=PLAIN", "IMAP4rev1 IDLE AUTH=PLAIN LOGINDISABLED"}) {
        SCOPED_TRACE(caps);
        ScriptedImapServer server;
        server.Queue(ImapScript()
                         .Send("* OK ready\r\n")
                         .Expect("I1 CAPABILITY")
                         .Send("* CAPABILITY " + std::string(caps) + "\r\nI1 OK\r\n")
                         .Silence());
        Idle.Start(Loopback(), server.Port(), QString(), secNone, QStringLiteral("alice"),
                   QStringLiteral("secret"));
        ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isRefused; }));
        EXPECT_TRUE(server.WaitDone());
        EXPECT_EQ(server.ClientLines(), std::vector<std::string>{"I1 CAPABILITY"});
        EXPECT_EQ(server.Accepted(), 1);
        Idle.Stop();
    }
}

TEST_F(ImapIdleTest, ALiteralLoginWaitsForTheContinuation)
{
    ImapScript s;
    s.Send("* OK ready\r\n")
        .Expect("I1 CAPABILITY")
        .Send("* CAPABILITY IMAP4rev1 IDLE\r\nI1 OK\r\n")
        .Expect("I2 LOGIN \"alice\" {5}")
        .Send("+ go on\r\n")
        .Expect("p\xc3\xa4ss")
        .Send("I2 OK\r\n")
        .Expect("I3 EXAMINE INBOX")
        .Send("I3 OK\r\n")
        .Expect("I4 IDLE")
        .Send("+ idling\r\n")
        .Silence();
    Server.Queue(s);
    Idle.Start(Loopback(), Server.Port(), QString(), secNone, QStringLiteral("alice"),
               QStringLiteral("p\u00e4ss"));
    ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isIdle; }));
    Idle.Stop();
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

// An EXISTS between the renewed IDLE command and its continuation is a
// change like one during IDLE.
TEST_F(ImapIdleTest, AChangeBeforeTheRenewedIdlesContinuationCounts)
{
    Idle.RenewAfter = 200;
    Server.Queue(UpToIdle()
                     .Expect("DONE")
                     .Send("I4 OK idle done\r\n")
                     .Expect("I5 IDLE")
                     .Send("* 3 EXISTS\r\n+ idling\r\n")
                     .Silence());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Changes == 1; }));
    EXPECT_EQ(Idle.State(), TImapIdle::isIdle);
    Idle.Stop();
}

// A send that fails (the server reset the connection, and its notice is
// not read yet) drops the connection then and there: it does not wait out
// a step's TimeOut as if the command had gone.
TEST_F(ImapIdleTest, AFailedDoneDropsAtOnce)
{
    Idle.KeepAliveTime = 0; // every completed check renews
    // The reset comes a while after the continuation, so that this side
    // idles first.
    Server.Queue(UpToIdle().SendAfter(std::chrono::milliseconds(500), "* OK still here\r\n").Reset());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isIdle; }));
    // The reset reaches this side's socket; nothing reads it before the
    // next completed check renews IDLE.
    ASSERT_TRUE(Server.WaitDone());
    Start();
    EXPECT_EQ(Idle.State(), TImapIdle::isRetryWait);
    Idle.Stop();
}

// A connection that idles while its server went silent is tested after a
// completed check: DONE must be answered within TimeOut, else the
// connection is dropped and opened again. One that just heard from its
// server is left as it is.
TEST_F(ImapIdleTest, ACompletedCheckRevalidatesASilentConnection)
{
    Idle.TimeOut = 1;
    Idle.RetryDelay = 60 * 60 * 1000;
    Server.Queue(UpToIdle().Expect("DONE").Silence());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isIdle; }));
    // Just heard from: nothing is sent.
    Start();
    EXPECT_EQ(Idle.State(), TImapIdle::isIdle);
    Idle.KeepAliveTime = 0;
    Start();
    EXPECT_EQ(Idle.State(), TImapIdle::isDone);
    ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isRetryWait; }));
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
    Idle.Stop();
}

// The delays between retries grow for a server that drops the connection
// as soon as it idles; a completed check does not cut a delay short.
TEST_F(ImapIdleTest, DropsRightAfterIdlingDoubleTheDelay)
{
    Idle.RetryDelay = 20;
    for (int i = 0; i < 4; ++i)
        Server.Queue(UpToIdle().Send("* BYE not today\r\n").Close());
    Server.Queue(UpToIdle().Silence());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Server.Accepted() == 5 && Idle.State() == TImapIdle::isIdle; }));
    EXPECT_EQ(Idle.NextRetryDelay(), 20 << 4);
    // Every return after a drop may have missed mail.
    EXPECT_EQ(Changes, 4);
    Idle.Stop();

    ScriptedImapServer server;
    server.Queue(UpToIdle().Close());
    Idle.RetryDelay = 60 * 60 * 1000;
    Idle.Start(Loopback(), server.Port(), QString(), secNone, QStringLiteral("alice"), QStringLiteral("secret"));
    ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isRetryWait; }));
    Idle.Start(Loopback(), server.Port(), QString(), secNone, QStringLiteral("alice"), QStringLiteral("secret"));
    EXPECT_EQ(Idle.State(), TImapIdle::isRetryWait);
    EXPECT_EQ(server.Accepted(), 1);
    Idle.Stop();
}

// A server that vanishes without a word (no FIN, no reset) is found by
// the connection's keepalive probes: a minute of silence, then six probes
// ten seconds apart.
TEST_F(ImapIdleTest, TheConnectionProbesASilentServer)
{
    Server.Queue(UpToIdle().Silence());
    Start();
    ASSERT_TRUE(RunUntil([this] { return Idle.State() == TImapIdle::isIdle; }));
    EXPECT_EQ(KeepAliveOfSocketTo(Server.Port()), (std::vector<int>{1, 60, 10, 6}));
    Idle.Stop();
}

// With an access token the IDLE connection logs in as the check does:
// OAUTHBEARER where offered (else XOAUTH2), the initial response on the
// command line with SASL-IR and after the continuation without; a failure
// challenge is answered ("AQ==" for OAUTHBEARER, an empty line for
// XOAUTH2) and the server's NO stops IDLE as a refused password does. The
// password never goes out.
namespace {

struct TokenCase {
    const char* name;
    std::string caps;
    bool refused;  // the server sends the failure challenge, then NO
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// The client's first message, base64, as RFC 7628 section 3.1 and the
// XOAUTH2 form write it.
std::string TokenMessage(bool bearer, std::uint16_t port)
{
    const QByteArray message =
        bearer ? "n,a=alice,\x01host=imap.example.test\x01port=" + QByteArray::number(port) +
                     "\x01"
                     "auth=Bearer tok-123\x01\x01"
               : QByteArray("user=alice\x01"
                            "auth=Bearer tok-123\x01\x01");
    return message.toBase64().toStdString();
}

class ImapIdleTokenTest : public ImapIdleTest, public testing::WithParamInterface<TokenCase> {};

} // namespace

TEST_P(ImapIdleTokenTest, LogsInWithTheToken)
{
    const TokenCase& c = GetParam();
    const bool bearer = c.caps.find("OAUTHBEARER") != std::string::npos;
    const bool initial = c.caps.find("SASL-IR") != std::string::npos;
    const std::string mechanism = bearer ? "OAUTHBEARER" : "XOAUTH2";
    const std::string message = TokenMessage(bearer, Server.Port());
    ImapScript s;
    s.Send("* OK ready\r\n").Expect("I1 CAPABILITY").Send("* CAPABILITY " + c.caps + "\r\nI1 OK\r\n");
    if (initial) {
        s.Expect("I2 AUTHENTICATE " + mechanism + " " + message);
    } else {
        s.Expect("I2 AUTHENTICATE " + mechanism).Send("+ \r\n").Expect(message);
    }
    if (c.refused) {
        // {"status":"invalid_token"}
        s.Send("+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n")
            .Expect(bearer ? "AQ==" : "")
            .Send("I2 NO [AUTHENTICATIONFAILED] refused\r\n")
            .Silence();
    } else {
        s.Send("I2 OK in\r\n")
            .Expect("I3 EXAMINE INBOX")
            .Send("I3 OK [READ-ONLY] done\r\n")
            .Expect("I4 IDLE")
            .Send("+ idling\r\n")
            .Silence();
    }
    Server.Queue(s);
    Idle.Start(Loopback(), Server.Port(), QStringLiteral("imap.example.test"), secNone, QStringLiteral("alice"),
               QStringLiteral("secret"), QStringLiteral("tok-123"));
    const TImapIdle::TState end = c.refused ? TImapIdle::isRefused : TImapIdle::isIdle;
    ASSERT_TRUE(RunUntil([&] { return Idle.State() == end; }));
    if (!c.refused)
        Idle.Stop();
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
    EXPECT_EQ(Server.Accepted(), 1);
    EXPECT_EQ(Changes, 0);
    if (c.refused) {
        // Not tried again until the next completed check starts it.
        EXPECT_EQ(Idle.State(), TImapIdle::isRefused);
    }
    Idle.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, ImapIdleTokenTest,
    testing::Values(TokenCase{"OAuthBearerWithSaslIr", "IMAP4rev1 IDLE AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER SASL-IR",
                              false},
                    TokenCase{"XOAuth2AfterTheContinuation", "IMAP4rev1 IDLE AUTH=PLAIN AUTH=XOAUTH2 LOGINDISABLED", false},
                    TokenCase{"OAuthBearerRefusedAfterTheChallenge", "IMAP4rev1 IDLE AUTH=OAUTHBEARER SASL-IR", true},
                    TokenCase{"XOAuth2RefusedAfterTheChallenge", "IMAP4rev1 IDLE AUTH=XOAUTH2", true}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// A token on a connection without TLS to an address that is not loopback
// is refused before the connection opens: nothing is sent anywhere. The
// address is 0.0.0.0, which is not 127/8, yet a connection to it reaches
// this machine (Linux takes it as the local host): should the rule ever
// fail, the attempt still stays on the machine.
TEST_F(ImapIdleTest, NoTokenInTheClearToAnAddressThatIsNotLoopback)
{
    platform::SOCKADDR_INET far = Loopback();
    far.Ipv4.sin_addr = platform::inet_addr("0.0.0.0");
    Idle.Start(far, Server.Port(), QStringLiteral("far.example.test"), secNone, QStringLiteral("alice"),
               QStringLiteral("secret"), QStringLiteral("tok-123"));
    EXPECT_EQ(Idle.State(), TImapIdle::isRefused);
    Idle.Stop();
}
