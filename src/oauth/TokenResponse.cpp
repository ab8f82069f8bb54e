#include "TokenResponse.h"

#include "OAuthMetadata.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {

TTokenResponse Malformed(const QString& why)
{
    TTokenResponse r;
    r.Outcome = TTokenOutcome::Malformed;
    r.Error = why;
    return r;
}

// The server's text for a user, bounded and without control characters
// (RFC 6749 section 5.2 allows only %x20-21 / %x23-5B / %x5D-7E in it).
QString Printable(const QString& text)
{
    QString out;
    for (const QChar c : text.left(300))
        out += c.unicode() < 0x20 || c.unicode() == 0x7f ? QLatin1Char(' ') : c;
    return out;
}

// expires_in: a positive whole number of seconds; some servers send it as
// a string of digits. Unset when absent; an error text when unusable.
bool ReadExpiresIn(const QJsonValue& value, std::optional<qint64>& out)
{
    if (value.isUndefined() || value.isNull())
        return true;
    double seconds = 0;
    if (value.isDouble()) {
        seconds = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString();
        if (text.isEmpty() || text.size() > 12)
            return false;
        for (const QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        seconds = text.toDouble();
    } else {
        return false;
    }
    if (!std::isfinite(seconds) || seconds <= 0 || std::floor(seconds) != seconds)
        return false;
    out = seconds > static_cast<double>(MaxExpiresIn) ? MaxExpiresIn : static_cast<qint64>(seconds);
    return true;
}

} // namespace

TTokenResponse ParseTokenResponse(const QByteArray& body, int httpStatus)
{
    if (body.size() > OAuthDocumentLimit)
        return Malformed(QStringLiteral("the token answer is too long"));
    QJsonParseError parseError{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        if (httpStatus < 200 || httpStatus > 299)
            return Malformed(QStringLiteral("the token endpoint answered HTTP %1").arg(httpStatus));
        return Malformed(QStringLiteral("the token answer is not a JSON object"));
    }
    const QJsonObject object = json.object();

    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isUndefined() || httpStatus < 200 || httpStatus > 299) {
        if (!error.isString() || error.toString().isEmpty())
            return Malformed(QStringLiteral("the token endpoint answered HTTP %1").arg(httpStatus));
        TTokenResponse r;
        r.Error = Printable(error.toString());
        r.Outcome = r.Error == QLatin1String("invalid_grant") ? TTokenOutcome::InvalidGrant : TTokenOutcome::Refused;
        const QJsonValue description = object.value(QLatin1String("error_description"));
        if (description.isString())
            r.ErrorDescription = Printable(description.toString());
        return r;
    }

    const QJsonValue access = object.value(QLatin1String("access_token"));
    if (!access.isString() || access.toString().isEmpty())
        return Malformed(QStringLiteral("the token answer has no access token"));
    // RFC 6749 section 5.1: token_type is REQUIRED and case-insensitive;
    // only a bearer token (RFC 6750) can be sent to the mail server.
    const QJsonValue type = object.value(QLatin1String("token_type"));
    if (!type.isString() || type.toString().compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
        return Malformed(QStringLiteral("the token answer is not a bearer token"));
    TTokenResponse r;
    if (!ReadExpiresIn(object.value(QLatin1String("expires_in")), r.ExpiresIn))
        return Malformed(QStringLiteral("the token answer has an unusable lifetime"));
    const QJsonValue refresh = object.value(QLatin1String("refresh_token"));
    if (!refresh.isUndefined() && !refresh.isNull()) {
        if (!refresh.isString() || refresh.toString().isEmpty())
            return Malformed(QStringLiteral("the token answer has an unusable refresh token"));
        r.RefreshToken = refresh.toString();
    }
    r.Outcome = TTokenOutcome::Granted;
    r.AccessToken = access.toString();
    return r;
}
