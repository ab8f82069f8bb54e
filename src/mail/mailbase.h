#pragma once
// TMailBase: one TCP connection to a mail server, named by a host name, a
// dotted IPv4 address or an IPv6 address (without brackets), on the port of
// a named TCP service.
//
// A host name is looked up for every address it has, IPv6 and IPv4, in the
// order the resolver gives (RFC 6724). The connection tries them as RFC
// 8305 ("Happy Eyeballs") says: the first address, then the next one once
// ConnectionAttemptDelay has passed without an answer, or at once when an
// attempt fails, the families taking turns; the first attempt that
// completes is the connection, and every other one is closed at once. All
// of it is one wait, under one countdown, ended by Cancel.
//
// Every operation looks blocking to its caller: it returns when its work is
// done or raises one of the connection error kinds. Underneath, each step
// that takes time is an asynchronous sockets request whose answer is posted
// to the component's hidden window; the operation waits for it in a loop
// that pumps the UI thread's messages and tests the flags that WndProc and
// the countdown set. So while a connection is being made, the user
// interface, the one-second countdown and every other timer stay alive.
//
// Pumping lets any handler of the program run inside a wait. Such a handler
// may call Cancel, which the wait then sees; any other operation it starts
// on this component is refused with EMailError before it touches any state,
// since it would share the flags, the pending request, the socket and the
// countdown with the wait below it.
//
// A wait sleeps (WaitStep) only when its flags are clear and, for the
// protocol loops, its last send or recv would have blocked; every sleep is
// bounded by the armed countdown, which ticks once a second.
//
// Inside a check fiber (CheckFiber.h) the same waits pump nothing: a pump
// step posts the fiber's resume and suspends it, so that what is queued is
// dispatched by the event loop first, and a sleep suspends it until this
// component hears of something that can end the wait: WndProc (a socket,
// lookup or TLS event), a countdown tick, the attempt delay, Cancel. Each
// of those posts the waiting fiber's resume (one at most at a time), and
// the wait tests its flags again; a wait on a silent server costs one
// resume per tick. No handler of the program runs inside such a wait, but
// the FPumpDepth rule holds the same way: an operation started on this
// component while its fiber waits is refused. Outside a fiber the waits
// pump as above.
//
// A component is never destroyed under a fiber that waits in it: delete
// (directly or by the owner) first ends that wait. It marks the component
// as ending, cancels it and resumes the fiber; from then on every wait of
// the component sees a cancel at once instead of suspending, so the fiber
// leaves it by ECanceledError (or goes on elsewhere), and only then does
// the destruction begin, with the whole object still there. The fiber's
// Done then runs inside that delete, while the component is whole but its
// owner may be half destroyed: an owner that wants its own Done to find it
// whole deletes the client first, from its own destructor. A component in
// a fiber's wait must be destroyed by delete; any other destruction of one
// (an automatic or member object) ends the program with a message.
//
// Security chooses TLS. With secTls the handshake is part of
// OpenConnection, right after the TCP connection opens, so the protocol
// speaks through TLS from its first byte. With secStartTls the protocol
// asks for TLS with its own command after the greeting and then calls
// StartTls. Either way the handshake is a wait like the others: under the
// countdown, ended by Cancel, and every failure (a certificate that does not
// verify included) is raised, never answered by going on in plain text.

