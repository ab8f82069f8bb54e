#pragma once
// The client side of one TLS connection (TLS 1.2 or 1.3, through OpenSSL)
// over a connected, non-blocking stream socket descriptor.
//
// It never waits: every call does what the socket allows now and says
// whether it needs the socket to become readable or writable before it can
// go on. The socket layer (Winsock.cpp) turns that into its notifiers and
// its notifications; this class knows nothing of either.
//
// The server's certificate must chain to a CA that the system trusts
// (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply; see
// below for when they are read) and must name the server: a numeric IPv4
// or IPv6 address is checked as an IP address, anything else as a host name,
// which also goes to the server as SNI (RFC 6066 section 3 allows no
// literal addresses there).
//
// Resumption: every session shares one OpenSSL context, whose trusted CAs
// are read once and again only when SSL_CERT_FILE, SSL_CERT_DIR or the CA
// file changes. The session a server hands out over a verified connection
// (a TLS 1.3 ticket, or a TLS 1.2 session id) is kept in memory, never on
// disk, under the connection's resumption key (the socket layer gives
// "name:port"), one per key, the latest replacing the one before; the next
// session with that key offers it. A server that refuses it makes a full
// handshake of the same connection, certificate check included. A resumed
// session keeps the identity that was verified when it was made: the
// certificate it carries must still name serverName, or the handshake
// fails as a certificate for another name does. A failure of the handshake
// forgets the key's session, so the next one starts afresh.
//
// A certificate the user trusts (TTrustedCertificate, the account's
// "Trusted Certificate"): a server whose certificate fails the checks above
// is still accepted when its leaf certificate is exactly the trusted one
// (the SHA-256 of its DER), the connection's resumption key is the place it
// was trusted for ("name:port"), and every check it fails is one the trust
// covers: the checks it failed when the user trusted it. So a certificate
// trusted while valid that has expired since fails as expired, and no other
// certificate, nor the same one from another name or port, is accepted by
// it. A certificate that passes the checks is accepted as before, trusted
// or not. A connection accepted by a trust alone hands out no session for
// resumption: a resumed session skips the checks, and only one that a full
// check accepted may skip them.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct bio_st;
struct ssl_st;
struct x509_store_ctx_st;

namespace platform {

// The checks of a server's certificate that can fail, as bits: what a
// certificate failed (TCertificateFacts::Problems) and what a trust covers
// (TTrustedCertificate::Covers).
enum TCertificateProblem : unsigned {
    cpAuthority = 1,  // it does not chain to a CA that the system trusts
    cpName = 2,       // it is not for the server's name or address
    cpDates = 4,      // it has expired or is not valid yet
    cpOther = 8,      // anything else (a bad signature, a bad extension): no trust covers it
};

// What a person needs to know of a server's certificate before trusting it.
struct TCertificateFacts {
    QString Subject;     // the subject's distinguished name (RFC 2253 form)
    QString Issuer;      // the issuer's
    QDateTime NotBefore; // UTC
    QDateTime NotAfter;
    QByteArray Sha256;   // over the leaf certificate's DER
    // The connection's resumption key: "name:port".
    QString Place;
    // TCertificateProblem bits: the checks it failed on that connection.
    unsigned Problems = 0;

    bool IsNull() const { return Sha256.isEmpty(); }
    bool operator==(const TCertificateFacts&) const = default;
};

// "AB:CD:...": the bytes as upper-case hex pairs, separated by colons.
QString FingerprintText(const QByteArray& Bytes);

// A trusted certificate, as the settings keep it, in one line:
//   SHA256:<fingerprint> <place> <covered check> ...
// with the fingerprint as FingerprintText gives it, the place as
// TCertificateFacts::Place ("mail.home.example:993"), and each covered
// check as a word: "authority", "name", "dates".
struct TTrustedCertificate {
    QByteArray Sha256;
    QString Place;
    unsigned Covers = 0;

