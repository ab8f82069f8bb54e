// Vantrel against servers other than Dovecot: Cyrus IMAP and Courier as
// Debian 12 ships them, each started by run-server.sh in a network
// namespace of this test's own and described in the VANTREL_INTEROP_*
// variables. One binary for every run; each case runs where the run's
// server and certificate (none, good or wrong-name) make it meaningful and
// skips elsewhere.
//
// The clients are driven as the check run drives them (TPOP3, TIMAP4), and
// the whole program where what counts is what the user sees: the tooltip
// after mail pushed during IDLE, and after a second check inside the
// server's login delay. The server's own log (ServerLog) tells what it
// saw: how often a password was tried, whether anything logged in.
//
// The users have parts of their own, since Cyrus takes one POP3 login per
// user and minute (Debian's popminpoll) and a delivery changes a count:
//   alice  POP3 count: plain, or over STLS
//   bob    wrong passwords
//   carol  IMAP counts
//   dave   the whole program idling, and the mail delivered to it
//   erin   POP3 over implicit TLS; two POP3 checks inside the login delay
//   frank  the whole program checking twice inside the login delay

#include "Application.h"
#include "CheckOutcome.h"
#include "Imap.h"
#include "ImapIdle.h"
#include "Main.h"
#include "Pop3.h"
#include "RunUntil.h"
#include "ServerLog.h"
#include "TrayShellRecording.h"
#include "Watchdog.h"
// After the program's own headers: the system's socket headers define some of
// their names as macros.
#include "PlainLines.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct InteropServer {
    std::string Name; // cyrus or courier
    QString Version;
    QString Host;
    QStringList Users;
    QString Password;
    int Messages = 0;
    int Seen = 0;
    QString Tls; // the certificate: empty, "good" or "wrong-name"

    QString User(const char* name) const
    {
        const QString user = QString::fromLatin1(name);
        EXPECT_TRUE(Users.contains(user)) << name;
        return user;
    }

    // What the server logs for a refused login, and for one that it let
    // in, of anyone: between two marks of a ServerLog only the test's own
    // connection was open. Cyrus: "badlogin: localhost [127.0.0.1]
    // plaintext (bob) [SASL(-13): ...]" and "login: localhost [127.0.0.1]
    // carol plaintext+TLS User logged in"; Courier: "INFO: LOGIN FAILED,
    // user=bob, ip=[...]" (for AUTHENTICATE "LOGIN FAILED, method=PLAIN,
    // ip=[...]", without the user) and "INFO: LOGIN, user=carol, ip=[...]".
    int Refusals(const std::vector<std::string>& lines) const
    {
        return ServerLog::Count(lines, {Name == "cyrus" ? "badlogin: " : "INFO: LOGIN FAILED, "});
    }
    int Logins(const std::vector<std::string>& lines) const
    {
        if (Name == "cyrus")
            return ServerLog::Count(lines, {" login: ", "User logged in"});
        return ServerLog::Count(lines, {"INFO: LOGIN, "});
    }
};

