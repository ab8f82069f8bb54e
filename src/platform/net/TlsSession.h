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
// (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply; they
// are read when the session is made) and must name the server: a dotted
// IPv4 address is checked as an IP address, anything else as a host name,
// which also goes to the server as SNI (RFC 6066 section 3 allows no
// literal addresses there).

#include <QByteArray>
#include <QString>

#include <functional>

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

    // serverName: the host name or dotted IPv4 address the certificate must
    // carry. The descriptor stays the caller's: it is never closed here.
    TlsSession(int fd, const QString& serverName);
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

    int FFd = -1;
    ssl_st* FSsl = nullptr;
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
