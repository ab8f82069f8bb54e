// Mailbox checks against a real Dovecot POP3 server. run-with-dovecot.sh
// starts it in a network namespace of this test's own, with a fresh Maildir,
// and describes it in the VANTREL_TEST_POP3_* variables. The client finds
// its port the way the program does, through the service "pop3" (and
// "pop3s" for TLS).
//
// Runs with --tls serve a test CA's certificate (VANTREL_TEST_TLS_CERT
// tells which) for STLS on 110 and implicit TLS on 995; the secured checks
// run there, and succeed or fail with the certificate's fault.

#include "DovecotObserver.h"
#include "CheckOutcome.h"
#include "Pop3.h"
#include "ResolverScripted.h"
#include "TlsSession.h"
#include "Watchdog.h"
// After the program's own headers: the system's socket headers define some of
// their names as macros.
#include "PlainLines.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct DovecotServer {
    QString Host;
    std::uint16_t Port = 0;
    QString User;
    QString Password;
    std::int32_t Messages = 0;
    std::int32_t MailboxSize = 0;
    bool Complete = false;
};

// The server the wrapper started, or nothing when the test runs without it.
std::optional<DovecotServer> ServerFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("VANTREL_TEST_POP3_HOST"))
        return std::nullopt;
    DovecotServer s;
    bool portOk = false, messagesOk = false, sizeOk = false;
    s.Host = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
    s.Port = qEnvironmentVariable("VANTREL_TEST_POP3_PORT").toUShort(&portOk);
    s.User = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
    s.Password = qEnvironmentVariable("VANTREL_TEST_POP3_PASSWORD");
    s.Messages = qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES").toInt(&messagesOk);
    s.MailboxSize = qEnvironmentVariable("VANTREL_TEST_POP3_MAILBOX_SIZE").toInt(&sizeOk);
    s.Complete = portOk && messagesOk && sizeOk && !s.User.isEmpty();
    return s;
}

// The line the server itself answers to a refused login, read over a plain
// socket of our own: the first reply after the greeting that is not "+",
// else the reply to PASS. Blocking reads; the test's watchdog bounds them.
QString ServerLoginReply(const DovecotServer& server, const QString& user, const QString& password)
{
    PlainLines connection(server.Host, server.Port);
    QByteArray reply = connection.Read();
    for (const QByteArray& command : {"USER " + user.toUtf8(), "PASS " + password.toUtf8()}) {
        if (!reply.startsWith('+'))
            break;
        connection.Write(command);
        reply = connection.Read();
    }
    return QString::fromUtf8(reply);
}

class Pop3Dovecot : public testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<DovecotServer> server = ServerFromEnvironment();
        if (!server) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no Dovecot server: run this test through run-with-dovecot.sh";
            GTEST_SKIP() << "no Dovecot server: run this test through run-with-dovecot.sh";
        }
        Server = *server;
        ASSERT_TRUE(Server.Complete) << "the VANTREL_TEST_POP3_* variables are incomplete";
        Pop.Server = Server.Host;
        Pop.UserName = Server.User;
        Pop.Password = Server.Password;
        RecordStatuses(Pop, Statuses);
    }

    // One whole check as the check run does it.
    void RunCheck() { RunWholeCheck(Pop); }

    Watchdog Dog{std::chrono::seconds(60)};
    DovecotServer Server;
    TPOP3 Pop{nullptr};
    std::vector<TPOP3Status> Statuses;
};

TEST_F(Pop3Dovecot, WholeCheckCountsTheMessagesInTheMaildrop)
{
    RunCheck();
    EXPECT_EQ(Pop.Port(), Server.Port);
    EXPECT_EQ(Pop.MessageCount(), Server.Messages);
    EXPECT_EQ(Pop.MailboxSize(), Server.MailboxSize);
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
}

// Dovecot refuses every wrong login at PASS with the same line (2.3 sends
// "-ERR [AUTH] Authentication failed."); the client must hand on exactly
// what the server sent.
struct RefusedLogin {
    const char* name;
    QString (*user)(const DovecotServer&);
    QString (*password)(const DovecotServer&);
};

class Pop3DovecotRefused : public Pop3Dovecot, public testing::WithParamInterface<RefusedLogin> {};