std::optional<InteropServer> ServerFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("VANTREL_INTEROP_SERVER"))
        return std::nullopt;
    InteropServer s;
    s.Name = qEnvironmentVariable("VANTREL_INTEROP_SERVER").toStdString();
    s.Version = qEnvironmentVariable("VANTREL_INTEROP_VERSION");
    s.Host = qEnvironmentVariable("VANTREL_INTEROP_HOST");
    s.Users = qEnvironmentVariable("VANTREL_INTEROP_USERS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    s.Password = qEnvironmentVariable("VANTREL_INTEROP_PASSWORD");
    s.Messages = qEnvironmentVariable("VANTREL_INTEROP_MESSAGES").toInt();
    s.Seen = qEnvironmentVariable("VANTREL_INTEROP_SEEN").toInt();
    s.Tls = qEnvironmentVariable("VANTREL_INTEROP_TLS");
    return s;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The seconds of "LOGIN-DELAY n" in the server's POP3 CAPA (RFC 2449
// section 6.8), or nothing when it names none.
std::optional<int> Pop3LoginDelay(const InteropServer& server)
{
    PlainLines connection(server.Host, 110);
    if (!connection.Read().startsWith("+OK"))
        return std::nullopt;
    connection.Write("CAPA");
    if (!connection.Read().startsWith("+OK"))
        return std::nullopt;
    std::optional<int> delay;
    for (QByteArray line = connection.Read(); line != "." && !line.isEmpty(); line = connection.Read())
        if (line.toUpper().startsWith("LOGIN-DELAY "))
            delay = line.mid(12).trimmed().toInt();
    connection.Write("QUIT");
    connection.Read();
    return delay;
}

class Interop : public testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<InteropServer> server = ServerFromEnvironment();
        if (!server) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no server: run this test through tests/interop/run-server.sh";
            GTEST_SKIP() << "no server: run this test through tests/interop/run-server.sh";
        }
        Server = *server;
        ASSERT_FALSE(Server.Host.isEmpty());
        ASSERT_GE(Server.Users.size(), 6);
    }

    bool PlainRun() const { return Server.Tls.isEmpty(); }

    InteropServer Server;
};

// ---- the clients --------------------------------------------------------

class InteropClient : public Interop {
protected:
    template <typename Client>
    void Prepare(Client& client, const QString& user, TSecurity security)
    {
        client.Server = Server.Host;
        client.UserName = user;
        client.Password = Server.Password;
        client.Security = security;
    }

    Watchdog Dog{std::chrono::seconds(90)};
};

// A POP3 or an IMAP client, for the cases that run on both.
class AnyClient {
public:
    explicit AnyClient(bool imap)
    {
        if (imap)
            FImap = std::make_unique<TIMAP4>(nullptr);
        else
            FPop = std::make_unique<TPOP3>(nullptr);
    }
    TMailBase& Base() { return FImap ? static_cast<TMailBase&>(*FImap) : *FPop; }
    void Set(const QString& server, const QString& user, const QString& password, TSecurity security)
    {
        Base().Server = server;
        Base().Security = security;
        (FImap ? FImap->UserName : FPop->UserName) = user;
        (FImap ? FImap->Password : FPop->Password) = password;
    }
    // One whole check; a failure closes what is left open, as the check
    // run does.
    OutcomeOf Check()
    {
        OutcomeOf outcome([this] { FImap ? RunWholeCheck(*FImap) : RunWholeCheck(*FPop); });
        Base().Disconnect();
        return outcome;
    }
    std::int32_t MessageCount() const { return FImap ? FImap->MessageCount() : FPop->MessageCount(); }

private:
    std::unique_ptr<TPOP3> FPop;
    std::unique_ptr<TIMAP4> FImap;
};

TEST_F(InteropClient, PlainChecksCountTheMail)
{
    if (!PlainRun())
        GTEST_SKIP() << "the plain run's case";
    TPOP3 pop(nullptr);
    Prepare(pop, Server.User("alice"), secNone);
    std::vector<TPOP3Status> statuses;
    RecordStatuses(pop, statuses);
    RunWholeCheck(pop);
    EXPECT_EQ(pop.Port(), 110);
    EXPECT_EQ(pop.MessageCount(), Server.Messages);
    EXPECT_EQ(statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));

    TIMAP4 imap(nullptr);
    Prepare(imap, Server.User("carol"), secNone);
    RunWholeCheck(imap);
    EXPECT_EQ(imap.Port(), 143);
    EXPECT_EQ(imap.MessageCount(), Server.Messages - Server.Seen);
    EXPECT_EQ(imap.Messages(), static_cast<std::uint32_t>(Server.Messages));
    EXPECT_TRUE(imap.FMessageIdsKnown);
    EXPECT_EQ(imap.FMessageIds.size(), Server.Messages - Server.Seen);
    EXPECT_EQ(imap.Socket(), platform::INVALID_SOCKET);
}

