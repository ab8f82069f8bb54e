// The login with an OAuth2 access token against scripted IMAP and POP3
// servers, for what a real server cannot be made to do: XOAUTH2 alone, no
// SASL-IR (the initial response after the continuation), the failure
// challenge answered and the refusal read, no mechanism that carries a
// token, and a name whose addresses are not all loopback on a connection
// without TLS, where the token must not go out at all.

#include "CheckOutcome.h"
#include "Imap.h"
#include "Pop3.h"
#include "ResolverScripted.h"
#include "ScriptedImapServer.h"
#include "Watchdog.h"

#include <QByteArray>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string User = "alice";
const std::string Token = "ya29.t0ken-of-alice";
const std::string Host = "mail.example.test";

std::string base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// RFC 7628 section 3.1, written out as a server reads it.
std::string bearer(std::uint16_t port, const std::string& token = Token)
{
    return base64("n,a=" + User + ",\x01host=" + Host + "\x01port=" + std::to_string(port) + "\x01" +
                  "auth=Bearer " + token + "\x01\x01");
}

std::string xoauth2(const std::string& token = Token)
{
    return base64("user=" + User + "\x01" + "auth=Bearer " + token + "\x01\x01");
}

// What a server sends as its failure challenge (RFC 7628 section 3.2.2).
const std::string Challenge =
    "+ " + base64(R"({"status":"invalid_token","scope":"https://mail.example.test/","schemes":"Bearer"})") + "\r\n";

class TokenFixture : public testing::Test {
protected:
    void SetUp() override
    {
        auto r = std::make_unique<platform::ScriptedResolver>();
        Resolver = r.get();
        platform::InstallResolver(std::move(r));
        Resolver->SetService(QStringLiteral("imap"), Server.Port());
        Resolver->SetService(QStringLiteral("pop3"), Server.Port());
        Resolver->SetHost(QString::fromStdString(Host), {QStringLiteral("127.0.0.1")});
        for (TMailbox* box : {static_cast<TMailbox*>(&Imap), static_cast<TMailbox*>(&Pop)}) {
            box->Server = QString::fromStdString(Host);
            box->UserName = QString::fromStdString(User);
            box->Password = QStringLiteral("secret");
            box->AccessToken = QString::fromStdString(Token);
        }
    }
    void TearDown() override { platform::InstallResolver(nullptr); }

    // The check ran as the case says; neither the password nor the token
    // is in what it raised, and the password never went out.
    void Expect(const OutcomeOf& check, bool succeeds, const std::string& message, TFailKind kind)
    {
        if (succeeds) {
            EXPECT_EQ(check.Kind, Outcome::Success) << check.Message.toStdString();
        } else {
            EXPECT_EQ(check.Kind, Outcome::Mail);
            EXPECT_EQ(check.Message.toStdString(), message);
            EXPECT_EQ(check.FailKind, kind);
        }
        EXPECT_FALSE(check.Message.contains(QString::fromStdString(Token)));
        EXPECT_TRUE(Server.WaitSocketsClosed());
        for (const std::string& line : Server.ClientLines())
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }

    Watchdog Dog{std::chrono::seconds(60)};
    platform::ScriptedResolver* Resolver = nullptr;
    ScriptedImapServer Server;
    TIMAP4 Imap{nullptr};
    TPOP3 Pop{nullptr};
};

// IMAP: the capabilities of the greeting, the exchange of AUTHENTICATE at
// tag A1, and what the check comes to.
struct ImapCase {
    const char* name;
    std::string caps;
    std::function<void(ImapScript&, std::uint16_t port)> login;
    bool succeeds = true;
    std::string message = {};
    TFailKind kind = TFailKind::Other;
};

void PrintTo(const ImapCase& c, std::ostream* os) { *os << c.name; }

class ImapToken : public TokenFixture, public testing::WithParamInterface<ImapCase> {};

TEST_P(ImapToken, LogsInAsTheServerAllows)
{
    const ImapCase& c = GetParam();
    ImapScript s;
    s.Send(imap::Greeting(c.caps));
    c.login(s, Server.Port());
    if (c.succeeds) {
        const int next = imap::AddStat(s, 2, 0, {});
        s.Expect("A" + std::to_string(next) + " LOGOUT").Send("* BYE\r\n").Close();
    } else {
        s.Silence();
    }
    Server.Queue(s);
    const OutcomeOf check([this] { RunWholeCheck(Imap); });
    Expect(check, c.succeeds, c.message, c.kind);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImapToken,
    testing::Values(
        // OAUTHBEARER wins over XOAUTH2 and PLAIN; with SASL-IR its
        // response is on the command line.
        ImapCase{"OAuthBearerWithSaslIr", "IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER",
                 [](ImapScript& s, std::uint16_t port) {
                     s.Expect("A1 AUTHENTICATE OAUTHBEARER " + bearer(port)).Send("A1 OK in\r\n");
                 }},
        // Without SASL-IR: the empty continuation first.
        ImapCase{"OAuthBearerAfterTheContinuation", "IMAP4rev1 AUTH=OAUTHBEARER",
                 [](ImapScript& s, std::uint16_t port) {
                     s.Expect("A1 AUTHENTICATE OAUTHBEARER").Send("+ \r\n").Expect(bearer(port)).Send("A1 OK in\r\n");
                 }},
        ImapCase{"XOAuth2Only", "IMAP4rev1 SASL-IR AUTH=XOAUTH2",
                 [](ImapScript& s, std::uint16_t) {
                     s.Expect("A1 AUTHENTICATE XOAUTH2 " + xoauth2()).Send("A1 OK in\r\n");
                 }},
        ImapCase{"XOAuth2AfterTheContinuation", "IMAP4rev1 AUTH=XOAUTH2",
                 [](ImapScript& s, std::uint16_t) {
                     s.Expect("A1 AUTHENTICATE XOAUTH2").Send("+\r\n").Expect(xoauth2()).Send("A1 OK in\r\n");
                 }},
        // RFC 7628 section 3.2.3: the failure challenge gets %x01, then the
        // NO is a refused login that names the challenge's status.
        ImapCase{"OAuthBearerFailureChallenge", "IMAP4rev1 SASL-IR AUTH=OAUTHBEARER",
                 [](ImapScript& s, std::uint16_t port) {
                     s.Expect("A1 AUTHENTICATE OAUTHBEARER " + bearer(port))
                         .Send(Challenge)
                         .Expect("AQ==")
                         .Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
                 },
                 false, "[AUTHENTICATIONFAILED] Authentication failed. (invalid_token)", TFailKind::LoginRefused},
        // XOAUTH2's challenge gets an empty line.
        ImapCase{"XOAuth2FailureChallenge", "IMAP4rev1 AUTH=XOAUTH2",
                 [](ImapScript& s, std::uint16_t) {
                     s.Expect("A1 AUTHENTICATE XOAUTH2")
                         .Send("+ \r\n")
                         .Expect(xoauth2())
                         .Send(Challenge)
                         .Expect("")
                         .Send("A1 NO [AUTHENTICATIONFAILED] invalid_token\r\n");
                 },
                 false, "[AUTHENTICATIONFAILED] invalid_token", TFailKind::LoginRefused},
        // A second continuation after the answer gets the cancelling "*".
        ImapCase{"ChallengeAfterTheAnswer", "IMAP4rev1 SASL-IR AUTH=OAUTHBEARER",
                 [](ImapScript& s, std::uint16_t port) {
                     s.Expect("A1 AUTHENTICATE OAUTHBEARER " + bearer(port))
                         .Send(Challenge)
                         .Expect("AQ==")
                         .Send(Challenge)
                         .Expect("*")
                         .Send("A1 BAD canceled\r\n");
                 },
                 false, "canceled (invalid_token)", TFailKind::LoginRefused},
        // Neither mechanism: nothing goes out, LOGIN with the password
        // least of all.
        ImapCase{"NoMechanism", "IMAP4rev1 SASL-IR AUTH=PLAIN", [](ImapScript&, std::uint16_t) {}, false,
                 "The server offers no way to log in with a token", TFailKind::Other}),
    [](const testing::TestParamInfo<ImapCase>& info) { return std::string(info.param.name); });

// POP3: the greeting, CAPA answered with capa (a listing, or "-ERR"), the
// token, the AUTH exchange, and what the check comes to.
struct Pop3Case {
    const char* name;
    std::string capa;
    std::string token;
    std::function<void(ImapScript&, std::uint16_t port)> login;
    bool succeeds = true;
    std::string message = {};
    TFailKind kind = TFailKind::Other;
};

void PrintTo(const Pop3Case& c, std::ostream* os) { *os << c.name; }

class Pop3Token : public TokenFixture, public testing::WithParamInterface<Pop3Case> {};

TEST_P(Pop3Token, LogsInAsTheServerAllows)
{
    const Pop3Case& c = GetParam();
    Pop.AccessToken = QString::fromStdString(c.token);
    ImapScript s;
    s.Send("+OK ready\r\n").Expect("CAPA").Send(c.capa);
    c.login(s, Server.Port());
    if (c.succeeds)
        s.Expect("STAT").Send("+OK 0 0\r\n").Expect("QUIT").Send("+OK bye\r\n").Close();
    else
        s.Silence();
    Server.Queue(s);
    const OutcomeOf check([this] { RunWholeCheck(Pop); });
    Expect(check, c.succeeds, c.message, c.kind);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
}

const std::string Sasl = "+OK\r\nTOP\r\nUSER\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";
// A token as long as the providers' (some 2 KB): the AUTH line would pass
// 255 octets with it.
const std::string LongToken = "ya29." + std::string(2000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, Pop3Token,
    testing::Values(
        // RFC 5034 section 4: a short initial response goes on the AUTH line.
        Pop3Case{"OAuthBearerOnTheAuthLine", Sasl, Token,
                 [](ImapScript& s, std::uint16_t port) {
                     s.Expect("AUTH OAUTHBEARER " + bearer(port)).Send("+OK in\r\n");
                 }},
        // A long one after the "+ " continuation.
        Pop3Case{"OAuthBearerAfterTheContinuation", Sasl, LongToken,
                 [](ImapScript& s, std::uint16_t port) {
                     s.Expect("AUTH OAUTHBEARER").Send("+ \r\n").Expect(bearer(port, LongToken)).Send("+OK in\r\n");
                 }},
        Pop3Case{"XOAuth2Only", "+OK\r\nSASL xoauth2\r\n.\r\n", Token,
                 [](ImapScript& s, std::uint16_t) { s.Expect("AUTH XOAUTH2 " + xoauth2()).Send("+OK in\r\n"); }},
        Pop3Case{"XOAuth2AfterTheContinuation", "+OK\r\nSASL XOAUTH2\r\n.\r\n", LongToken,
                 [](ImapScript& s, std::uint16_t) {
                     s.Expect("AUTH XOAUTH2").Send("+ \r\n").Expect(xoauth2(LongToken)).Send("+OK in\r\n");
                 }},
        Pop3Case{"OAuthBearerFailureChallenge", Sasl, Token,
                 [](ImapScript& s, std::uint16_t port) {
                     s.Expect("AUTH OAUTHBEARER " + bearer(port))
                         .Send(Challenge)
                         .Expect("AQ==")
                         .Send("-ERR [AUTH] Authentication failed.\r\n");
                 },
                 false, "-ERR [AUTH] Authentication failed. (invalid_token)", TFailKind::LoginRefused},
        Pop3Case{"XOAuth2FailureChallenge", "+OK\r\nSASL XOAUTH2\r\n.\r\n", LongToken,
                 [](ImapScript& s, std::uint16_t) {
                     s.Expect("AUTH XOAUTH2")
                         .Send("+ \r\n")
                         .Expect(xoauth2(LongToken))
                         .Send(Challenge)
                         .Expect("")
                         .Send("-ERR [AUTH] Authentication failed.\r\n");
                 },
                 false, "-ERR [AUTH] Authentication failed. (invalid_token)", TFailKind::LoginRefused},
        // No SASL line, or no CAPA at all: nothing goes out, USER and PASS
        // least of all.
        Pop3Case{"NoMechanism", "+OK\r\nTOP\r\nSASL PLAIN\r\nUSER\r\n.\r\n", Token, [](ImapScript&, std::uint16_t) {},
                 false, "The server offers no way to log in with a token", TFailKind::Other},
        Pop3Case{"NoCapa", "-ERR unknown command\r\n", Token, [](ImapScript&, std::uint16_t) {}, false,
                 "The server offers no way to log in with a token", TFailKind::Other}),
    [](const testing::TestParamInfo<Pop3Case>& info) { return std::string(info.param.name); });

// A name whose addresses are not all loopback, on a connection without
// TLS: the token must not go out, so the connection is not even opened.
// The loopback address comes first, where the scripted server would take
// the connection; the other one (TEST-NET-1) is never tried.
TEST_F(TokenFixture, NoTokenInTheClearToAnAddressThatIsNotLoopback)
{
    Resolver->SetHost(QStringLiteral("far.example.test"), {QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.7")});
    for (TMailbox* box : {static_cast<TMailbox*>(&Imap), static_cast<TMailbox*>(&Pop)}) {
        box->Server = QStringLiteral("far.example.test");
        const OutcomeOf check([box] { box->Check(); });
        EXPECT_EQ(check.Kind, Outcome::Mail);
        EXPECT_EQ(check.Message.toStdString(), "The token is sent only over TLS, and this connection has none");
        EXPECT_EQ(box->Socket(), platform::INVALID_SOCKET);
    }
    EXPECT_EQ(Server.Accepted(), 0);
}

// Which addresses count as loopback: every address of the name must be
// one; an IPv4-mapped address (RFC 4291 section 2.5.5.2) is loopback only
// where the IPv4 one is. Each list
// that is refused begins with 127.0.0.1, so that even a client that let
// the token go would reach the scripted server and nothing beyond it.
struct AddressCase {
    const char* name;
    std::vector<QString> addresses;
    bool allowed;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class TokenAddresses : public TokenFixture, public testing::WithParamInterface<AddressCase> {};

TEST_P(TokenAddresses, TheTokenGoesInTheClearOnlyToLoopback)
{
    const AddressCase& c = GetParam();
    Resolver->SetHost(QStringLiteral("named.example.test"), c.addresses);
    Imap.Server = QStringLiteral("named.example.test");
    if (c.allowed) {
        ImapScript s;
        s.Send(imap::Greeting("IMAP4rev1 SASL-IR AUTH=XOAUTH2"))
            .Expect("A1 AUTHENTICATE XOAUTH2 " + xoauth2())
            .Send("A1 OK in\r\n");
        const int next = imap::AddStat(s, 2, 0, {});
        s.Expect("A" + std::to_string(next) + " LOGOUT").Send("* BYE\r\n").Close();
        Server.Queue(s);
    }
    const OutcomeOf check([this] { RunWholeCheck(Imap); });
    if (c.allowed) {
        EXPECT_EQ(check.Kind, Outcome::Success) << check.Message.toStdString();
        EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    } else {
        EXPECT_EQ(check.Message.toStdString(), "The token is sent only over TLS, and this connection has none");
        EXPECT_EQ(Server.Accepted(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenAddresses,
    testing::Values(AddressCase{"Ipv4Loopback", {QStringLiteral("127.0.0.1")}, true},
                    AddressCase{"LoopbackAndIpv6Loopback", {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}, true},
                    AddressCase{"LoopbackAndIpv6", {QStringLiteral("127.0.0.1"), QStringLiteral("2001:db8::7")}, false},
                    AddressCase{"LoopbackAndIpv4Mapped",
                                {QStringLiteral("127.0.0.1"), QStringLiteral("::ffff:192.0.2.7")},
                                false}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

} // namespace
