// The whole OAuth2 life of an account against real parts: a real OpenID
// provider and a real Dovecot that checks each access token with that
// provider by introspection (RFC 7662), both started by
// tests/oauth/provider/run-with-provider.sh in a network namespace of the
// test's own. The browser is the stand-in xdg-open that the runner puts
// first on PATH: it logs in at the provider's form and follows the
// redirect to the client's loopback listener, as the user's browser would.
//
// - The first sign-in: the client hands the authorization URL to xdg-open
//   as the program does (a detached process), and the access token it gets
//   logs in over IMAP and POP3 and counts the mail.
// - The refresh: the provider rotates the refresh token on every use, the
//   client reports the new one, and the old one is then a dead grant.
// - A revoked grant (RFC 7009): Dovecot's introspection answers "not
//   active", so the access token is a refused login, and the refresh token
//   is a dead grant.
// - The lifetime: the runner sets the provider's access-token lifetime,
//   and the client reports it as ExpiresIn, on sign-in and on refresh.

#include "oauth/OAuthClient.h"

#include "CheckOutcome.h"
#include "Imap.h"
#include "Pop3.h"
#include "RunUntil.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

// Failures by name in the test's messages (TOAuthFail is a global enum,
// so gtest finds this by argument-dependent lookup).
static const char* NameOf(TOAuthFail fail)
{
    switch (fail) {
    case TOAuthFail::None: return "None";
    case TOAuthFail::Busy: return "Busy";
    case TOAuthFail::Network: return "Network";
    case TOAuthFail::Discovery: return "Discovery";
    case TOAuthFail::Listener: return "Listener";
    case TOAuthFail::Denied: return "Denied";
    case TOAuthFail::TimedOut: return "TimedOut";
    case TOAuthFail::InvalidGrant: return "InvalidGrant";
    case TOAuthFail::Refused: return "Refused";
    case TOAuthFail::Malformed: return "Malformed";
    }
    return "?";
}
void PrintTo(TOAuthFail fail, std::ostream* os) { *os << NameOf(fail); }

namespace {

constexpr const char* NoServer =
    "no OpenID provider and Dovecot: run this test through tests/oauth/provider/run-with-provider.sh";

struct THttpResult {
    int Status = 0;
    QByteArray Body;
};

// One request to the provider, on the event loop, with the test's limit.
THttpResult Send(QNetworkAccessManager& network, const QUrl& url, const std::optional<QByteArray>& form)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(10000);
    QNetworkReply* reply = nullptr;
    if (form) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = network.post(request, *form);
    } else {
        reply = network.get(request);
    }
    EXPECT_TRUE(RunUntil([reply] { return reply->isFinished(); }));
    THttpResult result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return result;
}

