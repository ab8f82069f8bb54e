// The pure parts of the sign-in: where the metadata is looked for, which
// URLs may be used, the metadata and token parsers, and PKCE.

#include "oauth/OAuthMetadata.h"
#include "oauth/Pkce.h"
#include "oauth/TokenResponse.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace {

TEST(OAuthUrls, MetadataIsLookedForAtBothPlacesForAnIssuerWithAndWithoutAPath)
{
    EXPECT_EQ(MetadataUrls(QUrl(QStringLiteral("https://as.example"))),
              (QList<QUrl>{QUrl(QStringLiteral("https://as.example/.well-known/oauth-authorization-server")),
                           QUrl(QStringLiteral("https://as.example/.well-known/openid-configuration"))}));
    // RFC 8414 section 3.1 inserts before the path; OpenID appends.
    EXPECT_EQ(MetadataUrls(QUrl(QStringLiteral("https://as.example/tenant/v2.0"))),
              (QList<QUrl>{QUrl(QStringLiteral("https://as.example/.well-known/oauth-authorization-server/tenant/v2.0")),
                           QUrl(QStringLiteral("https://as.example/tenant/v2.0/.well-known/openid-configuration"))}));
    EXPECT_EQ(MetadataUrls(QUrl(QStringLiteral("https://as.example/tenant/"))),
              (QList<QUrl>{QUrl(QStringLiteral("https://as.example/.well-known/oauth-authorization-server/tenant")),
                           QUrl(QStringLiteral("https://as.example/tenant/.well-known/openid-configuration"))}));
    EXPECT_TRUE(MetadataUrls(QUrl(QStringLiteral("http://as.example"))).isEmpty());
    EXPECT_TRUE(MetadataUrls(QUrl(QStringLiteral("https://as.example/?a=b"))).isEmpty());
    EXPECT_TRUE(MetadataUrls(QUrl(QStringLiteral("https://as.example/#f"))).isEmpty());
}

TEST(OAuthUrls, OnlyHttpsOrHttpToALiteralLoopbackAddressIsAllowed)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://as.example/token", true},
        {"http://127.0.0.1:8080/token", true},
        {"http://127.9.3.1/token", true},
        {"http://[::1]:99/token", true},
        {"http://localhost/token", false}, // a name resolves wherever the resolver says
        {"http://as.example/token", false},
        {"http://10.0.0.1/token", false},
        {"http://[::ffff:10.0.0.1]/token", false},
        {"ftp://as.example/token", false},
        {"https:///token", false},
        {"https://user:pw@as.example/token", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAllowedOAuthUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(OAuthMetadata, DocumentsAreAcceptedOrRefusedAsTheRulesSay)
{
    const QString issuer = QStringLiteral("https://as.example");
    struct Case {
        const char* name;
        QByteArray document;
        bool accepted;
    };
    const Case cases[] = {
        {"good", R"({"issuer":"https://as.example","authorization_endpoint":"https://as.example/auth",
                     "token_endpoint":"https://as.example/token","code_challenge_methods_supported":["plain","S256"]})",
         true},
        {"no methods listed", R"({"issuer":"https://as.example","authorization_endpoint":"https://as.example/auth",
                                  "token_endpoint":"https://as.example/token"})",
         true},
        {"loopback http endpoints", R"({"issuer":"https://as.example","authorization_endpoint":"http://127.0.0.1:5/a",
                                        "token_endpoint":"http://[::1]:5/t"})",
         true},
        {"issuer mismatch", R"({"issuer":"https://evil.example","authorization_endpoint":"https://as.example/auth",
                                "token_endpoint":"https://as.example/token"})",
         false},
        {"issuer with a slash more", R"({"issuer":"https://as.example/","authorization_endpoint":"https://as.example/auth",
                                         "token_endpoint":"https://as.example/token"})",
         false},
        {"no issuer", R"({"authorization_endpoint":"https://as.example/auth","token_endpoint":"https://as.example/token"})",
         false},
        {"no authorization endpoint", R"({"issuer":"https://as.example","token_endpoint":"https://as.example/token"})", false},
        {"no token endpoint", R"({"issuer":"https://as.example","authorization_endpoint":"https://as.example/auth"})", false},
        {"endpoint not a string", R"({"issuer":"https://as.example","authorization_endpoint":["https://as.example/auth"],
                                      "token_endpoint":"https://as.example/token"})",
         false},
        {"S256 not among methods", R"({"issuer":"https://as.example","authorization_endpoint":"https://as.example/auth",
                                       "token_endpoint":"https://as.example/token","code_challenge_methods_supported":["plain"]})",
         false},
        {"methods not a list", R"({"issuer":"https://as.example","authorization_endpoint":"https://as.example/auth",
                                   "token_endpoint":"https://as.example/token","code_challenge_methods_supported":"S256"})",
         false},
        {"http token endpoint", R"({"issuer":"https://as.example","authorization_endpoint":"https://as.example/auth",
                                    "token_endpoint":"http://as.example/token"})",
         false},
        {"http authorization endpoint", R"({"issuer":"https://as.example","authorization_endpoint":"http://as.example/auth",
                                            "token_endpoint":"https://as.example/token"})",
         false},
        {"not JSON", "<html>sign in</html>", false},
        {"JSON but not an object", R"(["https://as.example"])", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const TMetadataParse parsed = ParseMetadataDocument(c.document, issuer);
        EXPECT_EQ(parsed.Metadata.has_value(), c.accepted) << c.name << ": " << parsed.Error.toStdString();
        EXPECT_EQ(parsed.Error.isEmpty(), c.accepted) << c.name;
    }
    const TMetadataParse good = ParseMetadataDocument(cases[0].document, issuer);
    ASSERT_TRUE(good.Metadata);
    EXPECT_EQ(good.Metadata->AuthorizationEndpoint, QUrl(QStringLiteral("https://as.example/auth")));
    EXPECT_EQ(good.Metadata->TokenEndpoint, QUrl(QStringLiteral("https://as.example/token")));
}

