#pragma once
// The authorization servers the program knows by the mail server's name:
// the two large providers' issuers, their endpoints and their mail scopes,
// and the client id (and, where the provider's installed-app clients have
// one, the client secret, which for such a client is no secret: RFC 8252
// section 8.5) that whoever builds the program registered with each. The
// ids come from the build (the CMake option VANTREL_OAUTH_CLIENT_IDS); a
// build without one fills in no client id, and the user types their own.
// No id of another program is ever built in.

#include "OAuthMetadata.h"

#include <QString>

#include <optional>

struct TOAuthPreset {
    QString Issuer;
    QString Scope;
    // From the build; empty where it gave none.
    QString ClientId;
    QString ClientSecret;
};

// The preset for a mail server's host name (matched without regard to
// case), or none.
std::optional<TOAuthPreset> OAuthPresetForServer(const QString& server);

// The built-in endpoints of a preset's issuer, used instead of discovery;
// none for every other issuer (which is discovered). A provider whose
// multi-tenant metadata names a per-tenant template as its issuer cannot
// pass the issuer check of RFC 8414 section 3.3, so its endpoints are
// built in.
std::optional<TAuthServerMetadata> BuiltInMetadata(const QString& issuer);

// The client secret the build gave for a preset's issuer and client id;
// empty for any other pair (a client id the user typed has none).
QString BuiltInClientSecret(const QString& issuer, const QString& clientId);
