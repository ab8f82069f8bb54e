// Mailbox checks against a real Dovecot IMAP server, which
// run-with-dovecot.sh --imap starts in a network namespace of this test's
// own with a Maildir of seen and unseen messages. The client finds its port
// the way the program does, through the service "imap" ("imaps" for TLS).

#include "CheckOutcome.h"
#include "DovecotObserver.h"
#include "Imap.h"
#include "Watchdog.h"
// After the program's own headers: the system's socket headers define some of
// their names as macros.
#include "PlainLines.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct ImapServer {
    QString Host;
    std::uint16_t Port = 0;
    QString User;
    QString Password;
    int Messages = 0;
    int Seen = 0;
    QString Tls;         // the certificate's kind; empty without TLS
    QString RemoteHost;  // where passwords need TLS; empty when nowhere
};

std::optional<ImapServer> ServerFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("VANTREL_TEST_IMAP_PORT"))
        return std::nullopt;
    ImapServer s;
    s.Host = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
    s.Port = qEnvironmentVariable("VANTREL_TEST_IMAP_PORT").toUShort();
    s.User = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
    s.Password = qEnvironmentVariable("VANTREL_TEST_POP3_PASSWORD");
    s.Messages = qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES").toInt();
    s.Seen = qEnvironmentVariable("VANTREL_TEST_SEEN").toInt();
    s.Tls = qEnvironmentVariable("VANTREL_TEST_TLS_CERT");
    s.RemoteHost = qEnvironmentVariable("VANTREL_TEST_REMOTE_HOST");
    return s;
}

// What Dovecot itself answers to a LOGIN with this password, read over a
// plain socket of our own: the text after the tag and "NO ". Blocking
// reads; the test's watchdog bounds them.
QString ServerLoginRefusal(const ImapServer& server, const QString& password)
{
    PlainLines connection(server.Host, server.Port);
    connection.Read();
    connection.Write("x LOGIN \"" + server.User.toUtf8() + "\" \"" + password.toUtf8() + "\"");
    QByteArray reply;
    do
        reply = connection.Read();
    while (reply.startsWith('*'));
    return QString::fromUtf8(reply.startsWith("x NO ") ? reply.mid(5) : reply);
}

class ImapDovecot : public testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<ImapServer> server = ServerFromEnvironment();
        if (!server) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no Dovecot server: run this test through run-with-dovecot.sh --imap";
            GTEST_SKIP() << "no Dovecot server: run this test through run-with-dovecot.sh --imap";
        }
        Server = *server;
        Imap.Server = Server.Host;
        Imap.UserName = Server.User;
        Imap.Password = Server.Password;
        RecordStatuses(Imap, Statuses);
    }

    void RunCheck() { RunWholeCheck(Imap); }

    Watchdog Dog{std::chrono::seconds(60)};
    ImapServer Server;
    TIMAP4 Imap{nullptr};
    std::vector<TPOP3Status> Statuses;
};

TEST_F(ImapDovecot, CountsTheUnseenAndNamesThemByUid)
{
    if (!Server.Tls.isEmpty() || !Server.RemoteHost.isEmpty())
        GTEST_SKIP() << "the plain server's case";
    RunCheck();
    EXPECT_EQ(Imap.Port(), Server.Port);
    EXPECT_EQ(Imap.MessageCount(), Server.Messages - Server.Seen);
    EXPECT_EQ(Imap.Messages(), static_cast<std::uint32_t>(Server.Messages));
    EXPECT_EQ(Statuses, (std::vector<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
    // The messages got UIDs 1 to N in the order of their names; the seen
    // ones come first.
    QStringList ids;
    for (int uid = Server.Seen + 1; uid <= Server.Messages; ++uid)
        ids << QStringLiteral("%1:%2").arg(Imap.UidValidity()).arg(uid);
    EXPECT_TRUE(Imap.FMessageIdsKnown);
    EXPECT_EQ(Imap.FMessageIds, ids);
    EXPECT_EQ(Imap.Socket(), platform::INVALID_SOCKET);

    // Looking marked nothing as seen: a second check counts the same.
    RunCheck();
    EXPECT_EQ(Imap.MessageCount(), Server.Messages - Server.Seen);
}

TEST_F(ImapDovecot, AWrongPasswordFailsWithDovecotsOwnText)
{
    if (!Server.Tls.isEmpty() || !Server.RemoteHost.isEmpty())
        GTEST_SKIP() << "the plain server's case";
    const QString expected = ServerLoginRefusal(Server, QStringLiteral("not the password"));
    ASSERT_TRUE(expected.contains(QStringLiteral("AUTHENTICATIONFAILED"))) << expected.toStdString();
    Imap.Password = QStringLiteral("not the password");
    const OutcomeOf check([this] { RunCheck(); });
    EXPECT_EQ(check.Kind, Outcome::Mail);
    EXPECT_EQ(check.Message, expected);
    EXPECT_EQ(Imap.Status(), psLoggingIn);
    EXPECT_EQ(Imap.Socket(), platform::INVALID_SOCKET);
    // The next check with the right password goes through.
    Imap.Password = Server.Password;
    RunCheck();
    EXPECT_EQ(Imap.MessageCount(), Server.Messages - Server.Seen);
}

// With a good certificate of the test CA: STARTTLS on 143 and TLS from the
// first byte on 993, each a whole check; nothing went out in the clear but
// STARTTLS.
TEST_F(ImapDovecot, StartTlsAndImplicitTlsCheck)
{
    if (Server.Tls != QLatin1String("good"))
        GTEST_SKIP() << "needs run-with-dovecot.sh --imap --tls good";
    for (TSecurity security : {secStartTls, secTls}) {
        SCOPED_TRACE(security == secTls ? "TLS" : "STARTTLS");
        DovecotObserver seen;
        Imap.Security = security;
        RunCheck();
        EXPECT_EQ(Imap.Port(), security == secTls ? 993 : Server.Port);
        EXPECT_EQ(Imap.MessageCount(), Server.Messages - Server.Seen);
        const std::string bytes = seen.ClientBytes();
        ASSERT_FALSE(bytes.empty());
        if (security == secStartTls) {
            EXPECT_EQ(bytes.substr(0, 13), "A1 STARTTLS\r\n");
        }
        EXPECT_EQ(bytes.find("LOGIN"), std::string::npos);
        EXPECT_EQ(bytes.find(Server.Password.toStdString()), std::string::npos);
    }
}

// A server that takes no password without TLS says LOGINDISABLED; the
// plain check then fails without sending one, and STARTTLS lets the same
// check through.
TEST_F(ImapDovecot, LoginDisabledOnAPlainConnectionSendsNoPassword)
{
    if (Server.RemoteHost.isEmpty())
        GTEST_SKIP() << "needs run-with-dovecot.sh --imap --plain-disabled";
    Imap.Server = Server.RemoteHost;
    DovecotObserver seen;
    const OutcomeOf check([this] { RunCheck(); });
    EXPECT_EQ(check.Kind, Outcome::Mail);
    EXPECT_EQ(check.Message, QStringLiteral("The server takes no password on a connection without TLS"));
    EXPECT_EQ(Imap.Socket(), platform::INVALID_SOCKET);
    const std::string bytes = seen.ClientBytes();
    EXPECT_EQ(bytes.find(Server.Password.toStdString()), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("LOGIN"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("AUTHENTICATE"), std::string::npos) << bytes;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
