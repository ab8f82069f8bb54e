#include "OAuthPresets.h"

#include <QStringList>

#include <array>

// The build's ids (src/oauth/ClientIds.cmake); none in a build that names
// none.
#ifndef VANTREL_OAUTH_GOOGLE_CLIENT_ID
#define VANTREL_OAUTH_GOOGLE_CLIENT_ID ""
#endif
#ifndef VANTREL_OAUTH_GOOGLE_CLIENT_SECRET
#define VANTREL_OAUTH_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef VANTREL_OAUTH_MICROSOFT_CLIENT_ID
#define VANTREL_OAUTH_MICROSOFT_CLIENT_ID ""
#endif

namespace {

struct TProvider {
    // The mail servers' host names, in lower case.
    QStringList Servers;
    QString Issuer;
    QString Scope;
    QString AuthorizationEndpoint;
    QString TokenEndpoint;
    QString ClientId;
    QString ClientSecret;
};

const std::array<TProvider, 2>& Providers()
{
    static const std::array<TProvider, 2> providers{{
        {{QStringLiteral("imap.gmail.com"), QStringLiteral("pop.gmail.com"), QStringLiteral("imap.googlemail.com"),
          QStringLiteral("pop.googlemail.com")},
         QStringLiteral("https://accounts.google.com"),
         // The one scope that covers IMAP and POP3.
         QStringLiteral("https://mail.google.com/"),
         QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"),
         QStringLiteral("https://oauth2.googleapis.com/token"),
         QStringLiteral(VANTREL_OAUTH_GOOGLE_CLIENT_ID),
         QStringLiteral(VANTREL_OAUTH_GOOGLE_CLIENT_SECRET)},
        // Its consumer and business mail alike; offline_access asks for the
        // refresh token.
        {{QStringLiteral("outlook.office365.com"), QStringLiteral("imap-mail.outlook.com"),
          QStringLiteral("pop-mail.outlook.com")},
         QStringLiteral("https://login.microsoftonline.com/common/v2.0"),
         QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All "
                        "https://outlook.office.com/POP.AccessAsUser.All offline_access"),
         QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"),
         QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"),
         QStringLiteral(VANTREL_OAUTH_MICROSOFT_CLIENT_ID),
         QString()},
    }};
    return providers;
}

const TProvider* ProviderOfIssuer(const QString& issuer)
{
    for (const TProvider& provider : Providers())
        // The issuer identifier as it stands (RFC 8414 section 3.3).
        if (provider.Issuer == issuer)
            return &provider;
    return nullptr;
}

} // namespace

std::optional<TOAuthPreset> OAuthPresetForServer(const QString& server)
{
    // A name with its final dot (the root) is the same host.
    QString name = server.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    for (const TProvider& provider : Providers())
        if (provider.Servers.contains(name))
            return TOAuthPreset{provider.Issuer, provider.Scope, provider.ClientId, provider.ClientSecret};
    return std::nullopt;
}

std::optional<TAuthServerMetadata> BuiltInMetadata(const QString& issuer)
{
    const TProvider* provider = ProviderOfIssuer(issuer);
    if (!provider)
        return std::nullopt;
    return TAuthServerMetadata{QUrl(provider->AuthorizationEndpoint), QUrl(provider->TokenEndpoint)};
}

QString BuiltInClientSecret(const QString& issuer, const QString& clientId)
{
    const TProvider* provider = ProviderOfIssuer(issuer);
    // Only with the id the build gave: a secret goes with its own client.
    if (!provider || provider->ClientId.isEmpty() || provider->ClientId != clientId)
        return QString();
    return provider->ClientSecret;
}
