// The whole program with an account of the desktop's online accounts: the
// settings file names the online account and nothing of its mailbox, and
// the stand-in of the service (goa_stand_in.py --mail-server) points the
// account's IMAP at the fixture's scripted server on 127.0.0.1, over plain
// TCP (a loopback address may take a token). A new access token for every
// check, one renewal (EnsureCredentials, then a new token) after a refused
// one and no more, the password of a password-based account, and the
// failures that send nothing: an account that needs a sign-in in the
// desktop's settings, an id the service does not have, no service. And a
// late answer of the service, after the Setup dialog made the account
// another one, changes nothing of the new one.

#include "../main/main_fixture.h"

#include "GoaStandIn.h"
#include "RunUntil.h"
#include "ScriptedImapServer.h"

#include <QByteArray>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace {

using goa_test::StandIn;

std::string Base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// The stand-in's OAuth2 account's user (its ImapUserName).
const std::string OAuthUser = "ann@example.org";

// How the scripted server takes a token: the greeting's capabilities and
// the AUTHENTICATE line (SASL-IR: the response on the command line) of a
// token for the server at port. No IDLE: a check ends with its LOGOUT.
struct TokenLogin {
    const char* Name;
    std::string Caps;
    std::string (*Line)(const std::string& token, std::uint16_t port);
};

void PrintTo(const TokenLogin& login, std::ostream* os) { *os << login.Name; }

const TokenLogin XOAuth2{"XOAuth2", "IMAP4rev1 SASL-IR AUTH=XOAUTH2",
                         [](const std::string& token, std::uint16_t) {
                             return "A1 AUTHENTICATE XOAUTH2 "
                                    + Base64("user=" + OAuthUser + "\x01" "auth=Bearer " + token + "\x01\x01");
                         }};

// RFC 7628 section 3.1: the host and port the client connected to.
const TokenLogin OAuthBearer{"OAuthBearer", "IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER",
                             [](const std::string& token, std::uint16_t port) {
                                 return "A1 AUTHENTICATE OAUTHBEARER "
                                        + Base64("n,a=" + OAuthUser + ",\x01" "host=127.0.0.1\x01" "port="
                                                 + std::to_string(port) + "\x01" "auth=Bearer " + token + "\x01\x01");
                             }};

// One connection that logs in with token: a check of an empty mailbox,
// or, refused, the NO and nothing more.
ImapScript TokenCheck(const TokenLogin& login, const std::string& token, std::uint16_t port, bool accepted = true)
{
    ImapScript script;
    script.Send(imap::Greeting(login.Caps)).Expect(login.Line(token, port));
    if (!accepted)
        return script.Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n").Silence();
    script.Send("A1 OK in\r\n");
    const int next = imap::AddStat(script, 2, 0, {});
    script.Expect("A" + std::to_string(next) + " LOGOUT").Send("* BYE\r\nA" + std::to_string(next) + " OK done\r\n").Close();
    return script;
}

class GoaRun : public MainFixture {
protected:
    // The settings file: the online account's id, nothing else of the
    // mailbox.
    void WriteGoaAccount(const char* id)
    {
        WriteSettings(QByteArray("Auth=GOA\r\nGOA Account=") + id + "\r\n");
    }

    // The stand-in, with every account's mail on the scripted server.
    void StartStandIn()
    {
        Goa.emplace(QStringList{QStringLiteral("--mail-server"),
                                QStringLiteral("127.0.0.1:%1").arg(Server.Port())});
        ASSERT_TRUE(Goa->Ready());
    }

    QString Detail() const { return Vantrel->TrayIcon->ToolTipDetail(); }

    std::optional<StandIn> Goa;
};

class GoaTokenRun : public GoaRun, public testing::WithParamInterface<TokenLogin> {};

TEST_P(GoaTokenRun, EachCheckAsksForANewToken)
{
    const TokenLogin& login = GetParam();
    StartStandIn();
    WriteGoaAccount("account_oauth");
    Start();
    for (const char* token : {"token-1", "token-2"}) {
        Server.Queue(TokenCheck(login, token, Server.Port()));
        Vantrel->Checkmailnow1Click(nullptr);
        EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
        EXPECT_TRUE(Detail().startsWith(QStringLiteral("Checked at "))) << Detail().toStdString();
    }
    EXPECT_EQ(Server.Accepted(), 2);
    EXPECT_EQ(Goa->Calls(QStringLiteral("GetAccessToken")), 2u);
    EXPECT_EQ(Goa->Calls(QStringLiteral("EnsureCredentials")), 0u);
    EXPECT_EQ(Goa->Calls(QStringLiteral("GetPassword")), 0u);
}

TEST_P(GoaTokenRun, ARefusedTokenIsRenewedOnceAndASecondRefusalStands)
{
    const TokenLogin& login = GetParam();
    StartStandIn();
    WriteGoaAccount("account_oauth");
    Start();
    // Refused, then the check once more with the token asked for after
    // EnsureCredentials, which goes through.
    Server.Queue(TokenCheck(login, "token-1", Server.Port(), false));
    Server.Queue(TokenCheck(login, "token-2", Server.Port()));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_TRUE(Detail().startsWith(QStringLiteral("Checked at "))) << Detail().toStdString();
    EXPECT_EQ(Server.Accepted(), 2);
    EXPECT_EQ(Goa->Calls(QStringLiteral("EnsureCredentials")), 1u);
    EXPECT_EQ(Goa->Calls(QStringLiteral("GetAccessToken")), 2u);

    // Refused twice: two logins, and the check fails.
    Server.Queue(TokenCheck(login, "token-3", Server.Port(), false));
    Server.Queue(TokenCheck(login, "token-4", Server.Port(), false));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Server.Accepted(), 4);
    EXPECT_EQ(Goa->Calls(QStringLiteral("EnsureCredentials")), 2u);
    EXPECT_EQ(Goa->Calls(QStringLiteral("GetAccessToken")), 4u);
    EXPECT_TRUE(Detail().startsWith(QStringLiteral("Check failed at "))) << Detail().toStdString();
    EXPECT_TRUE(Detail().contains(QStringLiteral("Authentication failed."))) << Detail().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Logins, GoaTokenRun, testing::Values(XOAuth2, OAuthBearer),
                         [](const testing::TestParamInfo<TokenLogin>& info) { return std::string(info.param.Name); });

