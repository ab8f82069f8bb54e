// Discovery, the whole sign-in and the refresh against an HTTP stand-in of
// an authorization server on 127.0.0.1, with a browser stand-in that
// follows the authorization URL's redirect to the loopback listener.

#include "oauth/OAuthClient.h"
#include "oauth/Pkce.h"

#include "HttpStandIn.h"
#include "RunUntil.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <optional>

namespace {

QByteArray Metadata(const QString& issuer, const QString& base)
{
    return QStringLiteral(R"({"issuer":"%1","authorization_endpoint":"%2/authorize","token_endpoint":"%2/token",
                              "code_challenge_methods_supported":["S256"]})")
        .arg(issuer, base)
        .toUtf8();
}

// A form body as the token endpoint reads it.
QUrlQuery Form(const QByteArray& body)
{
    return QUrlQuery(QString::fromLatin1(body));
}

QString Value(const QUrlQuery& q, const char* name)
{
    return q.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

class OAuthClientTest : public testing::Test {
protected:
    // The browser: it checks the authorization URL as the server would,
    // then, from the event loop, follows the redirect with a code or an
    // error (answered "error=" when Error is set).
    void Browse(const QUrl& url)
    {
        Opened = url;
        const QUrlQuery q(url);
        Challenge = Value(q, "code_challenge");
        const QUrl redirect(Value(q, "redirect_uri"));
        QByteArray target = "/?code=" + QUrl::toPercentEncoding(Code) + "&state="
            + QUrl::toPercentEncoding(Value(q, "state"));
        if (!Error.isEmpty())
            target = "/?error=" + Error + "&state=" + QUrl::toPercentEncoding(Value(q, "state"));
        QTimer::singleShot(0, [this, redirect, target] {
            Browser.connectToHost(QHostAddress(redirect.host()), static_cast<quint16>(redirect.port()));
            Browser.write("GET " + target + " HTTP/1.1\r\nHost: " + redirect.authority().toLatin1() + "\r\n\r\n");
        });
    }

    // The token endpoint: checks the code's exchange against the PKCE
    // challenge the browser saw, and a refresh against the token it holds.
    THttpAnswer Token(const THttpRequest& request)
    {
        const QUrlQuery form = Form(request.Body);
        if (!request.Head.contains("Content-Type: application/x-www-form-urlencoded") || request.Method != "POST")
            return {400, R"({"error":"invalid_request"})", {}};
        if (Value(form, "client_id") != Settings.ClientId)
            return {401, R"({"error":"invalid_client"})", {}};
        if (Value(form, "grant_type") == QLatin1String("authorization_code")) {
            if (Value(form, "code") != QString::fromLatin1(Code)
                || CodeChallengeS256(Value(form, "code_verifier").toLatin1()) != Challenge.toLatin1()
                || Value(form, "redirect_uri") != Value(QUrlQuery(Opened), "redirect_uri"))
                return {400, R"({"error":"invalid_grant"})", {}};
            return {200, R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt/1+a="})", {}};
        }
        if (Value(form, "grant_type") == QLatin1String("refresh_token"))
            return Refreshed(Value(form, "refresh_token"));
        return {400, R"({"error":"unsupported_grant_type"})", {}};
    }

    std::optional<TOAuthResult> Run(const std::function<void(TOAuthClient&, TOAuthClient::TDone)>& start)
    {
        std::optional<TOAuthResult> result;
        int calls = 0;
        start(Client, [&](const TOAuthResult& r) {
            result = r;
            ++calls;
        });
        EXPECT_TRUE(RunUntil([&] { return result.has_value(); }));
        EXPECT_EQ(calls, 1);
        return result;
    }
    std::optional<TOAuthResult> SignIn()
    {
        return Run([this](TOAuthClient& c, TOAuthClient::TDone done) {
            c.SignIn([this](const QUrl& url) { Browse(url); }, std::move(done));
        });
    }
    std::optional<TOAuthResult> Refresh(const QString& token)
    {
        return Run([&](TOAuthClient& c, TOAuthClient::TDone done) { c.Refresh(token, std::move(done)); });
    }
    void ServeMetadataAtRfc8414Place()
    {
        Server.On("/.well-known/oauth-authorization-server", 200, Metadata(Settings.Issuer, Server.Base()));
        Server.On("/token", [this](const THttpRequest& r) { return Token(r); });
    }

    Watchdog Dog{std::chrono::seconds(30)};
    THttpStandIn Server;
    TOAuthSettings Settings{Server.Base(), QStringLiteral("vantrel test+client"),
                            QStringLiteral("openid mail offline_access")};
    TOAuthClient Client{Settings};
    QTcpSocket Browser;
    QUrl Opened;
    QString Challenge;
    QByteArray Code = "c0de/+=";
    QByteArray Error;
    std::function<THttpAnswer(const QString&)> Refreshed;
};

TEST_F(OAuthClientTest, SignInFallsBackToOpenIdDiscoveryAndExchangesTheCodeWithItsVerifier)
{
    // Nothing at the RFC 8414 place: 404, then the OpenID one.
    Server.On("/.well-known/openid-configuration", 200, Metadata(Settings.Issuer, Server.Base()));
    Server.On("/token", [this](const THttpRequest& r) { return Token(r); });
    QByteArray page;
    QObject::connect(&Browser, &QTcpSocket::readyRead, [&] { page += Browser.readAll(); });

    const std::optional<TOAuthResult> result = SignIn();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Fail, TOAuthFail::None) << result->Message.toStdString();
    // The exchange of RFC 6749 section 4.1.3 with the verifier of RFC 7636
    // section 4.5 (checked against the challenge by the stand-in).
    const QUrlQuery exchange = Form(Server.Requests().last().Body);
    EXPECT_EQ(Value(exchange, "grant_type"), QStringLiteral("authorization_code"));
    EXPECT_EQ(Value(exchange, "code"), QString::fromLatin1(Code));
    EXPECT_FALSE(Server.Requests().last().Body.contains('+'));
    EXPECT_EQ(result->AccessToken, QStringLiteral("at-1"));
    EXPECT_EQ(result->RefreshToken, QStringLiteral("rt/1+a="));
    EXPECT_FALSE(result->RefreshTokenRotated);
    EXPECT_EQ(result->ExpiresIn, 3600);
    EXPECT_EQ(Server.Targets(), (QList<QByteArray>{"/.well-known/oauth-authorization-server",
                                                   "/.well-known/openid-configuration", "/token"}));

    // The authorization URL of RFC 6749 section 4.1.1 with PKCE.
    EXPECT_EQ(Opened.adjusted(QUrl::RemoveQuery), QUrl(Server.Base() + QStringLiteral("/authorize")));
    const QUrlQuery q(Opened);
    EXPECT_EQ(Value(q, "response_type"), QStringLiteral("code"));
    EXPECT_EQ(Value(q, "client_id"), Settings.ClientId);
    EXPECT_EQ(Value(q, "scope"), Settings.Scope);
    EXPECT_EQ(Value(q, "code_challenge_method"), QStringLiteral("S256"));
    EXPECT_EQ(Challenge.size(), 43);
    EXPECT_TRUE(Value(q, "redirect_uri").startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_FALSE(Value(q, "state").isEmpty());
    // Form-encoded as a server reads it: a "+" of a value is not a space.
    EXPECT_TRUE(Opened.toEncoded().contains("client_id=vantrel%20test%2Bclient")) << Opened.toEncoded().constData();
    EXPECT_TRUE(Opened.toEncoded().contains("scope=openid%20mail%20offline_access"));

    RunUntil([&] { return page.contains("</html>"); });
    EXPECT_TRUE(page.contains("Vantrel is signed in")) << page.constData();
}

TEST_F(OAuthClientTest, AnIssuerWithAPathAndARedirectThatIsNotFollowed)
{
    Settings.Issuer = Server.Base() + QStringLiteral("/tenant");
    TOAuthClient client(Settings);
    // A redirect at the RFC 8414 place is a failure there, not followed.
    Server.On("/.well-known/oauth-authorization-server/tenant", 302, {},
              "Location: " + Server.Base().toLatin1() + "/elsewhere\r\n");
    Server.On("/elsewhere", 200, Metadata(Settings.Issuer, Server.Base()));
    Server.On("/tenant/.well-known/openid-configuration", 200, Metadata(Settings.Issuer, Server.Base()));
    Server.On("/token", [this](const THttpRequest& r) { return Token(r); });
    std::optional<TOAuthResult> result;
    client.SignIn([this](const QUrl& url) { Browse(url); }, [&](const TOAuthResult& r) { result = r; });
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->Fail, TOAuthFail::None) << result->Message.toStdString();
    EXPECT_EQ(Server.Targets(), (QList<QByteArray>{"/.well-known/oauth-authorization-server/tenant",
                                                   "/tenant/.well-known/openid-configuration", "/token"}));
}

