#pragma once
// The subset of Windows Sockets 1.1 that the mail connection calls, under
// its own names and with its error numbers, realised on POSIX non-blocking
// sockets.
//
// Notifications follow the Windows Sockets rules rather than Qt's
// level-triggered notifiers:
// - after FD_READ is posted, no further FD_READ comes until the next recv;
// - FD_WRITE is posted when the connection opens and after a send that
//   would have blocked, once the socket can take data again;
// - a connection closed or reset by the peer is posted as FD_READ, so the
//   recv that follows sees the close at once.
// Each notification carries its socket in wParam; a lookup answer carries its
// request handle there, so a receiver can tell a late answer from the one it
// waits for. Socket handles and request handles are never reused while the
// process runs.
//
// Nothing here blocks: lookups run on the resolver backend and their answers
// are posted; send never raises SIGPIPE.
//
// TLS (WSAStartTls) goes on the same socket and the same notifications:
// once its handshake has ended, send and recv carry the data through TLS.
// Bytes that TLS has already taken from the socket count as readable: after
// a recv that leaves some, FD_READ is posted again although the socket
// itself has nothing more, so a reader that takes one byte at a time never
// stalls. A TLS close from the server reads as a closed connection (recv
// gives 0).

#include "Messages.h"
#include "TlsSession.h"

#include <QString>

#include <cstdint>

namespace platform {

using SOCKET = std::uint32_t;
using HANDLE = std::uint32_t;

constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
constexpr int SOCKET_ERROR = -1;
constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFFu;

constexpr int AF_INET = 2;
// Linux's number (Windows Sockets has 23), so that it agrees with the C
// library's macro of the same name wherever both are seen.
constexpr int AF_INET6 = 10;
constexpr int SOCK_STREAM = 1;

constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;
// Not of Windows Sockets, and above all of its event bits: the end of the
// handshake that WSAStartTls began. Posted whatever WSAAsyncSelect selected.
constexpr long FD_TLS = 1024;

constexpr int MAXGETHOSTSTRUCT = 1024;

// Windows Sockets error numbers.
enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
    // The TLS layer's own, above the Windows Sockets numbers.
    WSATLS_FAILED = 12101,         // the TLS exchange failed: an alert, a protocol error
    WSATLS_CERT_REJECTED = 12102,  // the server's certificate did not verify
};

struct WSADATA {
    std::uint16_t wVersion = 0;
    std::uint16_t wHighVersion = 0;
    char szDescription[257] = {};
    char szSystemStatus[129] = {};
    std::uint16_t iMaxSockets = 0;
    std::uint16_t iMaxUdpDg = 0;
};

// A socket address of any family; the family tells which of the
// addresses below it is.
struct SOCKADDR {
    std::int16_t sa_family = 0;
    char sa_data[14] = {};
};

// The IPv4 socket address: 16 bytes, port and address in network order.
struct SOCKADDR_IN {
    std::int16_t sin_family = 0;
    std::uint16_t sin_port = 0;
    std::uint32_t sin_addr = 0;
    char sin_zero[8] = {};
};
static_assert(sizeof(SOCKADDR_IN) == 16);

// The IPv6 socket address: 28 bytes, port and address in network order.
struct SOCKADDR_IN6 {
    std::int16_t sin6_family = 0;
    std::uint16_t sin6_port = 0;
    std::uint32_t sin6_flowinfo = 0;
    std::uint8_t sin6_addr[16] = {};
    std::uint32_t sin6_scope_id = 0;
};
static_assert(sizeof(SOCKADDR_IN6) == 28);

// Either address, told apart by si_family.
union SOCKADDR_INET {
    SOCKADDR_IN Ipv4;
    SOCKADDR_IN6 Ipv6;
    std::int16_t si_family;
    SOCKADDR_INET() : Ipv6() {}
};

// The answers of the lookups, laid out in the caller's buffer with every
// pointer pointing into that same buffer.
struct HOSTENT {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list;
};

// The answer of WSAAsyncGetAddrByName: every address of a name, IPv6 and
// IPv4, in the order the resolver gave them (port 0). Count is how many
// follow; a buffer holds as many as fit.
struct ADDRESS_LIST {
    std::int32_t Count;
    SOCKADDR_INET Address[1];
};

struct SERVENT {
    char* s_name;
    char** s_aliases;
    std::int16_t s_port; // network order
    char* s_proto;
};

// Returns 0, or an error number when the version cannot be served.
int WSAStartup(std::uint16_t wVersionRequested, WSADATA* lpWSAData);
// Undoes one successful WSAStartup; the last one closes every socket still
// open and forgets every pending lookup.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// A dotted IPv4 address in network order, or INADDR_NONE.
std::uint32_t inet_addr(const char* cp);
// The numeric address text of family af (AF_INET: four decimal parts;
// AF_INET6: RFC 4291 section 2.2, no brackets, no zone) into dst (4 or 16
// bytes, network order): 1, or 0 when src is no such text.
int inet_pton(int af, const char* src, void* dst);
// The text of an address of family af (RFC 5952 form for IPv6).
QString InetNtop(int af, const void* src);
// In parentheses, because the C library may define the same names as macros.
std::uint16_t(htons)(std::uint16_t hostshort);
std::uint16_t(ntohs)(std::uint16_t netshort);