TEST(OAuthMetadata, ADocumentOverTheBoundIsRefusedWhateverItHolds)
{
    QByteArray document = R"({"issuer":"https://as.example","authorization_endpoint":"https://as.example/auth",
                              "token_endpoint":"https://as.example/token","pad":")";
    const QByteArray end = "\"}";
    document += QByteArray(OAuthDocumentLimit - document.size() - end.size(), 'x') + end;
    ASSERT_EQ(document.size(), OAuthDocumentLimit);
    EXPECT_TRUE(ParseMetadataDocument(document, QStringLiteral("https://as.example")).Metadata);
    document.insert(document.size() - end.size(), 'x');
    EXPECT_FALSE(ParseMetadataDocument(document, QStringLiteral("https://as.example")).Metadata);
}

TEST(OAuthTokens, AnswersAreReadAsRfc6749Section5Says)
{
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        TTokenOutcome outcome;
        const char* refresh; // nullptr: none in the answer
        std::optional<qint64> expiresIn;
        const char* error;
    };
    const Case cases[] = {
        {"good", R"({"access_token":"at1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt2"})", 200,
         TTokenOutcome::Granted, "rt2", 3600, ""},
        {"no refresh token, lower-case type", R"({"access_token":"at1","token_type":"bearer","expires_in":60})", 200,
         TTokenOutcome::Granted, nullptr, 60, ""},
        {"no lifetime", R"({"access_token":"at1","token_type":"Bearer"})", 200, TTokenOutcome::Granted, nullptr,
         std::nullopt, ""},
        {"lifetime as digits", R"({"access_token":"at1","token_type":"Bearer","expires_in":"3599"})", 200,
         TTokenOutcome::Granted, nullptr, 3599, ""},
        {"absurd lifetime held at a day", R"({"access_token":"at1","token_type":"Bearer","expires_in":1e300})", 200,
         TTokenOutcome::Granted, nullptr, MaxExpiresIn, ""},
        {"negative lifetime", R"({"access_token":"at1","token_type":"Bearer","expires_in":-5})", 200,
         TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"zero lifetime", R"({"access_token":"at1","token_type":"Bearer","expires_in":0})", 200,
         TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"fractional lifetime", R"({"access_token":"at1","token_type":"Bearer","expires_in":1.5})", 200,
         TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"lifetime not a number", R"({"access_token":"at1","token_type":"Bearer","expires_in":"soon"})", 200,
         TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"wrong token type", R"({"access_token":"at1","token_type":"mac","expires_in":60})", 200,
         TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"no token type", R"({"access_token":"at1","expires_in":60})", 200, TTokenOutcome::Malformed, nullptr,
         std::nullopt, ""},
        {"no access token", R"({"token_type":"Bearer","expires_in":60})", 200, TTokenOutcome::Malformed, nullptr,
         std::nullopt, ""},
        {"empty refresh token", R"({"access_token":"at1","token_type":"Bearer","refresh_token":""})", 200,
         TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"invalid_grant", R"({"error":"invalid_grant","error_description":"grant\nrevoked"})", 400,
         TTokenOutcome::InvalidGrant, nullptr, std::nullopt, "invalid_grant"},
        {"other error", R"({"error":"invalid_client"})", 401, TTokenOutcome::Refused, nullptr, std::nullopt,
         "invalid_client"},
        {"error with 200", R"({"error":"invalid_scope"})", 200, TTokenOutcome::Refused, nullptr, std::nullopt,
         "invalid_scope"},
        {"tokens with an error status", R"({"access_token":"at1","token_type":"Bearer"})", 500,
         TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"error page", "<html>bad gateway</html>", 502, TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"not JSON", "access_token=at1&token_type=bearer", 200, TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
        {"too big", R"({"access_token":"at1","token_type":"Bearer","pad":")" + QByteArray(OAuthDocumentLimit, 'x') + "\"}",
         200, TTokenOutcome::Malformed, nullptr, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const TTokenResponse r = ParseTokenResponse(c.body, c.status);
        EXPECT_EQ(r.Outcome, c.outcome) << c.name << ": " << r.Error.toStdString();
        if (c.outcome == TTokenOutcome::Granted) {
            EXPECT_EQ(r.AccessToken, QStringLiteral("at1")) << c.name;
            EXPECT_EQ(r.RefreshToken.has_value(), c.refresh != nullptr) << c.name;
            if (c.refresh && r.RefreshToken) {
                EXPECT_EQ(*r.RefreshToken, QString::fromLatin1(c.refresh)) << c.name;
            }
            EXPECT_EQ(r.ExpiresIn, c.expiresIn) << c.name;
        } else {
            EXPECT_TRUE(r.AccessToken.isEmpty()) << c.name;
            EXPECT_FALSE(r.Error.isEmpty()) << c.name;
            // No text made from an answer holds the token it carried.
            EXPECT_FALSE(r.Error.contains(QStringLiteral("at1"))) << c.name;
        }
        if (*c.error) {
            EXPECT_EQ(r.Error, QString::fromLatin1(c.error)) << c.name;
        }
    }
    EXPECT_EQ(ParseTokenResponse(cases[13].body, 400).ErrorDescription, QStringLiteral("grant revoked"));
}

TEST(Pkce, TheChallengeOfRfc7636AppendixB)
{
    EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(Pkce, VerifiersAndStatesAreFreshAndOfTheUnreservedAlphabet)
{
    // RFC 7636 section 4.1: 43 to 128 characters of [A-Za-z0-9-._~].
    const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    QSet<QByteArray> seen;
    for (int i = 0; i < 50; ++i) {
        const QByteArray verifier = MakeCodeVerifier();
        EXPECT_TRUE(unreserved.match(QString::fromLatin1(verifier)).hasMatch()) << verifier.constData();
        seen.insert(verifier);
        const QByteArray state = MakeState();
        EXPECT_GE(state.size(), 22);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(QString::fromLatin1(state)).hasMatch());
        seen.insert(state);
    }
    EXPECT_EQ(seen.size(), 100);
}

} // namespace