#include "CheckFiber.h"
#include "Component.h"
#include "Exception.h"
#include "Messages.h"
#include "Timer.h"
#include "Winsock.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Why a connection failed, in the terms its user would use: the check run
// tells the user from this and the message, never from the message alone.
enum class TFailKind : std::uint8_t {
    Other,          // nothing more is known than the message
    NameUnknown,    // the server's name does not resolve (to any address)
    Refused,        // the server refused the connection: nothing listens there
    Unreachable,    // no route to the server's network or host
    TimedOut,       // the countdown ran out, or the connection attempt did
    Canceled,       // Cancel
    UserRefused,    // a negative reply to USER; the message is its line
    LoginRefused,   // a negative reply to PASS; the message is its line
    StlsRefused,    // a negative reply to STLS; the message is its line
    ServerError,    // any other negative reply; the message is its line
    TlsFailed,      // the TLS exchange failed (alert, protocol, version)
    CertName,       // the certificate is not for the server's name
    CertExpired,    // the certificate has expired or is not valid yet
    CertUntrusted,  // the certificate does not chain to a trusted CA
    CertRejected,   // the certificate was refused for another reason
    // POP3 refusals that are not about the credentials, by their response
    // code (RFC 2449 section 8.1, RFC 3206 section 4); the message is the
    // line.
    LoginDelay,     // [LOGIN-DELAY]: a login too soon after the last one
    InUse,          // [IN-USE]: the mailbox is held by another session
    ServerTemporary,  // [SYS/TEMP]: a passing fault of the server
    ServerPermanent,  // [SYS/PERM]: a fault of the server that will last
    // Nothing was sent: the server's LOGIN-DELAY (RFC 2449 section 6.8)
    // has not passed since the last login (ELoginTooSoon).
    LoginTooSoon,
};

// The kind of failure a Windows Sockets error number stands for (the TLS
// layer's numbers included; a rejected certificate is CertRejected here,
// since the number does not say which check failed).
TFailKind FailKindOfWinsockError(std::uint16_t Number);

// The base of the connection error kinds: a message and what it means.
class EConnectionError : public Exception {
public:
    explicit EConnectionError(QString message, TFailKind kind = TFailKind::Other)
        : Exception(std::move(message)), FKind(kind)
    {
    }
    TFailKind Kind() const { return FKind; }

private:
    TFailKind FKind;
};

// Connection error kinds.
class EMailError : public EConnectionError {
public:
    using EConnectionError::EConnectionError;
};

class ESocketError : public EConnectionError {
public:
    using EConnectionError::EConnectionError;
    // WinsockErrorText(Number), of the kind that the number stands for.
    explicit ESocketError(std::uint16_t Number);
};

class ECanceledError : public EConnectionError {
public:
    ECanceledError()
        : EConnectionError(QCoreApplication::translate("TMailBase", "Operation has been canceled"), TFailKind::Canceled)
    {
    }
};

class ETimedOutError : public EConnectionError {
public:
    ETimedOutError()
        : EConnectionError(QCoreApplication::translate("TMailBase", "Operation timed out"), TFailKind::TimedOut)
    {
    }
};

// The message text for a Windows Sockets error number, from the "wserr32.dll"
// string library beside the program when it has one.
QString WinsockErrorText(std::uint16_t Number);

constexpr platform::UINT WM_ASYNC_HOST = platform::WM_USER + 1;
constexpr platform::UINT WM_ASYNC_SERVICE = platform::WM_USER + 2;
constexpr platform::UINT WM_ASYNC_SELECT = platform::WM_USER + 3;

// How a connection is secured.
enum TSecurity : std::uint8_t {
    secNone = 0,      // plain TCP
    secStartTls = 1,  // the protocol's upgrade command (STLS for POP3) after the greeting
    secTls = 2,       // TLS from the first byte, on the service's TLS port
};

class TMailBase : public TComponent {
public:
    explicit TMailBase(TComponent* AOwner);
    ~TMailBase() override;
    // delete: ends the wait of a fiber suspended in this component first
    // (see above), then destroys and frees the whole object. new and the
    // plain delete (which frees what a raising constructor leaves) are the
    // global ones, named here as the pair of that delete.
    static void* operator new(std::size_t Size);
    static void operator delete(void* Memory);
    void operator delete(TMailBase* Component, std::destroying_delete_t);

    virtual void Reset();
    virtual void Cancel();
    virtual void Connect();
    // The result of closesocket, or SOCKET_ERROR when no socket was open.
    virtual int Disconnect();