    // The trust of exactly what the facts show: their certificate, place
    // and problems.
    static TTrustedCertificate Of(const TCertificateFacts& Facts);
    // None for a text that is not of the form above (a fingerprint that is
    // not 32 bytes, no place, an unknown word).
    static std::optional<TTrustedCertificate> FromText(const QString& Text);
    // The facts are of this certificate at this place (the place without
    // regard to case); what the trust covers aside.
    bool IsFor(const TCertificateFacts& Facts) const;
    QString Text() const;
    bool operator==(const TTrustedCertificate&) const = default;
};

// Whether a user may be offered to trust a certificate with these problems:
// some, and none that no trust covers.
bool CertificateMayBeTrusted(unsigned Problems);

class TlsSession {
public:
    enum class Step {
        Done,       // the handshake is over, or Read / Write moved Count bytes
        WantRead,   // try again once the socket is readable
        WantWrite,  // try again once the socket is writable
        Closed,     // Read: the server closed the TLS connection (close_notify)
        Failed,     // see Failure(), SystemError() and ErrorText()
    };
    enum class Failure {
        None,
        System,       // the socket failed; SystemError() holds the errno
        Eof,          // the connection ended without a TLS close
        Protocol,     // the TLS exchange itself failed
        Certificate,  // the server's certificate was rejected
    };
    // Which check a rejected certificate failed, as a user would name it.
    enum class CertificateCheck {
        None,     // no certificate was rejected
        Name,     // it is not for the server's name or address
        Expiry,   // it has expired or is not valid yet
        Trust,    // it does not chain to a CA that the system trusts
        Other,    // any other reason (see ErrorText())
    };

    // serverName: the host name or numeric address the certificate must
    // carry. The descriptor stays the caller's: it is never closed here.
    // resumptionKey: where this connection's session is kept and looked
    // for; empty for none.
    // trusted: the certificate the user trusts for this connection's
    // server (see the top of this file; its place is matched against
    // resumptionKey, without regard to case); none for none.
    TlsSession(int fd, const QString& serverName, std::string resumptionKey = {},
               std::optional<TTrustedCertificate> trusted = std::nullopt);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Runs the handshake as far as the socket allows.
    Step Handshake();
    Step Read(char* buf, int len, int& Count);
    // As Read, but the bytes stay to be read again.
    Step Peek(char* buf, int len, int& Count);
    Step Write(const char* buf, int len, int& Count);
    // Bytes that TLS holds already (decrypted, or received and not yet
    // decrypted): a Read may give data although the socket is not readable.
    bool HasPending() const;
    // Sends close_notify once, without waiting for the server's; only after
    // a handshake that succeeded and no failure since.
    void Shutdown();

    // The handshake resumed an earlier session.
    bool Resumed() const { return FResumed; }

    // How many sessions are kept for resumption; forgets them all.
    static int KeptSessions();
    static void ForgetSessions();

    Failure LastFailure() const { return FFailure; }
    CertificateCheck FailedCheck() const { return FFailedCheck; }
    int SystemError() const { return FSystemError; }
    // The reason of the latest failure, for a person to read; empty when
    // nothing failed.
    const QString& ErrorText() const { return FErrorText; }
    // The server's leaf certificate as the latest full check saw it, with
    // the checks it failed there; null before a certificate came, and after
    // a resumed handshake.
    const TCertificateFacts& Certificate() const { return FCertificate; }
    // The handshake was accepted by the trusted certificate alone.
    bool AcceptedByTrust() const { return FAcceptedByTrust; }

private:
    friend struct TlsSocketBio;

    Step Fail(Failure failure, const QString& reason);
    Step FailCertificate(long verdict);
    Step FromError(int result);
    // Read, Peek and Write: op is the SSL_*_ex call, which stores the bytes
    // it moved.
    Step Transfer(int& Count, const std::function<int(std::size_t*)>& op);

    friend struct TlsClientContext;
    // The identity a resumed session carries names this server.
    bool ResumedIdentityHolds() const;
    // The check of the server's chain, in place of OpenSSL's own
    // X509_verify_cert: every problem it meets is collected, and the
    // trusted certificate decides on them at the end.
    static int VerifyChain(x509_store_ctx_st* store, void*);
    static int CollectProblem(int ok, x509_store_ctx_st* store);
    int Verify(x509_store_ctx_st* store);

    int FFd = -1;
    ssl_st* FSsl = nullptr;
    std::string FKey;
    bool FResumed = false;
    QByteArray FName;
    bool FNameIsAddress = false;
    bool FEstablished = false;
    bool FEof = false;
    int FSystemError = 0;
    Failure FFailure = Failure::None;
    CertificateCheck FFailedCheck = CertificateCheck::None;
    QString FErrorText;
    QString FSetupError;
    std::optional<TTrustedCertificate> FTrusted;
    TCertificateFacts FCertificate;
    // The first OpenSSL verdict of each problem of FCertificate, by bit
    // (authority, name, dates, other).
    long FFirstError[4] = {0, 0, 0, 0};
    // The problems in the order they were met.
    std::vector<unsigned> FOrder;
    unsigned FOrderSeen = 0;
    bool FAcceptedByTrust = false;
};

} // namespace platform