TEST_P(Pop3DovecotRefused, LoginFailsWithTheServersOwnLine)
{
    Pop.UserName = GetParam().user(Server);
    Pop.Password = GetParam().password(Server);
    const QString expected = ServerLoginReply(Server, Pop.UserName, Pop.Password);
    ASSERT_TRUE(expected.startsWith(QLatin1String("-ERR"))) << expected.toStdString();

    Pop.Connect();
    try {
        Pop.Login();
        FAIL() << "Login was accepted";
    } catch (const EMailError& e) {
        EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn}));
    EXPECT_EQ(Pop.Status(), psLoggingIn);
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, Pop3DovecotRefused,
    testing::Values(
        RefusedLogin{"WrongPassword", [](const DovecotServer& s) { return s.User; },
                     [](const DovecotServer& s) { return s.Password + QLatin1String("x"); }},
        RefusedLogin{"UnknownUser", [](const DovecotServer& s) { return QLatin1String("no-") + s.User; },
                     [](const DovecotServer& s) { return s.Password; }},
        RefusedLogin{"EmptyPassword", [](const DovecotServer& s) { return s.User; },
                     [](const DovecotServer&) { return QString(); }}),
    [](const testing::TestParamInfo<RefusedLogin>& info) { return info.param.name; });

// The user corrects the password between two checks: the refused check must
// leave nothing behind that spoils the next one on the same component.
TEST_F(Pop3Dovecot, CheckAfterARefusedOneSucceeds)
{
    Pop.Password = Server.Password + QLatin1String("x");
    Pop.Connect();
    EXPECT_THROW(Pop.Login(), EMailError);

    Pop.Password = Server.Password;
    Statuses.clear();
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), Server.Messages);
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
}

