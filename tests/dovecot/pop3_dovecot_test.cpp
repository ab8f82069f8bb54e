// Mailbox checks against a real Dovecot POP3 server. run-with-dovecot.sh
// starts it in a network namespace of this test's own, with a fresh Maildir,
// and describes it in the VANTREL_TEST_POP3_* variables. The client finds
// its port the way the program does, through the service "pop3".

#include "Pop3.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port);
    ::inet_pton(AF_INET, server.Host.toLatin1().constData(), &address.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    auto readLine = [fd] {
        QByteArray line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };
    QByteArray reply = readLine();
    for (const QByteArray& command : {"USER " + user.toUtf8(), "PASS " + password.toUtf8()}) {
        if (!reply.startsWith('+'))
            break;
        const QByteArray line = command + "\r\n";
        EXPECT_EQ(::send(fd, line.constData(), line.size(), MSG_NOSIGNAL), line.size());
        reply = readLine();
    }
    ::close(fd);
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
        Pop.OnStatusChange = [this](TObject* sender) {
            EXPECT_EQ(sender, &Pop);
            Statuses.push_back(Pop.Status());
        };
    }

    // One whole check as the check run does it.
    void RunCheck()
    {
        Pop.Connect();
        Pop.Login();
        Pop.Stat();
        Pop.Quit();
        Pop.Disconnect();
    }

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

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
