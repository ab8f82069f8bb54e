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

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

struct bio_st;
struct ssl_st;

namespace platform {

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
    TlsSession(int fd, const QString& serverName, std::string resumptionKey = {});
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
};

} // namespace platform