// A server that listens on ::1 alone, reached by a name whose first address
// is an IPv4 one: that one is refused, and the check goes on over IPv6 at
// once.
TEST_F(Pop3Dovecot, ANameWithBothFamiliesReachesAnIpv6OnlyServer)
{
    if (!Server.Host.contains(QLatin1Char(':')))
        GTEST_SKIP() << "this server listens on IPv4 (run-with-dovecot.sh --listen ::1)";
    auto resolver = std::make_unique<platform::ScriptedResolver>();
    resolver->SetHost(QStringLiteral("dual.test"), {QStringLiteral("127.0.0.1"), Server.Host});
    resolver->SetService(QStringLiteral("pop3"), Server.Port);
    platform::InstallResolver(std::move(resolver));
    Pop.Server = QStringLiteral("dual.test");
    RunCheck();
    platform::InstallResolver(nullptr);
    EXPECT_EQ(Pop.AddressText(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Pop.MessageCount(), Server.Messages);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

// The certificate Dovecot serves in this run; empty without TLS.
std::string TlsCertificate()
{
    return qEnvironmentVariable("VANTREL_TEST_TLS_CERT").toStdString();
}

// Without Security the exchange is the plain one, with TLS on offer or not:
// before its login the client sends USER and PASS and nothing else.
TEST_F(Pop3Dovecot, NoneSendsThePlainExchange)
{
    DovecotObserver seen;
    RunCheck();
    EXPECT_EQ(Pop.MessageCount(), Server.Messages);
    EXPECT_EQ(DovecotObserver::Lines(seen.ClientBytes()),
              (std::vector<std::string>{"USER " + Server.User.toStdString(), "PASS " + Server.Password.toStdString()}));
}

// A server without TLS refuses STLS: the check fails there, and the user
// name and password never go out.
TEST_F(Pop3Dovecot, StartTlsRefusedFailsBeforeUserAndPass)
{
    if (!TlsCertificate().empty())
        GTEST_SKIP() << "this server offers TLS";
    DovecotObserver seen;
    Pop.Security = secStartTls;
    Pop.Connect();
    try {
        Pop.Login();
        FAIL() << "Login succeeded";
    } catch (const EMailError& e) {
        EXPECT_TRUE(e.Message().startsWith(QLatin1String("-ERR"))) << e.Message().toStdString();
    }
    EXPECT_EQ(Pop.Status(), psLoggingIn);
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
    EXPECT_EQ(DovecotObserver::Lines(seen.ClientBytes()), std::vector<std::string>{"STLS"});
    // Lines of earlier connections may still come in: wait for this one's.
    EXPECT_FALSE(seen.LogLine({"pop3-login: Info: Disconnected", "no auth attempts"}).empty());
}

// A secured check, by implicit TLS on 995 or STLS on 110, to the server's
// address (an empty name) or to a name that a scripted resolver maps to it.
class Pop3DovecotTls : public Pop3Dovecot,
                       public testing::WithParamInterface<std::tuple<TSecurity, const char*>> {
protected:
    void SetUp() override
    {
        Pop3Dovecot::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (TlsCertificate().empty())
            GTEST_SKIP() << "this server offers no TLS (run-with-dovecot.sh --tls)";
        Pop.Security = std::get<0>(GetParam());
        Pop.Server = *std::get<1>(GetParam()) ? QString::fromUtf8(std::get<1>(GetParam())) : Server.Host;
        if (Pop.Server != Server.Host) {
            auto resolver = std::make_unique<platform::ScriptedResolver>();
            resolver->SetHost(Pop.Server, {Server.Host});
            resolver->SetService(QStringLiteral("pop3"), Server.Port);
            resolver->SetService(QStringLiteral("pop3s"), qEnvironmentVariable("VANTREL_TEST_POP3S_PORT").toUShort());
            platform::InstallResolver(std::move(resolver));
        }
    }

    void TearDown() override { platform::InstallResolver(nullptr); }

    // What verification says of this run's certificate for the server name,
    // or nothing when the check must succeed.
    std::optional<std::string> ExpectedRejection() const
    {
        const std::string cert = TlsCertificate();
        if (cert == "wrong-name")
            return Pop.Server == Server.Host ? "IP address mismatch" : "hostname mismatch";
        if (cert == "expired")
            return "certificate has expired";
        if (cert == "untrusted")
            return "unable to get local issuer certificate";
        return std::nullopt;
    }
};

TEST_P(Pop3DovecotTls, CheckSucceedsOnlyWithAGoodCertificate)
{
    const TSecurity security = std::get<0>(GetParam());
    const std::optional<std::string> rejection = ExpectedRejection();
    DovecotObserver seen;
    if (!rejection) {
        RunCheck();
        EXPECT_EQ(Pop.Port(), security == secTls ? 995 : Server.Port);
        EXPECT_EQ(Pop.MessageCount(), Server.Messages);
        EXPECT_EQ(Pop.MailboxSize(), Server.MailboxSize);
        EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
        // Dovecot itself logs the login as made inside TLS.
        EXPECT_FALSE(seen.LogLine({"pop3-login: Info: Login: user=<" + Server.User.toStdString() + ">", ", TLS,"})
                         .empty());
    } else {
        Pop.Connect();
        try {
            Pop.Login();
            FAIL() << "Login succeeded";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.Message().toStdString(), "Certificate verification failed: " + *rejection);
        }
        EXPECT_EQ(Pop.Status(), security == secTls ? psConnecting : psLoggingIn);
        Pop.Disconnect();
        EXPECT_FALSE(
            seen.LogLine({"pop3-login: Info: Disconnected", "no auth attempts", "TLS handshaking"}).empty());
    }
    // Whatever happened, nothing went out in the clear but STLS.
    const std::string bytes = seen.ClientBytes();
    ASSERT_FALSE(bytes.empty());
    if (security == secStartTls) {
        EXPECT_EQ(bytes.substr(0, 6), "STLS\r\n");
    }
    EXPECT_EQ(bytes.find("USER "), std::string::npos);
    EXPECT_EQ(bytes.find("PASS "), std::string::npos);
}

// The second check offers the first one's session. A Dovecot whose login
// processes serve one connection each cannot know it, refuses it, and the
// check goes through on a full handshake; one login process for all
// (--shared-login) resumes it.
TEST_P(Pop3DovecotTls, TheNextCheckOffersTheSessionOfTheLastOne)
{
    if (ExpectedRejection())
        GTEST_SKIP() << "this run's certificate fails every check";
    const bool shared = qEnvironmentVariable("VANTREL_TEST_DOVECOT_SHARED_LOGIN") == QLatin1String("1");
    platform::TlsSession::ForgetSessions();
    std::vector<bool> resumed;
    for (int i = 0; i < 3; ++i) {
        Pop.Connect();
        Pop.Login();
        resumed.push_back(platform::WSAGetTlsResumed(Pop.Socket()));
        Pop.Stat();
        Pop.Quit();
        Pop.Disconnect();
        EXPECT_EQ(Pop.MessageCount(), Server.Messages);
    }
    EXPECT_EQ(resumed, (std::vector<bool>{false, shared, shared}));
    EXPECT_EQ(platform::TlsSession::KeptSessions(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Secured, Pop3DovecotTls,
    testing::Combine(testing::Values(secTls, secStartTls), testing::Values("", "mail.test")),
    [](const testing::TestParamInfo<std::tuple<TSecurity, const char*>>& info) {
        return std::string(std::get<0>(info.param) == secTls ? "Tls" : "StartTls") +
               (std::string(std::get<1>(info.param)) == "mail.test" ? "_HostName" : "_Address");
    });

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
