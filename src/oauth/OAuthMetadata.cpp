#include "OAuthMetadata.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

bool IsAllowedOAuthUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    // Only a literal address: QHostAddress parses no names.
    QHostAddress address;
    return address.setAddress(url.host()) && address.isLoopback();
}

QList<QUrl> MetadataUrls(const QUrl& issuer)
{
    if (!IsAllowedOAuthUrl(issuer) || issuer.hasQuery() || issuer.hasFragment())
        return {};
    QString path = issuer.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QUrl inserted = issuer;
    inserted.setPath(QLatin1String("/.well-known/oauth-authorization-server") + path, QUrl::StrictMode);
    QUrl appended = issuer;
    appended.setPath(path + QLatin1String("/.well-known/openid-configuration"), QUrl::StrictMode);
    return {inserted, appended};
}

namespace {

TMetadataParse Refused(const QString& why)
{
    return TMetadataParse{std::nullopt, why};
}

// An endpoint member: an absolute URL that IsAllowedOAuthUrl accepts and
// without a fragment (RFC 6749 sections 3.1 and 3.2).
std::optional<QUrl> Endpoint(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!IsAllowedOAuthUrl(url) || url.hasFragment())
        return std::nullopt;
    return url;
}

} // namespace

TMetadataParse ParseMetadataDocument(const QByteArray& document, const QString& issuer)
{
    if (document.size() > OAuthDocumentLimit)
        return Refused(QStringLiteral("the metadata document is too long"));
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return Refused(QStringLiteral("the metadata document is not a JSON object"));
    const QJsonObject object = json.object();
    const QJsonValue named = object.value(QLatin1String("issuer"));
    if (!named.isString() || named.toString() != issuer)
        return Refused(QStringLiteral("the metadata document names another issuer"));
    const std::optional<QUrl> authorization = Endpoint(object, "authorization_endpoint");
    if (!authorization)
        return Refused(QStringLiteral("the metadata document has no usable authorization endpoint"));
    const std::optional<QUrl> token = Endpoint(object, "token_endpoint");
    if (!token)
        return Refused(QStringLiteral("the metadata document has no usable token endpoint"));
    const QJsonValue methods = object.value(QLatin1String("code_challenge_methods_supported"));
    if (!methods.isUndefined()) {
        if (!methods.isArray() || !methods.toArray().contains(QJsonValue(QLatin1String("S256"))))
            return Refused(QStringLiteral("the authorization server does not offer PKCE with S256"));
    }
    return TMetadataParse{TAuthServerMetadata{*authorization, *token}, QString()};
}
