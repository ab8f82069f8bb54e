// The sign-in's parsers of what an authorization server sends: the metadata
// document (RFC 8414) and the token endpoint's answer (RFC 6749 section 5),
// and the metadata places made from an issuer. Beyond not crashing: an
// accepted document has both endpoints allowed (https, or http to a literal
// loopback address) and names the issuer asked; a granted answer has an
// access token and a lifetime within its bounds; nothing over the bound is
// accepted; every metadata place of an issuer keeps its scheme, host and
// port.
//
// Input: a first byte choosing the parser (0: metadata, 1: token answer,
// 2: issuer), for the token answer a second byte choosing the HTTP status,
// then the bytes.

#include "oauth/OAuthMetadata.h"
#include "oauth/TokenResponse.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "oauth_fuzzer: %s\n", what);
    std::abort();
}

void Metadata(const QByteArray& document)
{
    const QString issuer = QStringLiteral("https://as.example/tenant");
    const TMetadataParse parsed = ParseMetadataDocument(document, issuer);
    if (!parsed.Metadata) {
        if (parsed.Error.isEmpty())
            Fail("a refused document has no reason");
        return;
    }
    if (document.size() > OAuthDocumentLimit)
        Fail("a document over the bound was accepted");
    if (!IsAllowedOAuthUrl(parsed.Metadata->AuthorizationEndpoint) || !IsAllowedOAuthUrl(parsed.Metadata->TokenEndpoint))
        Fail("an endpoint that is not allowed was accepted");
    if (QJsonDocument::fromJson(document).object().value(QLatin1String("issuer")).toString() != issuer)
        Fail("a document that does not name the issuer was accepted");
}

void Token(const QByteArray& body, int status)
{
    const TTokenResponse r = ParseTokenResponse(body, status);
    switch (r.Outcome) {
    case TTokenOutcome::Granted:
        if (body.size() > OAuthDocumentLimit)
            Fail("an answer over the bound was accepted");
        if (r.AccessToken.isEmpty())
            Fail("granted without an access token");
        if (status < 200 || status > 299)
            Fail("granted on an error status");
        if (r.ExpiresIn && (*r.ExpiresIn < 1 || *r.ExpiresIn > MaxExpiresIn))
            Fail("a lifetime out of its bounds");
        if (r.RefreshToken && r.RefreshToken->isEmpty())
            Fail("an empty refresh token");
        break;
    case TTokenOutcome::InvalidGrant:
        if (r.Error != QLatin1String("invalid_grant"))
            Fail("invalid_grant reported for another error");
        break;
    case TTokenOutcome::Refused:
    case TTokenOutcome::Malformed:
        if (r.Error.isEmpty())
            Fail("a refusal without its reason");
        break;
    }
    if (r.Outcome != TTokenOutcome::Granted && !r.AccessToken.isEmpty())
        Fail("an access token kept from a refused answer");
    for (const QChar c : r.Error + r.ErrorDescription)
        if (c.unicode() < 0x20)
            Fail("a control character in an error text");
}

void Issuer(const QByteArray& text)
{
    const QUrl issuer(QString::fromUtf8(text), QUrl::StrictMode);
    const QList<QUrl> urls = MetadataUrls(issuer);
    if (urls.isEmpty())
        return;
    if (urls.size() != 2)
        Fail("not two metadata places");
    for (const QUrl& url : urls) {
        if (url.scheme() != issuer.scheme() || url.host() != issuer.host() || url.port() != issuer.port())
            Fail("a metadata place on another origin");
        if (!url.path().contains(QLatin1String("/.well-known/")))
            Fail("a metadata place outside /.well-known/");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0:
        Metadata(rest);
        break;
    case 1: {
        static const int statuses[] = {200, 201, 400, 401, 500, 302, 0, 299};
        if (rest.isEmpty())
            return 0;
        Token(rest.mid(1), statuses[static_cast<std::uint8_t>(rest[0]) % 8]);
        break;
    }
    default:
        Issuer(rest);
        break;
    }
    return 0;
}