class OAuth2Provider : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_OIDC_ISSUER")
            || !qEnvironmentVariableIsSet("VANTREL_TEST_OAUTH2_INTROSPECTION")
            || !qEnvironmentVariableIsSet("VANTREL_TEST_IMAP_PORT")) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << NoServer;
            GTEST_SKIP() << NoServer;
        }
        // Whatever the client opens goes to the stand-in and never to a
        // real browser.
        const QString browser = qEnvironmentVariable("VANTREL_TEST_BROWSER");
        ASSERT_FALSE(browser.isEmpty());
        ASSERT_EQ(QFileInfo(QStandardPaths::findExecutable(QStringLiteral("xdg-open"))).canonicalFilePath(),
                  QFileInfo(browser).canonicalFilePath());
        Settings.Issuer = qEnvironmentVariable("VANTREL_TEST_OIDC_ISSUER");
        Settings.ClientId = qEnvironmentVariable("VANTREL_TEST_OIDC_CLIENT_ID");
        Settings.Scope = QStringLiteral("openid");
        Lifetime = qEnvironmentVariable("VANTREL_TEST_OIDC_ACCESS_TOKEN_TTL").toLongLong();
        User = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
        Messages = qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES").toInt();
        Seen = qEnvironmentVariable("VANTREL_TEST_SEEN").toInt();
        ProviderLog = qEnvironmentVariable("VANTREL_TEST_OIDC_LOG");
        Client = std::make_unique<TOAuthClient>(Settings);
        // A stand-in that fails ends the sign-in soon, not in 5 minutes.
        Client->SetSignInTimeLimit(std::chrono::seconds(20));
    }

    // No token the provider issued is in its log.
    void TearDown() override
    {
        if (ProviderLog.isEmpty())
            return;
        QFile log(ProviderLog);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        EXPECT_TRUE(text.contains("POST /token ")) << "the provider's log is not the one written";
        for (const QString& token : Tokens)
            EXPECT_FALSE(text.contains(token.toLatin1())) << "a token is in the provider's log";
    }

    TOAuthResult Run(const std::function<void(TOAuthClient::TDone)>& start)
    {
        std::optional<TOAuthResult> result;
        start([&result](const TOAuthResult& r) { result = r; });
        EXPECT_TRUE(RunUntil([&result] { return result.has_value(); }, std::chrono::seconds(25)));
        if (result) {
            for (const QString& token : {result->AccessToken, result->RefreshToken})
                if (!token.isEmpty())
                    Tokens << token;
            return *result;
        }
        TOAuthResult none;
        none.Fail = TOAuthFail::TimedOut;
        none.Message = QStringLiteral("no result within the test's limit");
        return none;
    }

    // The sign-in as the program starts it: xdg-open URL, detached.
    TOAuthResult SignIn()
    {
        return Run([this](TOAuthClient::TDone done) {
            Client->SignIn(
                [](const QUrl& url) {
                    EXPECT_TRUE(QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}));
                },
                std::move(done));
        });
    }

    TOAuthResult Refresh(const QString& refreshToken)
    {
        return Run([this, &refreshToken](TOAuthClient::TDone done) { Client->Refresh(refreshToken, std::move(done)); });
    }

    // A check with the access token, over IMAP or POP3.
    OutcomeOf Check(bool imap, const QString& accessToken, int* count = nullptr)
    {
        std::unique_ptr<TMailbox> box;
        if (imap)
            box = std::make_unique<TIMAP4>(nullptr);
        else
            box = std::make_unique<TPOP3>(nullptr);
        box->Server = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
        box->UserName = User;
        // Only the token can log in: the password is not the user's.
        box->Password = QStringLiteral("not the password");
        box->AccessToken = accessToken;
        OutcomeOf outcome([&box] { box->Check(); });
        if (count)
            *count = box->MessageCount();
        EXPECT_EQ(box->Socket(), platform::INVALID_SOCKET);
        return outcome;
    }

    // Revokes refreshToken at the provider's revocation endpoint (RFC
    // 7009), which the discovery document names; the status it answered.
    int Revoke(const QString& refreshToken)
    {
        const THttpResult discovery =
            Send(Network, QUrl(Settings.Issuer + QStringLiteral("/.well-known/openid-configuration")), std::nullopt);
        EXPECT_EQ(discovery.Status, 200);
        const QUrl endpoint(QJsonDocument::fromJson(discovery.Body).object().value(QStringLiteral("revocation_endpoint")).toString());
        EXPECT_TRUE(endpoint.isValid() && !endpoint.isEmpty());
        const QByteArray form = "token=" + QUrl::toPercentEncoding(refreshToken)
            + "&token_type_hint=refresh_token&client_id=" + QUrl::toPercentEncoding(Settings.ClientId);
        return Send(Network, endpoint, form).Status;
    }

    Watchdog Dog{std::chrono::seconds(60)};
    TOAuthSettings Settings;
    std::unique_ptr<TOAuthClient> Client;
    QNetworkAccessManager Network;
    QString ProviderLog;
    QStringList Tokens;
    qint64 Lifetime = 0;
    QString User;
    int Messages = 0;
    int Seen = 0;
};

