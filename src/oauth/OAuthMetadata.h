#pragma once
// The authorization server's metadata (RFC 8414; OpenID Connect Discovery
// 1.0 publishes the same members): where its two endpoints are, and the
// rules an issuer or endpoint URL must keep before anything is sent to it.
// Everything here is pure, so that the fuzz target can drive the parser.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// A metadata document or token response longer than this is refused
// unread: both are a few hundred bytes in practice.
inline constexpr qsizetype OAuthDocumentLimit = 64 * 1024;

struct TAuthServerMetadata {
    QUrl AuthorizationEndpoint;
    QUrl TokenEndpoint;
};

struct TMetadataParse {
    std::optional<TAuthServerMetadata> Metadata;
    QString Error; // why the document was refused (empty on success)
};

// True for an https URL with a host, or an http URL to a literal loopback
// address (127.0.0.0/8, ::1) for tests. A name such as "localhost" is not
// loopback here: it resolves wherever the resolver says.
bool IsAllowedOAuthUrl(const QUrl& url);

// The two places the metadata may be, in the order tried: RFC 8414
// section 3.1 inserts "/.well-known/oauth-authorization-server" between the
// host and the issuer's path (without the path's final "/"); OpenID
// Connect Discovery section 4 appends "/.well-known/openid-configuration"
// to the issuer. Empty when the issuer itself is not allowed (not https,
// or with a query or fragment, which RFC 8414 section 2 forbids).
QList<QUrl> MetadataUrls(const QUrl& issuer);

// Parses a metadata document fetched for issuer. The document's "issuer"
// must be identical to the issuer asked (RFC 8414 section 3.3, against
// mix-up), both endpoints present and allowed, and S256 among the code
// challenge methods where the server lists them (RFC 8414 section 2).
TMetadataParse ParseMetadataDocument(const QByteArray& document, const QString& issuer);