TEST_F(OAuthClientTest, NoUsableMetadataEndsItBeforeTheBrowserIsAsked)
{
    struct Case {
        const char* name;
        QByteArray rfc8414;
        QByteArray openid;
    };
    const Case cases[] = {
        {"404 at both", {}, {}},
        {"issuer mismatch at both", Metadata(QStringLiteral("https://evil.example"), Server.Base()),
         Metadata(QStringLiteral("https://evil.example"), Server.Base())},
        {"not JSON", "<html>hello</html>", "<html>hello</html>"},
    };
    for (const Case& c : cases) {
        THttpStandIn server;
        TOAuthSettings settings = Settings;
        settings.Issuer = server.Base();
        if (!c.rfc8414.isEmpty())
            server.On("/.well-known/oauth-authorization-server", 200, QByteArray(c.rfc8414).replace(Server.Base().toLatin1(), server.Base().toLatin1()));
        if (!c.openid.isEmpty())
            server.On("/.well-known/openid-configuration", 200, QByteArray(c.openid).replace(Server.Base().toLatin1(), server.Base().toLatin1()));
        TOAuthClient client(settings);
        bool opened = false;
        std::optional<TOAuthResult> result;
        client.SignIn([&](const QUrl&) { opened = true; }, [&](const TOAuthResult& r) { result = r; });
        ASSERT_TRUE(RunUntil([&] { return result.has_value(); })) << c.name;
        EXPECT_EQ(result->Fail, TOAuthFail::Discovery) << c.name;
        EXPECT_FALSE(opened) << c.name;
        EXPECT_EQ(server.Requests().size(), 2) << c.name;
        EXPECT_FALSE(client.Metadata()) << c.name;
    }
    // Not https, and not a literal loopback address: nothing is asked.
    Settings.Issuer = QStringLiteral("http://localhost:1");
    TOAuthClient client(Settings);
    std::optional<TOAuthResult> result;
    client.Refresh(QStringLiteral("rt"), [&](const TOAuthResult& r) { result = r; });
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->Fail, TOAuthFail::Discovery);
}