TEST_F(OAuth2Provider, TheFirstSignInLogsInOverImapAndPop3)
{
    const TOAuthResult signIn = SignIn();
    ASSERT_EQ(signIn.Fail, TOAuthFail::None) << signIn.Message.toStdString();
    ASSERT_FALSE(signIn.AccessToken.isEmpty());
    EXPECT_FALSE(signIn.RefreshToken.isEmpty());
    for (const bool imap : {true, false}) {
        int count = -1;
        const OutcomeOf check = Check(imap, signIn.AccessToken, &count);
        ASSERT_EQ(check.Kind, Outcome::Success) << (imap ? "IMAP: " : "POP3: ") << check.Message.toStdString();
        // IMAP counts the unseen messages, POP3 the whole maildrop.
        EXPECT_EQ(count, imap ? Messages - Seen : Messages) << (imap ? "IMAP" : "POP3");
    }
}

TEST_F(OAuth2Provider, ARefreshRotatesTheRefreshTokenAndTheOldOneIsThenADeadGrant)
{
    const TOAuthResult signIn = SignIn();
    ASSERT_EQ(signIn.Fail, TOAuthFail::None) << signIn.Message.toStdString();
    const TOAuthResult refreshed = Refresh(signIn.RefreshToken);
    ASSERT_EQ(refreshed.Fail, TOAuthFail::None) << refreshed.Message.toStdString();
    EXPECT_TRUE(refreshed.RefreshTokenRotated);
    EXPECT_FALSE(refreshed.RefreshToken.isEmpty());
    // Compared without printing them: no token goes into the test's log.
    EXPECT_TRUE(refreshed.RefreshToken != signIn.RefreshToken) << "the refresh token is the old one";
    EXPECT_TRUE(refreshed.AccessToken != signIn.AccessToken) << "the access token is the old one";
    const OutcomeOf check = Check(true, refreshed.AccessToken);
    EXPECT_EQ(check.Kind, Outcome::Success) << check.Message.toStdString();

    const TOAuthResult again = Refresh(signIn.RefreshToken);
    EXPECT_EQ(again.Fail, TOAuthFail::InvalidGrant) << again.Message.toStdString();
    EXPECT_TRUE(again.AccessToken.isEmpty());
    EXPECT_FALSE(again.Message.contains(signIn.RefreshToken));
}

TEST_F(OAuth2Provider, ARevokedGrantIsARefusedLoginAndADeadRefreshToken)
{
    const TOAuthResult signIn = SignIn();
    ASSERT_EQ(signIn.Fail, TOAuthFail::None) << signIn.Message.toStdString();
    const OutcomeOf before = Check(true, signIn.AccessToken);
    ASSERT_EQ(before.Kind, Outcome::Success) << before.Message.toStdString();

    ASSERT_EQ(Revoke(signIn.RefreshToken), 200);
    for (const bool imap : {true, false}) {
        const OutcomeOf check = Check(imap, signIn.AccessToken);
        EXPECT_EQ(check.Kind, Outcome::Mail) << (imap ? "IMAP: " : "POP3: ") << check.Message.toStdString();
        EXPECT_EQ(check.FailKind, TFailKind::LoginRefused) << (imap ? "IMAP: " : "POP3: ") << check.Message.toStdString();
        EXPECT_FALSE(check.Message.contains(signIn.AccessToken));
    }
    const TOAuthResult refreshed = Refresh(signIn.RefreshToken);
    EXPECT_EQ(refreshed.Fail, TOAuthFail::InvalidGrant) << refreshed.Message.toStdString();
}

// The runner shortens the lifetime (30 s in the registration), so that the
// program's renewal of a token that has less than a minute left is due at
// every check, without waiting.
TEST_F(OAuth2Provider, TheClientReportsTheProvidersAccessTokenLifetime)
{
    ASSERT_GT(Lifetime, 0);
    const TOAuthResult signIn = SignIn();
    ASSERT_EQ(signIn.Fail, TOAuthFail::None) << signIn.Message.toStdString();
    EXPECT_EQ(signIn.ExpiresIn, std::optional<qint64>(Lifetime));
    const TOAuthResult refreshed = Refresh(signIn.RefreshToken);
    ASSERT_EQ(refreshed.Fail, TOAuthFail::None) << refreshed.Message.toStdString();
    EXPECT_EQ(refreshed.ExpiresIn, std::optional<qint64>(Lifetime));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
