#pragma once
// Proof Key for Code Exchange (RFC 7636) with the S256 method, and the
// "state" of a request (RFC 6749 section 10.12), both from the system's
// CSPRNG.

#include <QByteArray>

// 32 random octets in base64url without padding: 43 characters of the
// unreserved set [A-Za-z0-9-._~] (RFC 7636 section 4.1).
QByteArray MakeCodeVerifier();
// BASE64URL(SHA256(verifier)) without padding (RFC 7636 section 4.2).
QByteArray CodeChallengeS256(const QByteArray& verifier);
// A fresh random state: 128 bits in base64url.
QByteArray MakeState();