TEST_F(OAuthClientTest, ARefreshReportsARotatedTokenKeepsAnUnrotatedOneAndTellsInvalidGrantApart)
{
    ServeMetadataAtRfc8414Place();
    Refreshed = [](const QString& token) -> THttpAnswer {
        if (token == QLatin1String("rt-old"))
            return {200, R"({"access_token":"at-2","token_type":"Bearer","expires_in":600,"refresh_token":"rt-new"})", {}};
        if (token == QLatin1String("rt-new"))
            return {200, R"({"access_token":"at-3","token_type":"Bearer","expires_in":600})", {}};
        return {400, R"({"error":"invalid_grant","error_description":"the grant was revoked"})", {}};
    };
    std::optional<TOAuthResult> r = Refresh(QStringLiteral("rt-old"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Fail, TOAuthFail::None) << r->Message.toStdString();
    EXPECT_EQ(r->AccessToken, QStringLiteral("at-2"));
    EXPECT_EQ(r->RefreshToken, QStringLiteral("rt-new"));
    EXPECT_TRUE(r->RefreshTokenRotated);
    EXPECT_EQ(r->ExpiresIn, 600);

    r = Refresh(QStringLiteral("rt-new"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->AccessToken, QStringLiteral("at-3"));
    EXPECT_EQ(r->RefreshToken, QStringLiteral("rt-new"));
    EXPECT_FALSE(r->RefreshTokenRotated);

    r = Refresh(QStringLiteral("rt-revoked"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Fail, TOAuthFail::InvalidGrant);
    EXPECT_TRUE(r->AccessToken.isEmpty());
    EXPECT_TRUE(r->Message.contains(QStringLiteral("the grant was revoked")));
    EXPECT_FALSE(r->Message.contains(QStringLiteral("rt-revoked")));

    // The metadata was asked once; the refresh is a form of RFC 6749 section 6.
    EXPECT_EQ(Server.Targets(), (QList<QByteArray>{"/.well-known/oauth-authorization-server", "/token", "/token", "/token"}));
    const QUrlQuery form = Form(Server.Requests()[1].Body);
    EXPECT_EQ(Value(form, "grant_type"), QStringLiteral("refresh_token"));
    EXPECT_EQ(Value(form, "refresh_token"), QStringLiteral("rt-old"));
    EXPECT_EQ(Value(form, "client_id"), Settings.ClientId);
}

TEST_F(OAuthClientTest, BuiltInEndpointsAskNoMetadataAndAClientSecretGoesOnlyToTheTokenEndpoint)
{
    // Endpoints known without discovery: nothing is served at either
    // metadata place, and a GET there would be a request the provider's
    // issuer check refuses. The secret of an installed-app client goes in
    // the body of every token request (RFC 6749 section 2.3.1), never into
    // the browser's URL; with none, the parameter is absent.
    struct Case {
        const char* name;
        QString secret;
    };
    const Case cases[] = {{"with a secret", QStringLiteral("s3cr+t/=")}, {"without a secret", QString()}};
    for (const Case& c : cases) {
        THttpStandIn server;
        // The stand-in's own address, so that a metadata request would be
        // seen there (and answered 404).
        Settings.Issuer = server.Base();
        Settings.ClientSecret = c.secret;
        Settings.Metadata = TAuthServerMetadata{QUrl(server.Base() + QStringLiteral("/authorize")),
                                                QUrl(server.Base() + QStringLiteral("/token"))};
        server.On("/token", [this](const THttpRequest& r) { return Token(r); });
        Refreshed = [](const QString&) -> THttpAnswer {
            return {200, R"({"access_token":"at-2","token_type":"Bearer","expires_in":600})", {}};
        };
        TOAuthClient client(Settings);
        std::optional<TOAuthResult> r;
        client.SignIn([this](const QUrl& url) { Browse(url); }, [&](const TOAuthResult& result) { r = result; });
        ASSERT_TRUE(RunUntil([&] { return r.has_value(); })) << c.name;
        EXPECT_EQ(r->Fail, TOAuthFail::None) << c.name << ": " << r->Message.toStdString();
        r.reset();
        client.Refresh(QStringLiteral("rt/1+a="), [&](const TOAuthResult& result) { r = result; });
        ASSERT_TRUE(RunUntil([&] { return r.has_value(); })) << c.name;
        EXPECT_EQ(r->Fail, TOAuthFail::None) << c.name << ": " << r->Message.toStdString();
        EXPECT_EQ(r->AccessToken, QStringLiteral("at-2")) << c.name;

        ASSERT_EQ(server.Targets(), (QList<QByteArray>{"/token", "/token"})) << c.name;
        for (const THttpRequest& request : server.Requests()) {
            const QUrlQuery form = Form(request.Body);
            EXPECT_EQ(form.hasQueryItem(QStringLiteral("client_secret")), !c.secret.isEmpty()) << c.name;
            EXPECT_EQ(Value(form, "client_secret"), c.secret) << c.name;
        }
        EXPECT_EQ(Value(Form(server.Requests()[0].Body), "grant_type"), QStringLiteral("authorization_code"));
        EXPECT_EQ(Value(Form(server.Requests()[1].Body), "grant_type"), QStringLiteral("refresh_token"));
        EXPECT_EQ(Opened.adjusted(QUrl::RemoveQuery), QUrl(server.Base() + QStringLiteral("/authorize"))) << c.name;
        EXPECT_FALSE(QUrlQuery(Opened).hasQueryItem(QStringLiteral("client_secret"))) << c.name;
    }
}

TEST_F(OAuthClientTest, TheTokenRequestIsNotRedirectedAndOtherErrorsAreTheirOwn)
{
    Server.On("/.well-known/oauth-authorization-server", 200, Metadata(Settings.Issuer, Server.Base()));
    Server.On("/elsewhere", 200, R"({"access_token":"at-x","token_type":"Bearer"})");
    struct Case {
        const char* name;
        THttpAnswer answer;
        TOAuthFail fail;
    };
    const Case cases[] = {
        {"redirect", {307, {}, "Location: " + Server.Base().toLatin1() + "/elsewhere\r\n"}, TOAuthFail::Malformed},
        {"invalid_client", {401, R"({"error":"invalid_client"})", {}}, TOAuthFail::Refused},
        {"server error", {500, "<html>oops</html>", {}}, TOAuthFail::Malformed},
        {"too long", {200, QByteArray(OAuthDocumentLimit + 1, ' '), {}}, TOAuthFail::Network},
    };
    for (const Case& c : cases) {
        Server.On("/token", [&](const THttpRequest&) { return c.answer; });
        const std::optional<TOAuthResult> r = Refresh(QStringLiteral("rt-secret"));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->Fail, c.fail) << c.name << ": " << r->Message.toStdString();
        EXPECT_TRUE(r->AccessToken.isEmpty()) << c.name;
        EXPECT_FALSE(r->Message.contains(QStringLiteral("rt-secret"))) << c.name;
    }
    EXPECT_FALSE(Server.Targets().contains("/elsewhere"));
}

TEST_F(OAuthClientTest, AnErrorToTheRedirectEndsTheSignInWithNoTokenRequest)
{
    ServeMetadataAtRfc8414Place();
    Error = "access_denied";
    const std::optional<TOAuthResult> r = SignIn();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Fail, TOAuthFail::Denied);
    EXPECT_TRUE(r->Message.contains(QStringLiteral("access_denied")));
    EXPECT_FALSE(Server.Targets().contains("/token"));
}

TEST_F(OAuthClientTest, ABrowserThatNeverComesBackEndsAtTheTimeLimit)
{
    ServeMetadataAtRfc8414Place();
    Client.SetSignInTimeLimit(std::chrono::milliseconds(300));
    const std::optional<TOAuthResult> r =
        Run([](TOAuthClient& c, TOAuthClient::TDone done) { c.SignIn([](const QUrl&) {}, std::move(done)); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Fail, TOAuthFail::TimedOut);
    EXPECT_FALSE(Client.IsBusy());
}

TEST_F(OAuthClientTest, CancelStopsTheListenerAndCallsNothing)
{
    ServeMetadataAtRfc8414Place();
    bool called = false;
    QUrl opened;
    Client.SignIn([&](const QUrl& url) { opened = url; }, [&](const TOAuthResult&) { called = true; });
    // One more while it runs is refused, and leaves the first be.
    std::optional<TOAuthResult> second;
    Client.Refresh(QStringLiteral("rt"), [&](const TOAuthResult& r) { second = r; });
    ASSERT_TRUE(RunUntil([&] { return !opened.isEmpty() && second.has_value(); }));
    EXPECT_EQ(second->Fail, TOAuthFail::Busy);
    EXPECT_TRUE(Client.IsBusy());

    Client.Cancel();
    EXPECT_FALSE(Client.IsBusy());
    const QUrl redirect(Value(QUrlQuery(opened), "redirect_uri"));
    QTcpSocket late;
    bool refused = false;
    QObject::connect(&late, &QTcpSocket::errorOccurred, [&] { refused = true; });
    late.connectToHost(QHostAddress(redirect.host()), static_cast<quint16>(redirect.port()));
    ASSERT_TRUE(RunUntil([&] { return refused; }));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
    EXPECT_FALSE(called);
}

} // namespace
