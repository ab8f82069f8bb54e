// Secured connections against a TLS-capable scripted POP3 server on
// loopback: implicit TLS and STLS through a whole check however the records
// arrive, the server's TLS close, certificates that must be rejected and
// the reason given, an STLS that the server refuses or abuses, Cancel and
// the countdown during the handshake, and the choice of the port.

#include "CheckOutcome.h"
#include "Pop3.h"
#include "ResolverScripted.h"
#include "TestPki.h"
#include "TlsPop3Peer.h"
#include "TlsSession.h"
#include "Watchdog.h"
#include "WhenReady.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Exposes what tests look at; behaviour is the component's own.
class TestPOP3 : public TPOP3 {
public:
    TestPOP3() : TPOP3(nullptr)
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

TestCertificate Certificate(const TestPki::Leaf& leaf)
{
    return TestPki::Shared().Issue(leaf);
}

TestCertificate GoodCertificate()
{
    static const TestCertificate cert = Certificate({{"mail.test"}, {"127.0.0.1"}});
    return cert;
}

// True when bytes are whole TLS records, one after another (RFC 8446
// section 5.1: type, legacy version 3.x, a length of at most 2^14 + 256),
// and nothing else.
bool OnlyTlsRecords(const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 5)
            return false;
        const auto type = static_cast<unsigned char>(bytes[at]);
        const auto major = static_cast<unsigned char>(bytes[at + 1]);
        const std::size_t length = static_cast<unsigned char>(bytes[at + 3]) * 256u +
                                   static_cast<unsigned char>(bytes[at + 4]);
        if (type < 20 || type > 23 || major != 3 || length > 16384 + 256 || bytes.size() - at - 5 < length)
            return false;
        at += 5 + length;
    }
    return true;
}

const char* SecurityName(TSecurity security)
{
    return security == secTls ? "Tls" : "StartTls";
}

// The part of a script that makes the connection secure: implicit TLS
// before the greeting, or the greeting and a positive reply to STLS first.
TlsPop3Script Secured(TSecurity security, const std::string& greeting = "+OK POP3 server ready\r\n")
{
    TlsPop3Script s;
    if (security == secTls)
        s.AcceptTls().Send(greeting);
    else
        s.Send(greeting).Expect("STLS").Send("+OK Begin TLS negotiation\r\n").AcceptTls();
    return s;
}

// A script that goes as far as the server's side of the handshake, for a
// client that is to fail there.
TlsPop3Script HandshakeOnly(TSecurity security)
{
    TlsPop3Script s;
    if (security == secTls)
        s.AcceptTls();
    else
        s.Send("+OK ready\r\n").Expect("STLS").Send("+OK\r\n").AcceptTls();
    return s;
}

// What the client must have sent in a whole check.
std::vector<std::string> CheckLines(TSecurity security)
{
    std::vector<std::string> lines;
    if (security == secStartTls)
        lines.push_back("plain: STLS");
    for (const char* line : {"USER alice", "PASS secret", "STAT", "QUIT"})
        lines.push_back(std::string("tls: ") + line);
    return lines;
}

class TlsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        auto r = std::make_unique<platform::ScriptedResolver>();
        Resolver = r.get();
        platform::InstallResolver(std::move(r));
        Resolver->SetHost(QStringLiteral("mail.test"), {QStringLiteral("127.0.0.1")});
        Pop.Server = QStringLiteral("mail.test");
        Pop.UserName = QStringLiteral("alice");
        Pop.Password = QStringLiteral("secret");
        // A wait that stalls fails in seconds rather than in a minute.
        Pop.TimeOut = 10;
        RecordStatuses(Pop, Statuses);
    }

    void TearDown() override
    {
        platform::InstallResolver(nullptr);
        // Each test begins without a session of another's.
        platform::TlsSession::ForgetSessions();
    }

    // The client finds the peer through the services, as it finds a server.
    void Use(const TlsPop3Peer& peer, TSecurity security)
    {
        Pop.Security = security;
        Resolver->SetService(QStringLiteral("pop3"), peer.Port());
        Resolver->SetService(QStringLiteral("pop3s"), peer.Port());
    }

    void RunCheck() { RunWholeCheck(Pop); }

    // The status a failure of the handshake leaves: implicit TLS fails inside
    // the connection, STLS after the greeting.
    static TPOP3Status HandshakeStatus(TSecurity security)
    {
        return security == secTls ? psConnecting : psLoggingIn;
    }

    Watchdog Dog{std::chrono::seconds(90)};
    platform::ScriptedResolver* Resolver = nullptr;
    TestPOP3 Pop;
    std::vector<TPOP3Status> Statuses;
};

// ---- The port ----

