#include "OAuthPresets.h"

// No provider is known by its server's name yet: every account's issuer,
// client id and scope are the user's.

std::optional<TOAuthPreset> OAuthPresetForServer(const QString&)
{
    return std::nullopt;
}

std::optional<TAuthServerMetadata> BuiltInMetadata(const QString&)
{
    return std::nullopt;
}

QString BuiltInClientSecret(const QString&, const QString&)
{
    return QString();
}
