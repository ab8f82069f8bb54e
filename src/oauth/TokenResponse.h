#pragma once
// The token endpoint's answer (RFC 6749 section 5): the tokens of a
// successful request (5.1) or the error of a refused one (5.2). Pure, so
// that the fuzz target can drive it. No text made here ever holds a token.

#include <QByteArray>
#include <QString>

#include <optional>

enum class TTokenOutcome {
    Granted,      // AccessToken (and maybe RefreshToken) are set
    InvalidGrant, // the code or refresh token is no longer good: sign in again
    Refused,      // another error of RFC 6749 section 5.2 (Error holds its code)
    Malformed,    // not an answer of RFC 6749 section 5
};

struct TTokenResponse {
    TTokenOutcome Outcome = TTokenOutcome::Malformed;
    QString AccessToken;
    // A refresh token in the answer; to a refresh request, a new one means
    // the server rotated it and the old one is dead.
    std::optional<QString> RefreshToken;
    // Seconds the access token lives, held within [1, MaxExpiresIn];
    // unset when the server did not say (it is only RECOMMENDED).
    std::optional<qint64> ExpiresIn;
    QString Error;            // the "error" code, or why the answer was refused
    QString ErrorDescription; // the server's "error_description", control characters removed
};

// A lifetime longer than a day is held at a day: the token is then renewed
// early, which costs one request, where trusting a huge figure would keep
// a dead token.
inline constexpr qint64 MaxExpiresIn = 24 * 60 * 60;

// httpStatus: the HTTP status of the answer (an error answer is 400 or 401).
TTokenResponse ParseTokenResponse(const QByteArray& body, int httpStatus);