// A secured check, POP3 or IMAP, by the protocol's upgrade (STLS,
// STARTTLS) or by implicit TLS: with the test CA's good certificate it
// counts as the plain one does; with one for another name it fails at the
// handshake, before anything logs in.
struct Secured {
    const char* name;
    bool imap;
    TSecurity security;
    const char* user;
};

void PrintTo(const Secured& c, std::ostream* os)
{
    *os << c.name;
}

class InteropSecured : public InteropClient, public testing::WithParamInterface<Secured> {};

TEST_P(InteropSecured, CheckSucceedsOnlyWithACertificateForTheServer)
{
    if (PlainRun())
        GTEST_SKIP() << "needs run-server.sh --tls";
    const Secured& c = GetParam();
    AnyClient client(c.imap);
    client.Set(Server.Host, Server.User(c.user), Server.Password, c.security);
    ServerLog log;
    const OutcomeOf outcome = client.Check();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_TRUE(log.Complete());
    if (Server.Tls == QLatin1String("good")) {
        ASSERT_EQ(outcome.Kind, Outcome::Success) << outcome.Message.toStdString();
        const int secure = c.imap ? 993 : 995, plain = c.imap ? 143 : 110;
        EXPECT_EQ(client.Base().Port(), c.security == secTls ? secure : plain);
        EXPECT_EQ(client.MessageCount(), c.imap ? Server.Messages - Server.Seen : Server.Messages);
        EXPECT_EQ(Server.Logins(lines), 1) << Joined(lines);
    } else {
        EXPECT_EQ(outcome.Kind, Outcome::Socket) << outcome.Message.toStdString();
        EXPECT_TRUE(outcome.FailKind == TFailKind::CertName) << "kind " << int(outcome.FailKind);
        EXPECT_EQ(outcome.Message.toStdString(), "Certificate verification failed: IP address mismatch");
        EXPECT_EQ(Server.Logins(lines) + Server.Refusals(lines), 0) << Joined(lines);
    }
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Checks, InteropSecured,
                         testing::Values(Secured{"Pop3Stls", false, secStartTls, "alice"},
                                         Secured{"Pop3Tls", false, secTls, "erin"},
                                         Secured{"ImapStartTls", true, secStartTls, "carol"},
                                         Secured{"ImapTls", true, secTls, "carol"}),
                         [](const testing::TestParamInfo<Secured>& info) { return info.param.name; });

// A wrong password is refused, as the password's fault, and goes to the
// server once per check: RFC 3501 section 6.2.3 makes LOGIN's NO a refusal
// of the user name or password, whatever response code it carries or
// lacks, so no other mechanism tries the same password again (neither
// server sends [AUTHENTICATIONFAILED]; both offer AUTHENTICATE PLAIN,
// Courier only inside TLS). Lockout counters would run twice as fast, and
// each refusal costs seconds of the server's delay.
struct WrongPassword {
    const char* name;
    bool imap;
    TSecurity security;
};

void PrintTo(const WrongPassword& c, std::ostream* os)
{
    *os << c.name;
}

class InteropWrongPassword : public InteropClient, public testing::WithParamInterface<WrongPassword> {};