TEST_F(GoaRun, APasswordBasedAccountLogsInWithTheServicesPassword)
{
    StartStandIn();
    WriteGoaAccount("account_password");
    Start();
    for (int check = 0; check < 2; ++check) {
        Server.Queue(imap::Check("bob", "bob's imap password", 0, {}, "IMAP4rev1 AUTH=PLAIN"));
        Vantrel->Checkmailnow1Click(nullptr);
        EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
        EXPECT_TRUE(Detail().startsWith(QStringLiteral("Checked at "))) << Detail().toStdString();
    }
    // Asked for before each check, never kept from one to the next.
    EXPECT_EQ(Goa->Calls(QStringLiteral("GetPassword")), 2u);
    EXPECT_EQ(Goa->Calls(QStringLiteral("GetAccessToken")), 0u);
}

// The Setup dialog confirmed while the service has not yet answered the
// check's question: the account is a POP3 account with a password now.
// The late answer belongs to the online account before and is dropped: it
// does not rewrite the new account's server, user name and protocol, and
// the next check goes where the dialog said, with its password.
TEST_F(GoaRun, ALateAnswerForTheAccountBeforeASetupIsDropped)
{
    Goa.emplace(QStringList{QStringLiteral("--silent"), QStringLiteral("--mail-server"),
                            QStringLiteral("127.0.0.1:%1").arg(Server.Port())});
    ASSERT_TRUE(Goa->Ready());
    WriteGoaAccount("account_password");
    Start();
    TAccountEdit edit;
    edit.Settings.Server = QStringLiteral("127.0.0.1");
    edit.Settings.UserName = QStringLiteral("alice");
    edit.Password = QStringLiteral("secret");
    edit.PasswordModified = true;
    edit.From = 0;
    const TAccountSettings applied = edit.Settings;
    {
        // The check's question is held by the service; the dialog opens
        // and is confirmed meanwhile.
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           ShownSetup()->SetAccounts({edit});
                           ShownSetup()->BitBtn1->click();
                       });
        WhenReady asked([this] { return Goa->Calls(QStringLiteral("GetManagedObjects")) >= 1; },
                        [this] { Vantrel->Configure1Click(nullptr); });
        Vantrel->Checkmailnow1Click(nullptr);
    }
    ASSERT_EQ(Vantrel->Accounts.size(), 1u);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings, applied);

    // The held answers go out now. The answer to a later call of the same
    // connection comes after them: by then the program has handled them.
    Goa->Release();
    QDBusPendingCallWatcher probe(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        goa_test::Service, goa_test::Root, QStringLiteral("org.vantrel.Test"), QStringLiteral("Calls"))
                                                                          << QStringLiteral("GetPassword")));
    ASSERT_TRUE(RunUntil([&] { return probe.isFinished(); }));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings, applied);

    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 0 0"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_TRUE(Detail().startsWith(QStringLiteral("Checked at "))) << Detail().toStdString();
}

// An account that cannot be checked: the check fails with reason, and
// neither the mail server nor the service's sign-in is asked.
struct Unusable {
    const char* Name;
    const char* Id;
    bool Service; // the stand-in runs
    const char* Reason;
};

void PrintTo(const Unusable& c, std::ostream* os) { *os << c.Name; }

class GoaUnusable : public GoaRun, public testing::WithParamInterface<Unusable> {};

TEST_P(GoaUnusable, FailsClearlyAndSendsNothing)
{
    const Unusable& c = GetParam();
    if (c.Service)
        StartStandIn();
    WriteGoaAccount(c.Id);
    Start();
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Detail().startsWith(QStringLiteral("Check failed at "))) << Detail().toStdString();
    EXPECT_TRUE(Detail().endsWith(QStringLiteral(": ") + QString::fromUtf8(c.Reason))) << Detail().toStdString();
    EXPECT_EQ(Server.Accepted(), 0);
    if (c.Service) {
        for (const char* method : {"GetAccessToken", "GetPassword", "EnsureCredentials"})
            EXPECT_EQ(Goa->Calls(QString::fromLatin1(method)), 0u) << method;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoaUnusable,
    testing::Values(
        // Signed in again in the desktop's settings, not by the program.
        Unusable{"AttentionNeeded", "account_attention", true, "sign-in needed in the desktop's online accounts"},
        Unusable{"UnknownId", "account_gone", true, "GNOME Online Accounts has no mail account \"account_gone\"."},
        Unusable{"NoMail", "account_calendar", true,
                 "GNOME Online Accounts has no mail account \"account_calendar\"."},
        Unusable{"NoService", "account_oauth", false, "GNOME Online Accounts is not running."}),
    [](const testing::TestParamInfo<Unusable>& info) { return std::string(info.param.Name); });

} // namespace