struct PortCase {
    const char* name;
    TSecurity security;
    std::uint16_t serverPort;
    bool servicesKnown;
    std::uint16_t port;
    int lookups;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class TlsPort : public TlsFixture, public testing::WithParamInterface<PortCase> {};

TEST_P(TlsPort, ConnectChoosesThePort)
{
    const PortCase& c = GetParam();
    if (c.servicesKnown) {
        Resolver->SetService(QStringLiteral("pop3"), 2110);
        Resolver->SetService(QStringLiteral("pop3s"), 2995);
    }
    Pop.Server = QStringLiteral("127.0.0.1");
    Pop.Security = c.security;
    Pop.ServerPort = c.serverPort;
    Pop.Connect();
    EXPECT_EQ(Pop.Port(), c.port);
    EXPECT_EQ(Resolver->ServiceLookups(), c.lookups);
    Pop.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsPort,
    testing::Values(PortCase{"NoneTakesPop3", secNone, 0, true, 2110, 1},
                    PortCase{"StartTlsTakesPop3", secStartTls, 0, true, 2110, 1},
                    PortCase{"TlsTakesPop3s", secTls, 0, true, 2995, 1},
                    PortCase{"StartTlsFallsBackTo110", secStartTls, 0, false, 110, 1},
                    PortCase{"TlsFallsBackTo995", secTls, 0, false, 995, 1},
                    PortCase{"NoneWithAPortOfItsOwn", secNone, 4321, true, 4321, 0},
                    PortCase{"TlsWithAPortOfItsOwn", secTls, 4321, true, 4321, 0}),
    [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// ---- Whole checks, however the records arrive ----

struct WireCase {
    const char* name;
    std::function<TlsPop3Script(TSecurity)> script;
    int minVersion = 0;
    int maxVersion = 0;
    bool trickle = false;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class TlsWire : public TlsFixture, public testing::WithParamInterface<std::tuple<TSecurity, WireCase>> {};

TEST_P(TlsWire, CheckSucceedsInsideTls)
{
    const auto& [security, wire] = GetParam();
    TlsPop3Peer peer({GoodCertificate(), wire.minVersion, wire.maxVersion, wire.trickle});
    Use(peer, security);
    peer.Queue(wire.script(security));
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), 3);
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
    EXPECT_FALSE(Pop.CountdownArmed());
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(peer.AllCompleted());
    EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
    EXPECT_EQ(peer.ClientLines(), CheckLines(security));
    EXPECT_EQ(peer.ServerName(), "mail.test");
    EXPECT_TRUE(OnlyTlsRecords(peer.ClientBytesSinceTls()));
}

TlsPop3Script RestOfCheck(TlsPop3Script s, bool perByte = false)
{
    auto send = [&](const std::string& bytes) -> TlsPop3Script& {
        return perByte ? s.SendPerByte(bytes) : s.Send(bytes);
    };
    s.Expect("USER alice");
    send("+OK\r\n");
    s.Expect("PASS secret");
    send("+OK\r\n");
    s.Expect("STAT");
    send("+OK 3 1520\r\n");
    s.Expect("QUIT");
    send("+OK bye\r\n");
    return s.CloseNotify();
}

// A whole check that begins with a server that forgot its sessions.
TlsPop3Script WholeCheck(TSecurity security, bool forgetSessions = false)
{
    TlsPop3Script s;
    if (forgetSessions)
        s.ForgetSessions();
    if (security == secTls)
        s.AcceptTls().Send("+OK POP3 server ready\r\n");
    else
        s.Send("+OK POP3 server ready\r\n").Expect("STLS").Send("+OK Begin TLS negotiation\r\n").AcceptTls();
    return RestOfCheck(s);
}

INSTANTIATE_TEST_SUITE_P(
    Records, TlsWire,
    testing::Combine(
        testing::Values(secTls, secStartTls),
        testing::Values(
            WireCase{"OneRecordPerReply", [](TSecurity s) { return RestOfCheck(Secured(s)); }},
            // Each record holds one byte: every byte is an event of its own.
            WireCase{"OneRecordPerByte",
                     [](TSecurity s) {
                         TlsPop3Script script;
                         if (s == secTls)
                             script.AcceptTls().SendPerByte("+OK ready\r\n");
                         else
                             script.Send("+OK ready\r\n").Expect("STLS").Send("+OK\r\n").AcceptTls();
                         return RestOfCheck(script, true);
                     }},
            // The first record inside TLS holds two replies: the second one
            // is decrypted while the first is read, so the socket never shows
            // it again, and the client must still see it as readable.
            WireCase{"TwoRepliesInOneRecord",
                     [](TSecurity s) {
                         TlsPop3Script script;
                         if (s == secTls) {
                             script.AcceptTls().Send("+OK ready\r\n+OK user\r\n").Expect("USER alice");
                         } else {
                             script.Send("+OK ready\r\n").Expect("STLS").Send("+OK\r\n").AcceptTls();
                             script.Expect("USER alice").Send("+OK user\r\n+OK pass\r\n").Expect("PASS secret");
                             return script.Expect("STAT").Send("+OK 3 1520\r\n").Expect("QUIT")
                                 .Send("+OK bye\r\n").CloseNotify();
                         }
                         return script.Expect("PASS secret").Send("+OK\r\n").Expect("STAT").Send("+OK 3 1520\r\n")
                             .Expect("QUIT").Send("+OK bye\r\n").CloseNotify();
                     }},
            // Every byte of the wire in a segment of its own: records, the
            // handshake's included, arrive cut anywhere.
            WireCase{"RecordsCutAnywhere", [](TSecurity s) { return RestOfCheck(Secured(s)); }, 0, 0, true},
            WireCase{"Tls12", [](TSecurity s) { return RestOfCheck(Secured(s)); }, 0, TLS1_2_VERSION},
            // The TLS close ends the last reply, which has no line end.
            WireCase{"CloseNotifyEndsTheLastReply",
                     [](TSecurity s) {
                         return Secured(s).Expect("USER alice").Send("+OK\r\n").Expect("PASS secret").Send("+OK\r\n")
                             .Expect("STAT").Send("+OK 3 1520\r\n").Expect("QUIT").Send("+OK bye").CloseNotify();
                     }})),
    [](const testing::TestParamInfo<std::tuple<TSecurity, WireCase>>& info) {
        return std::string(SecurityName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A command far larger than the socket's buffers: TLS takes it in many
// records, and the client goes on each time the socket drains.
class TlsLongCommand : public TlsFixture, public testing::WithParamInterface<TSecurity> {};

TEST_P(TlsLongCommand, GoesOutWhole)
{
    TlsPop3Peer peer({GoodCertificate()});
    Use(peer, GetParam());
    const std::string user(8 * 1024 * 1024, 'u');
    Pop.UserName = QString::fromStdString(user);
    peer.Queue(TlsPop3Script::Check(GetParam() == secTls, user, "secret", "+OK 3 1520"));
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), 3);
    // Each time the socket was full, its draining woke the send at once:
    // no pass had to wait for the countdown's tick.
    EXPECT_EQ(Pop.Ticks, 0);
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(peer.AllCompleted());
    EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Securities, TlsLongCommand, testing::Values(secTls, secStartTls),
                         [](const testing::TestParamInfo<TSecurity>& info) { return SecurityName(info.param); });

// A dotted Server is checked against the certificate's IP addresses, and
// no SNI goes out (RFC 6066 section 3 allows host names only).
class TlsDotted : public TlsFixture, public testing::WithParamInterface<TSecurity> {};

TEST_P(TlsDotted, CheckSucceedsWithoutSni)
{
    TlsPop3Peer peer({GoodCertificate()});
    Use(peer, GetParam());
    Pop.Server = QStringLiteral("127.0.0.1");
    peer.Queue(TlsPop3Script::Check(GetParam() == secTls, "alice", "secret", "+OK 3 1520"));
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), 3);
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(peer.AllCompleted());
    EXPECT_EQ(peer.ServerName(), "");
}

INSTANTIATE_TEST_SUITE_P(Securities, TlsDotted, testing::Values(secTls, secStartTls),
                         [](const testing::TestParamInfo<TSecurity>& info) { return SecurityName(info.param); });

// ---- The server's close inside TLS ----

using Kind = Outcome;

struct CloseCase {
    const char* name;
    std::function<TlsPop3Script()> script;
    Kind kind;
    std::string message;
    bool closed;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class TlsClose : public TlsFixture, public testing::WithParamInterface<CloseCase> {};

TEST_P(TlsClose, ReadsAsTheEndOfTheConnection)
{
    const CloseCase& c = GetParam();
    TlsPop3Peer peer({GoodCertificate()});
    Use(peer, secTls);
    peer.Queue(c.script());
    Pop.Connect();
    const OutcomeOf login([this] { Pop.Login(); });
    if (login.Kind == Kind::Success)
        FAIL() << "Login succeeded";
    EXPECT_EQ(login.Kind, c.kind);
    EXPECT_EQ(login.Message.toStdString(), c.message);
    EXPECT_EQ(Pop.Status(), psLoggingIn);
    EXPECT_EQ(Pop.Socket() == platform::INVALID_SOCKET, c.closed);
    EXPECT_FALSE(Pop.CountdownArmed());
    EXPECT_EQ(Pop.Ticks, 0);
    Pop.Disconnect();
    EXPECT_TRUE(peer.WaitOver());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsClose,
    testing::Values(
        // A close_notify is the end of the stream: what came is the reply.
        CloseCase{"CloseNotifyBeforeAnyByte", [] { return TlsPop3Script().AcceptTls().CloseNotify(); }, Kind::Mail, "",
                  true},
        CloseCase{"CloseNotifyInTheMiddleOfANegativeLine",
                  [] { return TlsPop3Script().AcceptTls().Send("-ERR gone awa").CloseNotify(); }, Kind::Mail,
                  "-ERR gone awa", true},
        // A TCP close without close_notify may have cut the reply short
        // (RFC 8446 section 6.1): it is an error, not an end.
        CloseCase{"TcpCloseWithoutCloseNotify", [] { return TlsPop3Script().AcceptTls().Send("+OK rea").Close(); },
                  Kind::Socket, "Winsock Error No. 10054", false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// ---- Handshakes that must fail ----

struct HandshakeCase {
    const char* name;
    std::function<TestCertificate()> certificate;
    const char* server;
    TFailKind kind;       // which check failed, as the check run tells the user
    std::string message;  // the whole message, or its beginning when prefix is set
    bool prefix = false;
    int minVersion = 0;
    int maxVersion = 0;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class TlsHandshakeFailure : public TlsFixture,
                            public testing::WithParamInterface<std::tuple<TSecurity, HandshakeCase>> {};

TEST_P(TlsHandshakeFailure, FailsTheCheckWithTheReasonAndSendsNothingMore)
{
    const auto& [security, c] = GetParam();
    TlsPop3Peer peer({c.certificate(), c.minVersion, c.maxVersion});
    Use(peer, security);
    Pop.Server = QString::fromUtf8(c.server);
    peer.Queue(HandshakeOnly(security));
    Pop.Connect();
    try {
        Pop.Login();
        FAIL() << "Login succeeded";
    } catch (const ESocketError& e) {
        if (c.prefix)
            EXPECT_TRUE(e.Message().startsWith(QString::fromStdString(c.message))) << e.Message().toStdString();
        else
            EXPECT_EQ(e.Message().toStdString(), c.message);
        EXPECT_EQ(static_cast<int>(e.Kind()), static_cast<int>(c.kind));
    }
    EXPECT_EQ(Pop.Status(), HandshakeStatus(security));
    EXPECT_FALSE(Pop.CountdownArmed());
    Pop.Disconnect();
    ASSERT_TRUE(peer.WaitOver());
    // Nothing but TLS went out after the handshake began: no USER, no PASS.
    EXPECT_EQ(peer.ClientLines(),
              security == secTls ? std::vector<std::string>{} : std::vector<std::string>{"plain: STLS"});
    EXPECT_TRUE(OnlyTlsRecords(peer.ClientBytesSinceTls()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsHandshakeFailure,
    testing::Combine(
        testing::Values(secTls, secStartTls),
        testing::Values(
            HandshakeCase{"CertificateForAnotherName", [] { return Certificate({{"other.test"}, {}}); }, "mail.test",
                          TFailKind::CertName, "Certificate verification failed: hostname mismatch"},
            // A dotted Server is an address: a certificate that only names
            // the host does not do.
            HandshakeCase{"CertificateWithoutTheAddress", [] { return Certificate({{"mail.test"}, {}}); },
                          "127.0.0.1", TFailKind::CertName, "Certificate verification failed: IP address mismatch"},
            HandshakeCase{"ExpiredCertificate",
                          [] { return Certificate({{"mail.test"}, {"127.0.0.1"}, true}); }, "mail.test",
                          TFailKind::CertExpired, "Certificate verification failed: certificate has expired"},
            HandshakeCase{"UntrustedCa",
                          [] {
                              return Certificate({{"mail.test"}, {"127.0.0.1"}, false,
                                                  TestPki::Issuer::UntrustedCa});
                          },
                          "mail.test", TFailKind::CertUntrusted,
                          "Certificate verification failed: unable to get local issuer certificate"},
            // Only TLS 1.2 and 1.3 are spoken.
            HandshakeCase{"Tls11Server", GoodCertificate, "mail.test", TFailKind::TlsFailed, "TLS handshake failed: ", true,
                          TLS1_1_VERSION, TLS1_1_VERSION})),
    [](const testing::TestParamInfo<std::tuple<TSecurity, HandshakeCase>>& info) {
        return std::string(SecurityName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A server that speaks plain POP3 where TLS was asked for, or that closes
// in the middle of the handshake.
struct BrokenTlsCase {
    const char* name;
    TSecurity security;
    std::function<TlsPop3Script()> script;
    std::string message;
    bool prefix;
};

void PrintTo(const BrokenTlsCase& c, std::ostream* os) { *os << c.name; }

class TlsBrokenHandshake : public TlsFixture, public testing::WithParamInterface<BrokenTlsCase> {};

TEST_P(TlsBrokenHandshake, FailsTheCheckWithoutUserOrPass)
{
    const BrokenTlsCase& c = GetParam();
    TlsPop3Peer peer({GoodCertificate()});
    Use(peer, c.security);
    peer.Queue(c.script());
    Pop.Connect();
    try {
        Pop.Login();
        FAIL() << "Login succeeded";
    } catch (const ESocketError& e) {
        if (c.prefix)
            EXPECT_TRUE(e.Message().startsWith(QString::fromStdString(c.message))) << e.Message().toStdString();
        else
            EXPECT_EQ(e.Message().toStdString(), c.message);
    }
    EXPECT_EQ(Pop.Status(), HandshakeStatus(c.security));
    Pop.Disconnect();
    ASSERT_TRUE(peer.WaitOver());
    for (const std::string& line : peer.ClientLines())
        EXPECT_EQ(line, "plain: STLS");
    EXPECT_EQ(peer.SilentBytes().find("USER"), std::string::npos);
    EXPECT_EQ(peer.SilentBytes().find("PASS"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsBrokenHandshake,
    testing::Values(
        BrokenTlsCase{"PlainServerOnTheTlsPort", secTls,
                      [] { return TlsPop3Script().Send("+OK POP3 server ready\r\n").Silence(); },
                      "TLS handshake failed: ", true},
        BrokenTlsCase{"CloseDuringTheHandshake", secTls, [] { return TlsPop3Script().Close(); },
                      "TLS handshake failed: the server closed the connection", false},
        // Plain text right behind the positive reply to STLS (a man in the
        // middle's injection): it must never be read as a reply inside TLS;
        // it lands in the handshake, which fails on it.
        BrokenTlsCase{"PlainTextInjectedAfterStls", secStartTls,
                      [] {
                          return TlsPop3Script()
                              .Send("+OK ready\r\n")
                              .Expect("STLS")
                              .Send("+OK begin TLS\r\n+OK injected\r\n")
                              .Silence();
                      },
                      "TLS handshake failed: ", true}),
    [](const testing::TestParamInfo<BrokenTlsCase>& info) { return std::string(info.param.name); });

// ---- STLS refused ----

class TlsStlsRefused : public TlsFixture, public testing::WithParamInterface<const char*> {};

TEST_P(TlsStlsRefused, FailsTheCheckWithoutFallingBackToPlainText)
{
    TlsPop3Peer peer({GoodCertificate()});
    Use(peer, secStartTls);
    const std::string reply = GetParam();
    peer.Queue(TlsPop3Script().Send("+OK ready\r\n").Expect("STLS").Send(reply + "\r\n").Silence());
    Pop.Connect();
    try {
        Pop.Login();
        FAIL() << "Login succeeded";
    } catch (const EMailError& e) {
        EXPECT_EQ(e.Message().toStdString(), reply);
        EXPECT_EQ(static_cast<int>(e.Kind()), static_cast<int>(TFailKind::StlsRefused));
    }
    EXPECT_EQ(Pop.Status(), psLoggingIn);
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_EQ(peer.ClientLines(), std::vector<std::string>{"plain: STLS"});
    EXPECT_EQ(peer.SilentBytes(), "");
}

INSTANTIATE_TEST_SUITE_P(Replies, TlsStlsRefused,
                         testing::Values("-ERR TLS support isn't enabled.", "OK go ahead", ""),
                         [](const testing::TestParamInfo<const char*>& info) {
                             const std::string reply = info.param;
                             return reply.empty() ? std::string("EmptyLine")
                                                  : reply[0] == '-' ? std::string("Negative") : std::string("NoPlus");
                         });

// ---- Cancel and the countdown during the handshake ----

// A peer that takes the connection (and, for STLS, answers it) and then
// never speaks TLS: the client's ClientHello arrives and stays unanswered.
TlsPop3Script SilentHandshake(TSecurity security)
{
    if (security == secTls)
        return TlsPop3Script().Silence();
    return TlsPop3Script().Send("+OK ready\r\n").Expect("STLS").Send("+OK\r\n").Silence();
}

bool StartsWithClientHello(const std::string& bytes)
{
    // A handshake record (22) whose first message is a ClientHello (1).
    return bytes.size() > 5 && bytes[0] == 22 && bytes[5] == 1;
}

class TlsHandshakeWait : public TlsFixture, public testing::WithParamInterface<TSecurity> {};

TEST_P(TlsHandshakeWait, TimeOutOfOneEndsItOnTheFirstTick)
{
    TlsPop3Peer peer({GoodCertificate()});
    Use(peer, GetParam());
    peer.Queue(SilentHandshake(GetParam()));
    Pop.TimeOut = 1;
    Pop.Connect();
    EXPECT_THROW(Pop.Login(), ETimedOutError);
    EXPECT_EQ(Pop.Ticks, 1);
    EXPECT_EQ(Pop.Status(), HandshakeStatus(GetParam()));
    EXPECT_FALSE(Pop.CountdownArmed());
    Pop.Disconnect();
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(StartsWithClientHello(peer.SilentBytes()));
}

TEST_P(TlsHandshakeWait, CancelEndsIt)
{
    TlsPop3Peer peer({GoodCertificate()});
    Use(peer, GetParam());
    peer.Queue(SilentHandshake(GetParam()));
    Pop.Connect();
    // Once the ClientHello is at the server, the client waits for the
    // handshake.
    WhenReady cancel([&] { return !peer.SilentBytes().empty(); }, [&] { Pop.Cancel(); });
    EXPECT_THROW(Pop.Login(), ECanceledError);
    EXPECT_EQ(Pop.Status(), psCanceled);
    EXPECT_FALSE(Pop.CountdownArmed());
    Pop.Disconnect();
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(StartsWithClientHello(peer.SilentBytes()));
}

INSTANTIATE_TEST_SUITE_P(Securities, TlsHandshakeWait, testing::Values(secTls, secStartTls),
                         [](const testing::TestParamInfo<TSecurity>& info) { return SecurityName(info.param); });

} // namespace

namespace {

// ---- Sessions that resume ----

const char* VersionName(int version)
{
    return version == TLS1_2_VERSION ? "Tls12" : "Tls13";
}

class TlsResume : public TlsFixture, public testing::WithParamInterface<std::tuple<TSecurity, int>> {
protected:
    // One whole check; whether its handshake resumed, as the client saw it.
    bool CheckResumed()
    {
        Pop.Connect();
        Pop.Login();
        const bool resumed = platform::WSAGetTlsResumed(Pop.Socket());
        Pop.Stat();
        Pop.Quit();
        Pop.Disconnect();
        EXPECT_EQ(Pop.MessageCount(), 3);
        return resumed;
    }
    // The message of a check whose TLS fails.
    QString TlsFailure()
    {
        Pop.Connect();
        QString message;
        try {
            Pop.Login();
            ADD_FAILURE() << "Login succeeded";
        } catch (const ESocketError& e) {
            message = e.Message();
        }
        Pop.Disconnect();
        return message;
    }
    std::vector<bool> CheckAll(int checks)
    {
        std::vector<bool> resumed;
        for (int i = 0; i < checks; ++i)
            resumed.push_back(CheckResumed());
        return resumed;
    }
};

// The checks after the first resume the session of the one before: the
// server's certificate is neither sent nor checked again.
TEST_P(TlsResume, ChecksAfterTheFirstResume)
{
    const auto& [security, version] = GetParam();
    TlsPop3Peer peer({GoodCertificate(), 0, version});
    Use(peer, security);
    for (int i = 0; i < 3; ++i)
        peer.Queue(WholeCheck(security));
    EXPECT_EQ(CheckAll(3), (std::vector<bool>{false, true, true}));
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(peer.AllCompleted());
    EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
    EXPECT_EQ(peer.Offered(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(peer.Resumed(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(platform::TlsSession::KeptSessions(), 1);
}

// A server that no longer knows the session makes a full handshake of the
// same connection, and its new session serves the next check.
TEST_P(TlsResume, ARefusedSessionFallsBackToAFullHandshake)
{
    const auto& [security, version] = GetParam();
    TlsPop3Peer peer({GoodCertificate(), 0, version});
    Use(peer, security);
    peer.Queue(WholeCheck(security));
    peer.Queue(WholeCheck(security, true));
    peer.Queue(WholeCheck(security));
    EXPECT_EQ(CheckAll(3), (std::vector<bool>{false, false, true}));
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_TRUE(peer.AllCompleted());
    EXPECT_EQ(peer.Offered(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(peer.Resumed(), (std::vector<bool>{false, false, true}));
}

// A session is kept for its server name and port: another name reaching
// the same address and port is not offered it, and its own handshake
// checks the certificate, which does not name it. The session of the first
// name is still there for it.
TEST_P(TlsResume, ASessionIsNotOfferedToAnotherName)
{
    const auto& [security, version] = GetParam();
    TlsPop3Peer peer({GoodCertificate(), 0, version});
    Use(peer, security);
    Resolver->SetHost(QStringLiteral("alias.test"), {QStringLiteral("127.0.0.1")});
    peer.Queue(WholeCheck(security));
    peer.Queue(HandshakeOnly(security));
    peer.Queue(WholeCheck(security));
    EXPECT_FALSE(CheckResumed());
    Pop.Server = QStringLiteral("alias.test");
    EXPECT_EQ(TlsFailure(), QStringLiteral("Certificate verification failed: hostname mismatch"));
    Pop.Server = QStringLiteral("mail.test");
    EXPECT_TRUE(CheckResumed());
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_EQ(peer.Offered(), (std::vector<bool>{false, false, true}));
}

// A session was verified against the CAs trusted when it was made. Once
// those change (here: the CA file names another CA), no session made before
// is offered: the check verifies the certificate afresh, and fails on it.
TEST_P(TlsResume, ChangedTrustForgetsTheSessions)
{
    const auto& [security, version] = GetParam();
    TlsPop3Peer peer({GoodCertificate(), 0, version});
    Use(peer, security);
    peer.Queue(WholeCheck(security));
    peer.Queue(HandshakeOnly(security));
    EXPECT_FALSE(CheckResumed());
    EXPECT_EQ(platform::TlsSession::KeptSessions(), 1);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile other(dir.filePath(QStringLiteral("other-ca.pem")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(TestPki().TrustedCaPem().c_str());
    other.close();
    const QByteArray trusted = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", QFile::encodeName(other.fileName()));
    EXPECT_EQ(TlsFailure(), QStringLiteral("Certificate verification failed: unable to get local issuer certificate"));
    qputenv("SSL_CERT_FILE", trusted);
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_EQ(peer.Offered(), (std::vector<bool>{false, false}));
    EXPECT_EQ(platform::TlsSession::KeptSessions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Securities, TlsResume,
                         testing::Combine(testing::Values(secTls, secStartTls),
                                          testing::Values(TLS1_3_VERSION, TLS1_2_VERSION)),
                         [](const testing::TestParamInfo<std::tuple<TSecurity, int>>& info) {
                             return std::string(SecurityName(std::get<0>(info.param))) + "_" +
                                    VersionName(std::get<1>(info.param));
                         });

// Below the socket layer, which keys sessions by name and port so that the
// case cannot arise there: a session made for one name, offered for
// another, resumes at the server but is refused by the client, because the
// identity the session carries does not name the server it is meant for.
// The failed handshake forgets the session.
class TlsResumedIdentity : public testing::TestWithParam<int> {
protected:
    void TearDown() override { platform::TlsSession::ForgetSessions(); }

    static int ConnectTo(std::uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    // Runs op until it no longer waits for the socket.
    static platform::TlsSession::Step Drive(int fd, const std::function<platform::TlsSession::Step()>& op)
    {
        for (;;) {
            const platform::TlsSession::Step step = op();
            if (step != platform::TlsSession::Step::WantRead && step != platform::TlsSession::Step::WantWrite)
                return step;
            pollfd p{fd, static_cast<short>(step == platform::TlsSession::Step::WantRead ? POLLIN : POLLOUT), 0};
            if (::poll(&p, 1, 10000) != 1) {
                ADD_FAILURE() << "the socket stalled";
                return platform::TlsSession::Step::Failed;
            }
        }
    }

    Watchdog Dog{std::chrono::seconds(60)};
};

TEST_P(TlsResumedIdentity, ASessionResumedForAnotherNameIsRefused)
{
    TlsPop3Peer peer({GoodCertificate(), 0, GetParam()});
    peer.Queue(TlsPop3Script().AcceptTls().Send("+OK ready\r\n").CloseNotify());
    peer.Queue(TlsPop3Script().AcceptTls().Silence());
    const std::string key = "shared key";
    {
        const int fd = ConnectTo(peer.Port());
        platform::TlsSession tls(fd, QStringLiteral("mail.test"), key);
        ASSERT_EQ(Drive(fd, [&] { return tls.Handshake(); }), platform::TlsSession::Step::Done) << tls.ErrorText().toStdString();
        // The greeting brings a TLS 1.3 server's tickets with it.
        std::string greeting;
        while (greeting.find('\n') == std::string::npos) {
            char bytes[64];
            int count = 0;
            ASSERT_EQ(Drive(fd, [&] { return tls.Read(bytes, sizeof bytes, count); }), platform::TlsSession::Step::Done);
            greeting.append(bytes, static_cast<std::size_t>(count));
        }
        EXPECT_EQ(greeting, "+OK ready\r\n");
        tls.Shutdown();
        ::close(fd);
    }
    EXPECT_EQ(platform::TlsSession::KeptSessions(), 1);
    {
        const int fd = ConnectTo(peer.Port());
        platform::TlsSession tls(fd, QStringLiteral("alias.test"), key);
        EXPECT_EQ(Drive(fd, [&] { return tls.Handshake(); }), platform::TlsSession::Step::Failed);
        EXPECT_TRUE(tls.Resumed());
        EXPECT_EQ(tls.ErrorText(), QStringLiteral("Certificate verification failed: hostname mismatch"));
        ::close(fd);
    }
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_EQ(peer.Resumed(), (std::vector<bool>{false, true}));
    EXPECT_EQ(platform::TlsSession::KeptSessions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsResumedIdentity, testing::Values(TLS1_3_VERSION, TLS1_2_VERSION),
                         [](const testing::TestParamInfo<int>& info) { return std::string(VersionName(info.param)); });

} // namespace

// ---- Certificates the user trusts ----

namespace {

// A home server's own certificates, with fixed dates, made once on first
// use: one valid until 2099, another with the same names and dates and a
// key of its own (a changed certificate), one that expired in January 2020,
// and one for another name.
struct HomeCertificates {
    static constexpr const char* Issued = "20200101000000Z";
    static constexpr const char* Until = "20991231235959Z";
    const std::string Names = "DNS:mail.test,IP:127.0.0.1";

    TestCertificate Valid = TestPki::SelfSigned("mail.test", Names, Issued, Until);
    TestCertificate Changed = TestPki::SelfSigned("mail.test", Names, Issued, Until);
    TestCertificate Expired = TestPki::SelfSigned("mail.test", Names, Issued, "20200131000000Z");
    TestCertificate OtherName = TestPki::SelfSigned("nas.home", "DNS:nas.home", Issued, Until);
};
// Which of them a case uses.
using HomeCertificate = TestCertificate HomeCertificates::*;

const HomeCertificates& Home()
{
    static const HomeCertificates made;
    return made;
}

QByteArray Sha256Of(const TestCertificate& cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(X509_digest(cert.Cert.get(), EVP_sha256(), digest, &length), 1);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

class TlsTrust : public TlsFixture, public testing::WithParamInterface<TSecurity> {
protected:
    // A check against peer that fails in the handshake: the certificate as
    // the client saw it, and the failure.
    platform::TCertificateFacts Refused(TlsPop3Peer& peer, TFailKind* kind = nullptr, QString* message = nullptr)
    {
        peer.Queue(HandshakeOnly(GetParam()));
        Pop.Connect();
        try {
            Pop.Login();
            ADD_FAILURE() << "Login succeeded";
        } catch (const ESocketError& e) {
            if (kind)
                *kind = e.Kind();
            if (message)
                *message = e.Message();
        }
        Pop.Disconnect();
        EXPECT_TRUE(peer.WaitOver());
        // Never a credential to a server whose certificate is refused.
        EXPECT_EQ(peer.ClientLines(),
                  GetParam() == secTls ? std::vector<std::string>{} : std::vector<std::string>{"plain: STLS"});
        return Pop.RejectedCertificate;
    }
    void Accepted(TlsPop3Peer& peer)
    {
        peer.Queue(WholeCheck(GetParam()));
        RunCheck();
        EXPECT_EQ(Pop.MessageCount(), 3);
        EXPECT_TRUE(Pop.RejectedCertificate.IsNull());
        // (The refused handshake before it left its script cut short.)
        ASSERT_TRUE(peer.WaitOver());
    }
};

// The refusal of a server's own certificate tells the four facts a person
// needs, the checks it failed and where it came from; trusting exactly
// that makes the next check go through, and hands out no session that
// would skip the check later.
TEST_P(TlsTrust, TheRefusedCertificateOnceTrustedIsAccepted)
{
    TlsPop3Peer peer({Home().Valid});
    Use(peer, GetParam());
    TFailKind kind{};
    QString message;
    const platform::TCertificateFacts facts = Refused(peer, &kind, &message);
    EXPECT_EQ(kind, TFailKind::CertUntrusted);
    EXPECT_EQ(message.toStdString(), "Certificate verification failed: self-signed certificate");
    EXPECT_EQ(facts.Subject.toStdString(), "CN=mail.test");
    EXPECT_EQ(facts.Issuer.toStdString(), "CN=mail.test");
    EXPECT_EQ(facts.NotBefore, QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(facts.NotAfter, QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59), QTimeZone::utc()));
    EXPECT_EQ(facts.Sha256, Sha256Of(Home().Valid));
    EXPECT_EQ(facts.Place.toStdString(), "mail.test:" + std::to_string(peer.Port()));
    EXPECT_EQ(facts.Problems, platform::cpAuthority);

    Pop.TrustedCertificate = platform::TTrustedCertificate::Of(facts);
    Accepted(peer);
    Accepted(peer);
    EXPECT_EQ(platform::TlsSession::KeptSessions(), 0);
    EXPECT_EQ(peer.Offered(), (std::vector<bool>{false, false, false}));
}

// What a trust never accepts: another certificate from the same server
// (one changed since), the trusted one from another port or under another
// name, and a problem that was not there when it was trusted.
struct RefusalCase {
    const char* name;
    HomeCertificate trusted; // what the user trusted
    HomeCertificate served;  // what the server shows now
    const char* server;      // the name the check uses
    bool otherPort;          // the trust was for another port
    unsigned covers;         // what the trust covers
    TFailKind kind;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TlsTrustRefusal : public TlsFixture,
                        public testing::WithParamInterface<std::tuple<TSecurity, RefusalCase>> {};

TEST_P(TlsTrustRefusal, IsRefusedAsIfNothingWereTrusted)
{
    const auto& [security, c] = GetParam();
    TlsPop3Peer peer({Home().*c.served});
    Use(peer, security);
    Pop.Server = QString::fromUtf8(c.server);
    const int port = c.otherPort ? peer.Port() + 1 : peer.Port();
    Pop.TrustedCertificate =
        platform::TTrustedCertificate{Sha256Of(Home().*c.trusted), QStringLiteral("mail.test:%1").arg(port),
                                      c.covers};
    peer.Queue(HandshakeOnly(security));
    Pop.Connect();
    try {
        Pop.Login();
        FAIL() << "Login succeeded";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message().toStdString(), c.message);
        EXPECT_EQ(static_cast<int>(e.Kind()), static_cast<int>(c.kind));
    }
    Pop.Disconnect();
    ASSERT_TRUE(peer.WaitOver());
    EXPECT_EQ(peer.ClientLines(),
              security == secTls ? std::vector<std::string>{} : std::vector<std::string>{"plain: STLS"});
    EXPECT_EQ(Pop.RejectedCertificate.Sha256, Sha256Of(Home().*c.served));
}

constexpr const char* NotTheTrusted =
    "Certificate verification failed: self-signed certificate (not the certificate trusted for this server)";

INSTANTIATE_TEST_SUITE_P(
    Table, TlsTrustRefusal,
    testing::Combine(
        testing::Values(secTls, secStartTls),
        testing::Values(
            RefusalCase{"ChangedCertificate", &HomeCertificates::Changed, &HomeCertificates::Valid, "mail.test",
                        false, platform::cpAuthority, TFailKind::CertUntrusted, NotTheTrusted},
            RefusalCase{"AnotherPort", &HomeCertificates::Valid, &HomeCertificates::Valid, "mail.test", true,
                        platform::cpAuthority, TFailKind::CertUntrusted, NotTheTrusted},
            // The certificate names 127.0.0.1 too; the trust is for
            // mail.test alone.
            RefusalCase{"AnotherServerName", &HomeCertificates::Valid, &HomeCertificates::Valid, "127.0.0.1", false,
                        platform::cpAuthority, TFailKind::CertUntrusted, NotTheTrusted},
            // Trusted while it was valid: it has expired since.
            RefusalCase{"ExpiredSinceItWasTrusted", &HomeCertificates::Expired, &HomeCertificates::Expired,
                        "mail.test", false, platform::cpAuthority, TFailKind::CertExpired,
                        "Certificate verification failed: certificate has expired"},
            // Trusted when it named this server: the check of the name
            // still holds.
            RefusalCase{"ForAnotherNameNotCovered", &HomeCertificates::OtherName, &HomeCertificates::OtherName,
                        "mail.test", false, platform::cpAuthority, TFailKind::CertName,
                        "Certificate verification failed: hostname mismatch"})),
    [](const testing::TestParamInfo<std::tuple<TSecurity, RefusalCase>>& info) {
        return std::string(SecurityName(std::get<0>(info.param))) + std::get<1>(info.param).name;
    });

// A certificate refused for its dates or its name as well as its issuer,
// trusted with those problems on show, is accepted with them.
struct CoveredCase {
    const char* name;
    HomeCertificate served;
    unsigned problems;
};

TEST_P(TlsTrust, ProblemsShownWhenTrustedAreCovered)
{
    for (const CoveredCase& c :
         {CoveredCase{"Expired", &HomeCertificates::Expired, platform::cpAuthority | platform::cpDates},
          CoveredCase{"ForAnotherName", &HomeCertificates::OtherName, platform::cpAuthority | platform::cpName}}) {
        SCOPED_TRACE(c.name);
        platform::TlsSession::ForgetSessions();
        TlsPop3Peer peer({Home().*c.served});
        Use(peer, GetParam());
        Pop.TrustedCertificate.reset();
        const platform::TCertificateFacts facts = Refused(peer);
        EXPECT_EQ(facts.Problems, c.problems);
        EXPECT_TRUE(platform::CertificateMayBeTrusted(facts.Problems));
        Pop.TrustedCertificate = platform::TTrustedCertificate::Of(facts);
        Accepted(peer);
    }
}

INSTANTIATE_TEST_SUITE_P(Securities, TlsTrust, testing::Values(secTls, secStartTls),
                         [](const testing::TestParamInfo<TSecurity>& info) {
                             return std::string(SecurityName(info.param));
                         });

// The settings' text of a trust: what it writes reads back the same, and
// a text that is damaged anywhere trusts nothing.
TEST(TrustedCertificateText, RoundTripsAndRefusesDamage)
{
    const platform::TTrustedCertificate trust{Sha256Of(Home().Valid), QStringLiteral("mail.test:993"),
                                              platform::cpAuthority | platform::cpDates};
    const QString text = trust.Text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("SHA256:") + platform::FingerprintText(trust.Sha256)));
    EXPECT_TRUE(text.endsWith(QStringLiteral(" mail.test:993 authority dates"))) << text.toStdString();
    EXPECT_EQ(platform::TTrustedCertificate::FromText(text), trust);
    const QString fingerprint = platform::FingerprintText(trust.Sha256);
    for (const QString& damaged :
         {QString(), QStringLiteral("SHA256:") + fingerprint, QStringLiteral("SHA1:") + fingerprint + " a:1",
          QStringLiteral("SHA256:") + fingerprint.left(fingerprint.size() - 3) + " mail.test:993",
          QStringLiteral("SHA256:") + fingerprint.left(fingerprint.size() - 1) + "G mail.test:993",
          QStringLiteral("SHA256:") + QString(fingerprint).replace(2, 1, QLatin1Char('-')) + " mail.test:993",
          QStringLiteral("SHA256:") + fingerprint + " mail.test",
          QStringLiteral("SHA256:") + fingerprint + " mail.test:993 everything"}) {
        EXPECT_FALSE(platform::TTrustedCertificate::FromText(damaged)) << damaged.toStdString();
    }
}

} // namespace
