// The built-in presets of the two large providers, compiled here with
// made-up client ids as a packager's build gives them
// (VANTREL_OAUTH_CLIENT_IDS): which mail servers they cover, and that an
// id and a secret arrive only where they belong.

#include "oauth/OAuthPresets.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

const QString Google = QStringLiteral("https://accounts.google.com");
const QString Microsoft = QStringLiteral("https://login.microsoftonline.com/common/v2.0");

TEST(OAuthPresets, TheMailServersOfTheTwoProvidersAndNoOther)
{
    struct Case {
        const char* server;
        QString issuer; // empty: no preset
    };
    const Case cases[] = {
        {"imap.gmail.com", Google},
        {"pop.gmail.com", Google},
        {"imap.googlemail.com", Google},
        {"pop.googlemail.com", Google},
        {"IMAP.Gmail.COM", Google},
        {"imap.gmail.com.", Google},
        {"outlook.office365.com", Microsoft},
        {"imap-mail.outlook.com", Microsoft},
        {"pop-mail.outlook.com", Microsoft},
        {"Outlook.Office365.com.", Microsoft},
        {"imap.gmail.com..", {}},
        {" imap.gmail.com", {}},
        {"gmail.com", {}},
        {"mail.imap.gmail.com", {}},
        {"imap.gmail.com.example", {}},
        {"smtp.gmail.com", {}},
        {"imap.example.test", {}},
        {"", {}},
        {".", {}},
    };
    for (const Case& c : cases) {
        const std::optional<TOAuthPreset> preset = OAuthPresetForServer(QString::fromUtf8(c.server));
        ASSERT_EQ(preset.has_value(), !c.issuer.isEmpty()) << c.server;
        if (preset) {
            EXPECT_EQ(preset->Issuer, c.issuer) << c.server;
        }
    }
}

TEST(OAuthPresets, EachProviderHasItsScopeEndpointsAndTheBuildsClient)
{
    const std::optional<TOAuthPreset> google = OAuthPresetForServer(QStringLiteral("imap.gmail.com"));
    ASSERT_TRUE(google);
    EXPECT_EQ(google->Scope, QStringLiteral("https://mail.google.com/"));
    EXPECT_EQ(google->ClientId, QStringLiteral("test-google-id.example"));
    EXPECT_EQ(google->ClientSecret, QStringLiteral("test-google-secret"));
    const std::optional<TOAuthPreset> microsoft = OAuthPresetForServer(QStringLiteral("outlook.office365.com"));
    ASSERT_TRUE(microsoft);
    EXPECT_EQ(microsoft->Scope, QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All "
                                               "https://outlook.office.com/POP.AccessAsUser.All offline_access"));
    EXPECT_EQ(microsoft->ClientId, QStringLiteral("test-microsoft-id"));
    EXPECT_EQ(microsoft->ClientSecret, QString());

    struct Case {
        QString issuer;
        const char* authorization; // empty: discovered, nothing built in
        const char* token;
    };
    const Case cases[] = {
        {Google, "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token"},
        {Microsoft, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/common/oauth2/v2.0/token"},
        // The issuer as it stands (RFC 8414 section 3.3): nothing alike.
        {Google + QLatin1Char('/'), "", ""},
        {QStringLiteral("https://ACCOUNTS.google.com"), "", ""},
        {QStringLiteral("https://login.microsoftonline.com/organizations/v2.0"), "", ""},
        {QStringLiteral("https://as.example.test"), "", ""},
        {QString(), "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<TAuthServerMetadata> metadata = BuiltInMetadata(c.issuer);
        ASSERT_EQ(metadata.has_value(), *c.authorization != 0) << c.issuer.toStdString();
        if (!metadata)
            continue;
        EXPECT_EQ(metadata->AuthorizationEndpoint, QUrl(QString::fromUtf8(c.authorization)));
        EXPECT_EQ(metadata->TokenEndpoint, QUrl(QString::fromUtf8(c.token)));
        EXPECT_TRUE(IsAllowedOAuthUrl(metadata->AuthorizationEndpoint));
        EXPECT_TRUE(IsAllowedOAuthUrl(metadata->TokenEndpoint));
    }
}

// The build's secret goes with the build's client alone: never with an id
// the user typed, nor to another issuer.
TEST(OAuthPresets, TheSecretGoesWithTheBuildsClientOnly)
{
    EXPECT_EQ(BuiltInClientSecret(Google, QStringLiteral("test-google-id.example")),
              QStringLiteral("test-google-secret"));
    EXPECT_EQ(BuiltInClientSecret(Google, QStringLiteral("their-own-id")), QString());
    EXPECT_EQ(BuiltInClientSecret(Google, QString()), QString());
    EXPECT_EQ(BuiltInClientSecret(Microsoft, QStringLiteral("test-google-id.example")), QString());
    EXPECT_EQ(BuiltInClientSecret(QStringLiteral("https://as.example.test"), QStringLiteral("test-google-id.example")),
              QString());
}

} // namespace