TEST_P(InteropWrongPassword, IsRefusedAndSentOnce)
{
    const WrongPassword& c = GetParam();
    if (c.security == secNone ? !PlainRun() : Server.Tls != QLatin1String("good"))
        GTEST_SKIP() << (c.security == secNone ? "the plain run's case" : "needs run-server.sh --tls good");
    AnyClient client(c.imap);
    client.Set(Server.Host, Server.User("bob"), QStringLiteral("not the password"), c.security);
    ServerLog log;
    const OutcomeOf outcome = client.Check();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_TRUE(log.Complete());
    EXPECT_EQ(outcome.Kind, Outcome::Mail) << outcome.Message.toStdString();
    EXPECT_TRUE(outcome.FailKind == TFailKind::LoginRefused)
        << "kind " << int(outcome.FailKind) << ": " << outcome.Message.toStdString();
    EXPECT_FALSE(outcome.Message.isEmpty());
    if (!c.imap) {
        EXPECT_TRUE(outcome.Message.startsWith(QLatin1String("-ERR"))) << outcome.Message.toStdString();
    }
    EXPECT_EQ(Server.Refusals(lines), 1) << Joined(lines);
    EXPECT_EQ(Server.Logins(lines), 0) << Joined(lines);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Logins, InteropWrongPassword,
                         testing::Values(WrongPassword{"Pop3", false, secNone},
                                         WrongPassword{"Imap", true, secNone},
                                         WrongPassword{"ImapStartTls", true, secStartTls},
                                         WrongPassword{"ImapTls", true, secTls}),
                         [](const testing::TestParamInfo<WrongPassword>& info) { return info.param.name; });

// A server that names a LOGIN-DELAY in CAPA may refuse a login that comes
// sooner (RFC 2449 section 8.1.2, "[LOGIN-DELAY]"; Cyrus does, with
// Debian's popminpoll of one minute). That refusal is about the time, not
// the credentials: the second of two checks in a row never fails as a
// refused password or user name.
TEST_F(InteropClient, ASecondPop3CheckInsideTheLoginDelayIsNoWrongPassword)
{
    if (!PlainRun())
        GTEST_SKIP() << "the plain run's case";
    if (!Pop3LoginDelay(Server))
        GTEST_SKIP() << "this server names no LOGIN-DELAY";
    TPOP3 pop(nullptr);
    Prepare(pop, Server.User("erin"), secNone);
    RunWholeCheck(pop);
    EXPECT_EQ(pop.MessageCount(), Server.Messages);
    const OutcomeOf second([&] { RunWholeCheck(pop); });
    if (second.Kind != Outcome::Success) {
        EXPECT_NE(second.FailKind, TFailKind::LoginRefused) << "as a refused password: " << second.Message.toStdString();
        EXPECT_NE(second.FailKind, TFailKind::UserRefused) << "as a refused user: " << second.Message.toStdString();
    }
    EXPECT_EQ(pop.Socket(), platform::INVALID_SOCKET);
}

// ---- the whole program --------------------------------------------------

QString Tip(int n)
{
    return QStringLiteral("You have %1 message(s) waiting.").arg(n);
}