    // Host name, dotted IPv4 address or IPv6 address of the server.
    QString Server;
    // Length of every wait's countdown, in ticks of one second; 0 or less
    // never runs out.
    std::int32_t TimeOut = 60;
    // The port used when the service lookup yields none (host order).
    std::uint16_t DefaultPort = 0;
    // Read by Connect, which keeps it for the rest of the connection.
    TSecurity Security = secNone;
    // The certificate the user trusts for this server (the account's
    // "Trusted Certificate"; see TlsSession.h), read by each TLS handshake.
    std::optional<platform::TTrustedCertificate> TrustedCertificate;
    // The server's certificate when the latest TLS handshake refused it,
    // with the checks it failed; null otherwise.
    platform::TCertificateFacts RejectedCertificate;
    // The port to connect to (host order), used as it is. 0: the port of
    // the service lookup, which is the TLS service (falling back to
    // DefaultTlsPort) for secTls, and the plain one (falling back to
    // DefaultPort) otherwise.
    std::uint16_t ServerPort = 0;
    // The port used for secTls when the lookup of the TLS service yields
    // none (host order).
    std::uint16_t DefaultTlsPort = 0;

    // RFC 8305 section 5: the delay before the next address is tried while
    // the attempts before it are still under way.
    static constexpr int ConnectionAttemptDelay = 250;  // milliseconds

    // What the latest Connect found (read-only views). Address: the first
    // address when it is an IPv4 one (network order), else 0.
    std::uint32_t Address() const { return FAddress; }
    // Every address, in the order they are tried.
    const std::vector<platform::SOCKADDR_INET>& Addresses() const { return FAddresses; }
    const QString& AddressText() const { return FAddressText; }
    std::uint16_t Port() const { return FPort; }
    platform::SOCKET Socket() const { return FSocket; }
    platform::HWND WindowHandle() const { return FWindowHandle; }
    // The TCP connection of the latest Login has opened (it may have been
    // closed since); false from Reset until then.
    bool Opened() const { return FConnected; }
    // The name the server's certificate must carry, as the latest Connect
    // found it.
    const QString& TlsName() const { return FTlsName; }
    // What the latest Connect kept of Security.
    TSecurity ConnectedSecurity() const { return FSecurity; }
    // The address (port aside) whose connection attempt won in the latest
    // Login, as another connection to the same server should use it: the
    // first address may be one that refuses. Family AF_UNSPEC (0) until a
    // connection has opened.
    const platform::SOCKADDR_INET& ConnectedAddress() const { return FConnectedAddress; }

    // What the latest check learnt of which messages the count is made of,
    // in the same terms for every protocol: the server's unique ids of the
    // counted messages (for POP3 the UIDL ids), and whether it gave them.
    // FMessageIdsKnown false (the server refused to list them) leaves the
    // new messages to be told by the rise in the count.
    QStringList FMessageIds;
    bool FMessageIdsKnown = false;

protected:
    // The TCP connection; with secTls also the TLS handshake.
    void OpenConnection();
    // Secures the open connection: the TLS handshake and its wait. Raises
    // ESocketError with the reason of a failed handshake or verification.
    void StartTls();
    // Sends all of bytes, waiting while the socket takes no more. A
    // countdown that runs out or a Cancel closes the connection and raises;
    // a failed send raises ESocketError.
    void SendData(const QByteArray& bytes);
    // A countdown that ran out or a Cancel, seen after a wait's last pass:
    // closes the connection and raises ETimedOutError or ECanceledError.
    void RaiseIfEnded();
    // The countdown of a wait. Countdowns nest: while one runs, an inner
    // StartTimeOut and StopTimeOut only count the depth, so that a
    // protocol can put one countdown over a whole exchange (a command and
    // its reply) whose steps are waits of their own.
    void StartTimeOut();
    void StopTimeOut();
    // The ceiling of a whole session: from StartCeiling(ticks) with ticks
    // above 0 the timer ticks until StopCeiling, between the waits too,
    // and the wait under way when ticks of them have passed times out,
    // whatever its own countdown says.
    void StartCeiling(std::int32_t ticks);
    void StopCeiling();
    void WndProc(platform::TMessage& Message);
    void TimeOutTick(TObject* Sender);

    // Refuses an operation started from a handler that runs inside one of
    // this component's waits.
    void CheckNotWaiting() const;
    // One pump step, and a sleep until the next event, as parts of a wait.
    void PumpMessages();
    void WaitForEvent();
    // The common wait: pump, test, and sleep while nothing has happened.
    template <typename Ended>
    void WaitUntil(Ended ended)
    {
        for (;;) {
            PumpMessages();
            if (ended())
                return;
            WaitForEvent();
        }
    }