// Asynchronous lookups. The answer is written into buf (when it fits) right
// before the message is posted with the request handle in wParam and
// MakeLParam(needed buffer length, error) in lParam. A request that is
// cancelled, or forgotten by WSACleanup, never writes into buf afterwards.
HANDLE WSAAsyncGetHostByName(HWND hWnd, UINT wMsg, const char* name, char* buf, int buflen);
// As WSAAsyncGetHostByName, but with every address of the name, IPv6 and
// IPv4, as an ADDRESS_LIST in buf; the low half of lParam is how many bytes
// the whole list needs (a list longer than buflen is cut to what fits).
HANDLE WSAAsyncGetAddrByName(HWND hWnd, UINT wMsg, const char* name, char* buf, int buflen);
HANDLE WSAAsyncGetServByName(HWND hWnd, UINT wMsg, const char* name, const char* proto, char* buf, int buflen);
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);

// No call of this layer ever blocks, so there is never a blocking call to
// report or to end.
bool WSAIsBlocking();
int WSACancelBlockingCall();

SOCKET socket(int af, int type, int protocol);
// Posts the selected events to hWnd as wMsg, with MakeLParam(event, error)
// in lParam. (Every socket is non-blocking from its start.)
int WSAAsyncSelect(SOCKET s, HWND hWnd, UINT wMsg, long lEvent);
// name: a SOCKADDR_IN (namelen 16) for an AF_INET socket, a SOCKADDR_IN6
// (namelen 28) for an AF_INET6 one.
int connect(SOCKET s, const SOCKADDR* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
// flags: 0, or MSG_PEEK, which copies the bytes that are there and leaves
// them to be read again.
constexpr int MSG_PEEK = 2;
int recv(SOCKET s, char* buf, int len, int flags);
int closesocket(SOCKET s);
// TCP keepalive, in the terms of Windows' SIO_KEEPALIVE_VALS: after time
// milliseconds without traffic a probe goes out, then one every interval
// milliseconds; a peer that answers none of Probes of them, or that leaves
// sent data unacknowledged for as long, ends the connection (FD_READ, then a
// failing recv), so that a server that vanished without a word is noticed.
constexpr int KeepAliveProbes = 6;
int WSASetKeepAlive(SOCKET s, std::uint32_t time, std::uint32_t interval);

// Begins TLS as its client on a connected socket that WSAAsyncSelect has
// bound to a window; the ClientHello goes out at once. serverName is the
// host name, or the numeric IPv4 or IPv6 address, that the server's
// certificate must carry (checked against the system's trusted CAs; a host
// name also goes out as SNI). Returns 0, or SOCKET_ERROR (WSAENOTSOCK; WSAEINVAL when the
// socket is not selected or has begun TLS before; WSAENOTCONN).
//
// The end of the handshake is posted as FD_TLS with error 0 once the
// connection is secured, or with WSATLS_CERT_REJECTED, WSATLS_FAILED or a
// socket error (WSAECONNRESET when the server closed the connection);
// WSAGetTlsErrorText then tells why. Until that end nothing else is posted
// for the socket, and send and recv fail with WSAEWOULDBLOCK (FD_WRITE, and
// FD_READ where there is something to read, follow the end). A TLS failure
// after the handshake makes send or recv fail with one of the same numbers.
//
// The session of the latest secured connection to the same serverName and
// port (TLS 1.3 tickets, TLS 1.2 session ids, kept in memory only) is
// offered for resumption; see TlsSession.h.
//
// trusted: the certificate the user trusts for this server, whose place is
// "<serverName>:<port>" (see TlsSession.h); none for none.
int WSAStartTls(SOCKET s, const char* serverName, const std::optional<TTrustedCertificate>& trusted = std::nullopt);
// Whether the socket's TLS handshake resumed an earlier session.
bool WSAGetTlsResumed(SOCKET s);
// Why TLS on the socket failed, for a person to read (for example
// "Certificate verification failed: certificate has expired"); empty while
// nothing failed, and for a socket without TLS.
QString WSAGetTlsErrorText(SOCKET s);
// Which check of the server's certificate failed when TLS on the socket
// ended with WSATLS_CERT_REJECTED; None otherwise.
TlsSession::CertificateCheck WSAGetTlsCertificateCheck(SOCKET s);
// The server's certificate as the socket's TLS check saw it, with the
// checks it failed (TlsSession::Certificate); null for a socket without TLS.
TCertificateFacts WSAGetTlsCertificate(SOCKET s);

// For diagnostics and tests: how many WSAStartup calls are not yet undone,
// and how many sockets are open.
int WinsockStartupCount();
int OpenSocketCount();

} // namespace platform