// The main window as the program builds it, its settings in a folder of
// the test's own, the tray shell recorded instead of shown; checks an hour
// apart, so that only IDLE or the test can bring one.
class InteropProgram : public Interop {
protected:
    void Start(const QString& user, const QByteArray& protocol, const QByteArray& security)
    {
        ASSERT_TRUE(FConfig.isValid());
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        QFile ini(FConfig.filePath(QStringLiteral("Vantrel.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Setup]\r\nProtocol=" + protocol + "\r\nSecurity=" + security +
                  "\r\nPOP3 Server=" + Server.Host.toUtf8() + "\r\nUser Name=" + user.toUtf8() +
                  "\r\nPassword=" + Server.Password.toUtf8() + "\r\nCheck Every=60\r\nPlay Sound=0\r\n");
        ini.close();
        platform::InstallTrayShell(std::make_unique<platform::TrayShellRecording>());
        App = std::make_unique<TApplication>();
        Application->Initialize();
        Application->CreateForm(Vantrel);
    }

    void TearDown() override
    {
        App.reset();
        Vantrel = nullptr;
        platform::InstallTrayShell(nullptr);
    }

    // A new message for user, delivered by the server's own means.
    void Deliver(const QString& user, int n)
    {
        QProcess deliver;
        deliver.start(QStringLiteral("/bin/bash"), {qEnvironmentVariable("VANTREL_INTEROP_DELIVER"), user});
        ASSERT_TRUE(deliver.waitForStarted(20000));
        deliver.write("From: someone@example.test\nTo: " + user.toUtf8() + "@example.test\nSubject: pushed " +
                      QByteArray::number(n) + "\n\nHello.\n");
        deliver.closeWriteChannel();
        ASSERT_TRUE(deliver.waitForFinished(20000));
        ASSERT_EQ(deliver.exitCode(), 0) << deliver.readAllStandardError().toStdString();
    }

    Watchdog Dog{std::chrono::seconds(90)};
    QTemporaryDir FConfig;
    std::unique_ptr<TApplication> App;
};

// Mail delivered while the program idles reaches the tooltip without a
// check interval passing: the server pushes it (RFC 2177). Both servers
// would also report it at their next poll of the mailbox, a minute later
// (Cyrus's imapidlepoll, Courier's IMAP_IDLE_TIMEOUT); the limit lies well
// before that, so only a push passes. Over TLS with the good certificate,
// plain in the plain run.
TEST_F(InteropProgram, MailDeliveredDuringIdleReachesTheTooltip)
{
    if (Server.Tls == QLatin1String("wrong-name"))
        GTEST_SKIP() << "the plain and the good certificate's case";
    const QString user = Server.User("dave");
    const bool tls = Server.Tls == QLatin1String("good");
    Start(user, "IMAP", tls ? "TLS" : "None");
    // The first check, as the start-up timer would make it.
    Vantrel->Checkmailnow1Click(nullptr);
    const int unseen = Server.Messages - Server.Seen;
    ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(unseen)) << Vantrel->TrayIcon->ToolTipDetail().toStdString();
    EXPECT_EQ(Vantrel->Accounts[0]->Imap->Port(), tls ? 993 : 143);
    ASSERT_TRUE(RunUntil([] { return Vantrel->Accounts[0]->Idle->State() == TImapIdle::isIdle; }, 20s))
        << "IDLE state " << int(Vantrel->Accounts[0]->Idle->State());

    Deliver(user, 1);
    EXPECT_TRUE(RunUntil([&] { return Vantrel->TrayIcon->ToolTip() == Tip(unseen + 1); }, 20s))
        << Vantrel->TrayIcon->ToolTip().toStdString();
    Deliver(user, 2);
    EXPECT_TRUE(RunUntil([&] { return Vantrel->TrayIcon->ToolTip() == Tip(unseen + 2); }, 20s))
        << Vantrel->TrayIcon->ToolTip().toStdString();
    EXPECT_EQ(Vantrel->Accounts[0]->Idle->State(), TImapIdle::isIdle);
}

// "Check mail now" right after a check, on a server that takes one POP3
// login a minute: whatever the program does about the delay, it never
// tells the user that the password was refused, and the count of the last
// check stands.
TEST_F(InteropProgram, CheckingAgainInsideTheLoginDelayDoesNotBlameThePassword)
{
    if (!PlainRun())
        GTEST_SKIP() << "the plain run's case";
    if (!Pop3LoginDelay(Server))
        GTEST_SKIP() << "this server names no LOGIN-DELAY";
    Start(Server.User("frank"), "POP3", "None");
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(Server.Messages)) << Vantrel->TrayIcon->ToolTipDetail().toStdString();
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), Tip(Server.Messages)) << Vantrel->TrayIcon->ToolTipDetail().toStdString();
    const QString detail = Vantrel->TrayIcon->ToolTipDetail();
    EXPECT_FALSE(detail.contains(QLatin1String("password"))) << detail.toStdString();
    EXPECT_FALSE(detail.contains(QLatin1String("user name"))) << detail.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (const std::optional<InteropServer> server = ServerFromEnvironment())
        std::printf("Against %s %s%s%s\n", server->Name.c_str(), qPrintable(server->Version),
                    server->Tls.isEmpty() ? "" : ", certificate: ", qPrintable(server->Tls));
    return RUN_ALL_TESTS();
}