    // Disarms the countdown on every way out of a wait, an exception
    // included; the outermost scope's countdown bounds the inner ones.
    class TimeOutScope {
    public:
        explicit TimeOutScope(TMailBase* owner) : FOwner(owner) { FOwner->StartTimeOut(); }
        ~TimeOutScope() { FOwner->StopTimeOut(); }
        TimeOutScope(const TimeOutScope&) = delete;
        TimeOutScope& operator=(const TimeOutScope&) = delete;

    private:
        TMailBase* FOwner;
    };

    platform::HWND FWindowHandle = 0;
    platform::WSADATA FWSAData{};
    platform::SOCKET FSocket = platform::INVALID_SOCKET;
    // The pending lookup's request handle; 0 when none is pending.
    platform::HANDLE FAsyncHandle = 0;
    std::uint32_t FAddress = 0;  // network order
    QString FAddressText;
    std::uint16_t FPort = 0;  // host order
    TTimer* FTimeOutTimer = nullptr;
    // Ticks left of the outermost countdown; 0 when none runs or when it
    // never runs out (TimeOut 0 or less).
    std::int32_t FTimeLeft = 0;
    // How many countdowns are started and not stopped yet.
    std::int32_t FTimeOutDepth = 0;
    // Ticks left of the session's ceiling; 0 when none runs.
    std::int32_t FCeilingLeft = 0;
    std::int32_t FStartupCount = 0;
    bool FTimedOut = false;
    bool FCanceled = false;
    bool FHostResolved = false;
    bool FServiceResolved = false;
    bool FConnected = false;
    bool FReadable = false;
    bool FWritable = false;
    bool FAsyncFailed = false;
    std::uint16_t FAsyncError = 0;
    QString FServiceName;
    // The service whose port secTls connects to.
    QString FTlsServiceName;
    // What Connect kept of Security.
    TSecurity FSecurity = secNone;
    // The handshake has ended (FD_TLS), with FTlsError 0 on success.
    bool FTlsDone = false;
    std::uint16_t FTlsError = 0;
    // The name the server's certificate must carry: Server as it was when
    // Connect resolved it, or the address for a numeric Server.
    QString FTlsName;
    // The addresses to try, in their order.
    std::vector<platform::SOCKADDR_INET> FAddresses;
    platform::SOCKADDR_INET FConnectedAddress{};
    // The connection attempts under way in OpenConnection; empty at all
    // other times. The first one is made on FSocket.
    struct TAttempt {
        platform::SOCKET Socket = platform::INVALID_SOCKET;
        bool Done = false;  // FD_CONNECT came, or connect failed at once
        std::uint16_t Error = 0;
    };
    std::vector<TAttempt> FAttempts;
    // The attempt whose connection opened first; INVALID_SOCKET until then.
    platform::SOCKET FWinner = platform::INVALID_SOCKET;
    // The attempt delay ran out: the next address is due.
    bool FAttemptDue = false;
    TTimer* FAttemptTimer = nullptr;

private:
    void ResolveHost();
    void ResolveService();
    void CreateSocket();
    // Starts the attempt on FAddresses[index] (on socket s when given).
    void StartAttempt(std::size_t index, platform::SOCKET s);
    // Closes every attempt but the one whose socket is kept.
    void EndAttempts(platform::SOCKET kept);

    // PumpMessages (Pump) or WaitForEvent: a step of the wait, on the
    // caller's stack or, inside a fiber, by giving way.
    void WaitStepOf(bool Pump);
    // A wait inside a fiber: suspends it (Pump: after posting its resume).
    void FiberWait(bool Pump);
    // Has the fiber that waits in this component resumed.
    void ResumeWaiter();
    // Cancels the wait of a fiber suspended in this component and resumes
    // it until it has left.
    void EndFiberWait();

    // How deep this component's own pumping is nested; above 0 while any of
    // its waits runs.
    int FPumpDepth = 0;
    // The fiber suspended in one of this component's waits; nullptr when
    // none is.
    TCheckFiber* FWaitingFiber = nullptr;
    // Being destroyed: no wait suspends any more.
    bool FEnding = false;
};
