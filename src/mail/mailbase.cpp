#include "mailbase.h"

#include "StringLibrary.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstddef>

using namespace platform;

namespace {

// The asynchronous select mask: FD_READ + FD_WRITE + FD_CONNECT.
constexpr long SelectedEvents = FD_READ | FD_WRITE | FD_CONNECT;

// The most addresses of one name that are tried; the answer buffer holds
// that many.
constexpr int MaxAddresses = 64;
constexpr std::size_t AddressListBytes = offsetof(ADDRESS_LIST, Address) + MaxAddresses * sizeof(SOCKADDR_INET);

SOCKADDR_INET Ipv4Address(std::uint32_t address)
{
    SOCKADDR_INET a;
    a.Ipv4 = SOCKADDR_IN{};
    a.Ipv4.sin_family = AF_INET;
    a.Ipv4.sin_addr = address;
    return a;
}

QString AddressTextOf(const SOCKADDR_INET& a)
{
    return a.si_family == AF_INET ? InetNtop(AF_INET, &a.Ipv4.sin_addr) : InetNtop(AF_INET6, a.Ipv6.sin6_addr);
}

// RFC 8305 section 4: the families take turns, beginning with the family
// of the resolver's first address; each family keeps its own order.
std::vector<SOCKADDR_INET> Interleaved(const std::vector<SOCKADDR_INET>& addresses)
{
    std::vector<SOCKADDR_INET> first, other, result;
    for (const SOCKADDR_INET& a : addresses)
        (a.si_family == addresses.front().si_family ? first : other).push_back(a);
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size())
            result.push_back(first[i]);
        if (i < other.size())
            result.push_back(other[i]);
    }
    return result;
}

// Cancels a lookup on every way out of its wait unless it was answered, so
// that no request outlives the buffer its answer is written into.
class RequestScope {
public:
    explicit RequestScope(HANDLE h) : FHandle(h) {}
    ~RequestScope() { WSACancelAsyncRequest(FHandle); }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    HANDLE FHandle;
};

} // namespace

TFailKind FailKindOfWinsockError(std::uint16_t Number)
{
    switch (Number) {
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
        return TFailKind::NameUnknown;
    case WSAECONNREFUSED:
        return TFailKind::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
        return TFailKind::Unreachable;
    case WSAETIMEDOUT:
        return TFailKind::TimedOut;
    case WSATLS_FAILED:
        return TFailKind::TlsFailed;
    case WSATLS_CERT_REJECTED:
        return TFailKind::CertRejected;
    default:
        return TFailKind::Other;
    }
}

ESocketError::ESocketError(std::uint16_t Number) : EConnectionError(WinsockErrorText(Number), FailKindOfWinsockError(Number))
{
}

QString WinsockErrorText(std::uint16_t Number)
{
    if (Number == 0)
        return QString();
    QString text;
    HMODULE module = LoadLibraryA("wserr32.dll");
    if (module >= 32) {
        LoadStringA(module, Number, text, 255);
        FreeLibrary(module);
    }
    if (text.isEmpty())
        text = QCoreApplication::translate("TMailBase", "Winsock Error No. %1").arg(Number);
    return text;
}

TMailBase::TMailBase(TComponent* AOwner) : TComponent(AOwner)
{
    FTimeOutTimer = new TTimer(this);
    FTimeOutTimer->SetInterval(1000);
    FTimeOutTimer->SetEnabled(false);
    FTimeOutTimer->OnTimer = [this](TObject* Sender) { TimeOutTick(Sender); };
    FAttemptTimer = new TTimer(this);
    FAttemptTimer->SetInterval(ConnectionAttemptDelay);
    FAttemptTimer->SetEnabled(false);
    FAttemptTimer->OnTimer = [this](TObject*) {
        FAttemptDue = true;
        FAttemptTimer->SetEnabled(false);
        ResumeWaiter();
    };
    if (!Designing())
        FWindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

void* TMailBase::operator new(std::size_t Size)
{
    return ::operator new(Size);
}

void TMailBase::operator delete(void* Memory)
{
    ::operator delete(Memory);
}

void TMailBase::operator delete(TMailBase* Component, std::destroying_delete_t)
{
    Component->EndFiberWait();
    // The complete object, which a base of a derived class need not begin.
    void* whole = dynamic_cast<void*>(Component);
    Component->~TMailBase();
    ::operator delete(whole);
}

void TMailBase::EndFiberWait()
{
    FEnding = true;
    while (TCheckFiber* fiber = FWaitingFiber) {
        if (!fiber->Suspended())
            qFatal("TMailBase: a fiber waits in a component but cannot be resumed");
        TMailBase::Cancel();
        fiber->Resume();
    }
}

TMailBase::~TMailBase()
{
    // Destroyed other than by delete while a fiber waits in it: the fiber's
    // frames would go on in a dead object.
    if (FWaitingFiber)
        qFatal("TMailBase: destroyed while a fiber waits in it; destroy it by delete");
    if (!Designing())
        DeallocateHWnd(FWindowHandle);
    // The last clean-up releases a socket that is still open.
    for (std::int32_t i = 0; i < FStartupCount; ++i)
        WSACleanup();
    delete FAttemptTimer;
    delete FTimeOutTimer;
}

void TMailBase::CheckNotWaiting() const
{
    if (FPumpDepth > 0)
        throw EMailError(QCoreApplication::translate("TMailBase", "Another operation is in progress"));
}

void TMailBase::PumpMessages()
{
    WaitStepOf(true);
}

void TMailBase::WaitForEvent()
{
    WaitStepOf(false);
}

void TMailBase::WaitStepOf(bool Pump)
{
    ++FPumpDepth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{FPumpDepth};
    if (CurrentFiber())
        FiberWait(Pump);
    else if (Pump)
        PumpStep();
    else
        WaitStep();
}

void TMailBase::FiberWait(bool Pump)
{
    // A component being destroyed holds no fiber: its wait ends as a cancel
    // does, every time (a Reset since clears FCanceled).
    if (FEnding) {
        FCanceled = true;
        return;
    }
    FWaitingFiber = CurrentFiber();
    struct Leave {
        TCheckFiber*& waiting;
        ~Leave() { waiting = nullptr; }
    } leave{FWaitingFiber};
    if (Pump)
        TCheckFiber::Pump();
    else
        TCheckFiber::Suspend();
}

void TMailBase::ResumeWaiter()
{
    if (FWaitingFiber)
        FWaitingFiber->PostResume();
}

void TMailBase::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_ASYNC_HOST:
    case WM_ASYNC_SERVICE:
        // Only the answer of the pending request counts; a late answer of a
        // forgotten or cancelled one is dropped.
        if (FAsyncHandle != 0 && Message.WParam == FAsyncHandle) {
            if (Message.Msg == WM_ASYNC_HOST)
                FHostResolved = true;
            else
                FServiceResolved = true;
            FAsyncError = HiWord(static_cast<std::uint32_t>(Message.LParam));
            FAsyncFailed = FAsyncError != 0;
        }
        Message.Result = 0;
        break;
    case WM_ASYNC_SELECT: {
        const auto attempt = std::find_if(FAttempts.begin(), FAttempts.end(),
                                          [&](const TAttempt& a) { return a.Socket == Message.WParam; });
        if (attempt != FAttempts.end() && Message.WParam != FWinner) {
            // A connection attempt ends; once one has won, what the others
            // report no longer counts.
            if (FWinner == INVALID_SOCKET && LoWord(static_cast<std::uint32_t>(Message.LParam)) == FD_CONNECT) {
                attempt->Done = true;
                attempt->Error = HiWord(static_cast<std::uint32_t>(Message.LParam));
                FAsyncError = attempt->Error;
                FAsyncFailed = FAsyncError != 0;
                if (!FAsyncFailed) {
                    FWinner = attempt->Socket;
                    FConnected = true;
                }
            }
            Message.Result = 0;
            break;
        }
        // Events of an earlier socket are dropped.
        if ((FSocket != INVALID_SOCKET && Message.WParam == FSocket) ||
            (FWinner != INVALID_SOCKET && Message.WParam == FWinner)) {
            FAsyncError = HiWord(static_cast<std::uint32_t>(Message.LParam));
            FAsyncFailed = FAsyncError != 0;
            // The end of a handshake counts with its error: that is its outcome.
            if (LoWord(static_cast<std::uint32_t>(Message.LParam)) == FD_TLS) {
                FTlsDone = true;
                FTlsError = FAsyncError;
            } else if (!FAsyncFailed) {
                switch (LoWord(static_cast<std::uint32_t>(Message.LParam))) {
                case FD_READ:
                    FReadable = true;
                    break;
                case FD_WRITE:
                    FWritable = true;
                    break;
                case FD_CONNECT:
                    FConnected = true;
                    break;
                default:
                    break;
                }
            }
        }
        Message.Result = 0;
        break;
    }
    default:
        Message.Result = DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
        return;
    }
    // A lookup's answer or a socket event may end the wait under way.
    ResumeWaiter();
}

void TMailBase::StartTimeOut()
{
    // An outer countdown runs: it bounds this wait as well.
    if (FTimeOutDepth++ > 0)
        return;
    // A timer that ticks already (for the ceiling) may tick at once, so the
    // countdown has one tick more: no wait gets less than TimeOut seconds.
    FTimeLeft = TimeOut > 0 ? TimeOut + (FTimeOutTimer->Enabled() ? 1 : 0) : 0;
    FTimeOutTimer->SetEnabled(true);
}

void TMailBase::StopTimeOut()
{
    if (FTimeOutDepth > 0 && --FTimeOutDepth > 0)
        return;
    FTimeLeft = 0;
    if (FCeilingLeft == 0)
        FTimeOutTimer->SetEnabled(false);
}

void TMailBase::StartCeiling(std::int32_t ticks)
{
    FCeilingLeft = std::max<std::int32_t>(ticks, 0);
    if (FCeilingLeft > 0)
        FTimeOutTimer->SetEnabled(true);
}

void TMailBase::StopCeiling()
{
    FCeilingLeft = 0;
    if (FTimeOutDepth == 0)
        FTimeOutTimer->SetEnabled(false);
}

void TMailBase::TimeOutTick(TObject*)
{
    // The wait tests its countdown again, whether this tick ends it or not.
    ResumeWaiter();
    // Each tick counts against the wait under way and the session's ceiling.
    const bool waitOver = FTimeOutDepth > 0 && FTimeLeft > 0 && --FTimeLeft == 0;
    const bool ceilingOver = FCeilingLeft > 0 && --FCeilingLeft == 0;
    if (!waitOver && !ceilingOver)
        return;
    if (FAsyncHandle != 0) {
        WSACancelAsyncRequest(FAsyncHandle);
        FAsyncHandle = 0;
    }
    if (WSAIsBlocking())
        WSACancelBlockingCall();
    // The timer stops, and the depth stays as it is: the scopes of the wait
    // still end one by one, each with its StopTimeOut.
    FTimeLeft = 0;
    FCeilingLeft = 0;
    FTimeOutTimer->SetEnabled(false);
    FTimedOut = true;
}

void TMailBase::Reset()
{
    CheckNotWaiting();
    FCanceled = false;
    FTimedOut = false;
    FAsyncFailed = false;
    FHostResolved = false;
    FServiceResolved = false;
    FConnected = false;
    FReadable = false;
    FWritable = false;
    FTlsDone = false;
    FTlsError = 0;
    FAsyncHandle = 0;
}

void TMailBase::Cancel()
{
    FCanceled = true;
    if (FAsyncHandle != 0) {
        WSACancelAsyncRequest(FAsyncHandle);
        FAsyncHandle = 0;
    }
    if (WSAIsBlocking())
        WSACancelBlockingCall();
    ResumeWaiter();
}

void TMailBase::Connect()
{
    CheckNotWaiting();
    if (WSAStartup(0x0101, &FWSAData) != 0)
        throw ESocketError(QCoreApplication::translate("TMailBase", "Invalid Winsock Version"));
    ++FStartupCount;
    // Nothing of this connection has opened yet (see Opened).
    FConnected = false;
    FConnectedAddress = SOCKADDR_INET();
    FSecurity = Security;
    ResolveHost();
    ResolveService();
    CreateSocket();
}

int TMailBase::Disconnect()
{
    CheckNotWaiting();
    if (FSocket == INVALID_SOCKET)
        return SOCKET_ERROR;
    int r = closesocket(FSocket);
    FSocket = INVALID_SOCKET;
    return r;
}

void TMailBase::ResolveHost()
{
    const QByteArray server = Server.toUtf8();
    FAddress = inet_addr(server.constData());
    if (FAddress != INADDR_NONE) {
        // inet_addr also takes forms such as 127.1; the certificate carries
        // the address in its four-part form.
        FTlsName = InetNtop(AF_INET, &FAddress);
        FAddresses = {Ipv4Address(FAddress)};
        return;
    }
    SOCKADDR_INET literal;
    if (inet_pton(AF_INET6, server.constData(), literal.Ipv6.sin6_addr) == 1) {
        literal.Ipv6.sin6_family = AF_INET6;
        FAddress = 0;
        FTlsName = InetNtop(AF_INET6, literal.Ipv6.sin6_addr);
        FAddresses = {literal};
        return;
    }
    FTlsName = Server;

    alignas(ADDRESS_LIST) std::array<char, AddressListBytes> buffer{};
    FAsyncHandle = WSAAsyncGetAddrByName(FWindowHandle, WM_ASYNC_HOST, server.constData(), buffer.data(),
                                         static_cast<int>(buffer.size()));
    if (FAsyncHandle == 0)
        throw ESocketError(static_cast<std::uint16_t>(WSAGetLastError()));
    RequestScope request(FAsyncHandle);
    {
        TimeOutScope countdown(this);
        WaitUntil([this] { return FHostResolved || FTimedOut || FCanceled; });
    }
    FAsyncHandle = 0;
    if (FAsyncFailed)
        throw ESocketError(FAsyncError);
    if (FTimedOut)
        throw ETimedOutError();
    if (FCanceled)
        throw ECanceledError();

    const auto* list = reinterpret_cast<const ADDRESS_LIST*>(buffer.data());
    // An answer without an address is a name this client cannot reach.
    if (list->Count <= 0)
        throw ESocketError(WSANO_DATA);
    // 255.255.255.255 is the broadcast address, never a server's.
    std::vector<SOCKADDR_INET> usable;
    for (std::int32_t i = 0; i < list->Count; ++i) {
        const SOCKADDR_INET& a = list->Address[i];
        if (a.si_family == AF_INET6 || (a.si_family == AF_INET && a.Ipv4.sin_addr != INADDR_NONE))
            usable.push_back(a);
    }
    if (usable.empty())
        throw EMailError(QCoreApplication::translate("TMailBase", "Error resolving remote host"));
    FAddressText = AddressTextOf(usable.front());
    FAddress = usable.front().si_family == AF_INET ? usable.front().Ipv4.sin_addr : 0;
    FAddresses = Interleaved(usable);
}

void TMailBase::ResolveService()
{
    if (ServerPort != 0) {
        FPort = ServerPort;
        return;
    }
    const QString& service = FSecurity == secTls ? FTlsServiceName : FServiceName;
    const std::uint16_t fallback = FSecurity == secTls ? DefaultTlsPort : DefaultPort;
    if (service.isEmpty())
        throw EMailError(QCoreApplication::translate("TMailBase", "Service name is not specified"));

    alignas(SERVENT) std::array<char, MAXGETHOSTSTRUCT> buffer{};
    const QByteArray name = service.toUtf8();
    FAsyncHandle = WSAAsyncGetServByName(FWindowHandle, WM_ASYNC_SERVICE, name.constData(), "tcp", buffer.data(),
                                         static_cast<int>(buffer.size()));
    if (FAsyncHandle == 0) {
        FPort = fallback;
        return;
    }
    RequestScope request(FAsyncHandle);
    {
        TimeOutScope countdown(this);
        WaitUntil([this] { return FServiceResolved || FCanceled || FTimedOut; });
    }
    FAsyncHandle = 0;
    // A lookup that fails or outlasts the countdown falls back quietly.
    if (FAsyncFailed || FTimedOut) {
        FPort = fallback;
        return;
    }
    if (FCanceled)
        throw ECanceledError();
    const auto* entry = reinterpret_cast<const SERVENT*>(buffer.data());
    FPort = ntohs(static_cast<std::uint16_t>(entry->s_port));
}

void TMailBase::CreateSocket()
{
    // A socket that an earlier, failed connection left behind goes first.
    if (FSocket != INVALID_SOCKET) {
        closesocket(FSocket);
        FSocket = INVALID_SOCKET;
    }
    FSocket = socket(FAddresses.empty() ? AF_INET : FAddresses.front().si_family, SOCK_STREAM, 0);
    if (FSocket == INVALID_SOCKET)
        throw ESocketError(static_cast<std::uint16_t>(WSAGetLastError()));
}

void TMailBase::OpenConnection()
{
    CheckNotWaiting();
    if (WSAAsyncSelect(FSocket, FWindowHandle, WM_ASYNC_SELECT, SelectedEvents) == SOCKET_ERROR)
        throw ESocketError(static_cast<std::uint16_t>(WSAGetLastError()));
    FWinner = INVALID_SOCKET;
    {
        // Every way out closes the attempts that did not win.
        struct Attempts {
            TMailBase* owner;
            ~Attempts() { owner->EndAttempts(owner->FWinner != INVALID_SOCKET ? owner->FWinner : owner->FSocket); }
        } attempts{this};
        TimeOutScope countdown(this);
        std::size_t next = 0;
        StartAttempt(next++, FSocket);
        for (;;) {
            PumpMessages();
            if (FWinner != INVALID_SOCKET) {
                // The attempts were started in the addresses' order.
                for (std::size_t i = 0; i < FAttempts.size(); ++i)
                    if (FAttempts[i].Socket == FWinner)
                        FConnectedAddress = FAddresses[i];
                break;
            }
            if (FCanceled || FTimedOut)
                break;
            const bool underWay =
                std::any_of(FAttempts.begin(), FAttempts.end(), [](const TAttempt& a) { return !a.Done; });
            // The next address goes when the delay has passed, or at once
            // when nothing is under way any more.
            if (next < FAddresses.size() && (FAttemptDue || !underWay)) {
                StartAttempt(next++, INVALID_SOCKET);
                continue;
            }
            if (!underWay)
                break;
            WaitForEvent();
        }
    }
    if (FCanceled)
        throw ECanceledError();
    if (FTimedOut)
        throw ETimedOutError();
    if (!FConnected)
        throw ESocketError(FAsyncError);
    // What the attempts that lost reported is no outcome of the connection.
    FAsyncFailed = false;
    FAsyncError = 0;
    if (FSecurity == secTls)
        StartTls();
}

void TMailBase::StartAttempt(std::size_t index, SOCKET s)
{
    SOCKADDR_INET address = FAddresses[index];
    TAttempt attempt;
    auto failed = [&](int error) {
        attempt.Done = true;
        attempt.Error = static_cast<std::uint16_t>(error);
        FAsyncError = attempt.Error;
        FAsyncFailed = true;
    };
    if (s == INVALID_SOCKET) {
        s = socket(address.si_family, SOCK_STREAM, 0);
        if (s != INVALID_SOCKET && WSAAsyncSelect(s, FWindowHandle, WM_ASYNC_SELECT, SelectedEvents) == SOCKET_ERROR) {
            const int e = WSAGetLastError();
            closesocket(s);
            s = INVALID_SOCKET;
            WSASetLastError(e);
        }
        if (s == INVALID_SOCKET)
            failed(WSAGetLastError());
    }
    attempt.Socket = s;
    if (s != INVALID_SOCKET) {
        int length = 0;
        if (address.si_family == AF_INET) {
            address.Ipv4.sin_port = htons(FPort);
            length = sizeof(SOCKADDR_IN);
        } else {
            address.Ipv6.sin6_port = htons(FPort);
            length = sizeof(SOCKADDR_IN6);
        }
        if (connect(s, reinterpret_cast<const SOCKADDR*>(&address), length) == SOCKET_ERROR) {
            const int e = WSAGetLastError();
            if (e != WSAEWOULDBLOCK)
                failed(e);
        }
    }
    FAttempts.push_back(attempt);
    // A fresh delay for the address after this one.
    FAttemptDue = false;
    FAttemptTimer->SetEnabled(false);
    if (index + 1 < FAddresses.size())
        FAttemptTimer->SetEnabled(true);
}

void TMailBase::EndAttempts(SOCKET kept)
{
    FAttemptTimer->SetEnabled(false);
    FAttemptDue = false;
    for (const TAttempt& a : FAttempts)
        if (a.Socket != INVALID_SOCKET && a.Socket != kept)
            closesocket(a.Socket);
    FAttempts.clear();
    FSocket = kept;
    FWinner = INVALID_SOCKET;
}

void TMailBase::StartTls()
{
    CheckNotWaiting();
    // What the plain connection notified says nothing about the secured
    // one; bytes the server sent in plain text after its last line go into
    // the handshake, which fails on them, and never reach the protocol.
    FReadable = false;
    FWritable = false;
    FTlsDone = false;
    FTlsError = 0;
    RejectedCertificate = {};
    const QByteArray name = FTlsName.toUtf8();
    if (WSAStartTls(FSocket, name.constData(), TrustedCertificate) == SOCKET_ERROR)
        throw ESocketError(static_cast<std::uint16_t>(WSAGetLastError()));
    {
        TimeOutScope countdown(this);
        WaitUntil([this] { return FTlsDone || FCanceled || FTimedOut; });
    }
    if (FCanceled)
        throw ECanceledError();
    if (FTimedOut)
        throw ETimedOutError();
    if (FTlsError != 0) {
        const QString reason = WSAGetTlsErrorText(FSocket);
        TFailKind kind = FailKindOfWinsockError(FTlsError);
        if (FTlsError == WSATLS_CERT_REJECTED) {
            RejectedCertificate = WSAGetTlsCertificate(FSocket);
            switch (WSAGetTlsCertificateCheck(FSocket)) {
            case TlsSession::CertificateCheck::Name:
                kind = TFailKind::CertName;
                break;
            case TlsSession::CertificateCheck::Expiry:
                kind = TFailKind::CertExpired;
                break;
            case TlsSession::CertificateCheck::Trust:
                kind = TFailKind::CertUntrusted;
                break;
            case TlsSession::CertificateCheck::None:
            case TlsSession::CertificateCheck::Other:
                break;
            }
        }
        throw ESocketError(reason.isEmpty() ? WinsockErrorText(FTlsError) : reason, kind);
    }
}

void TMailBase::SendData(const QByteArray& line)
{
    qsizetype next = 0;
    {
        TimeOutScope countdown(this);
        for (;;) {
            PumpMessages();
            bool wouldBlock = false;
            int sent = send(FSocket, line.constData() + next, static_cast<int>(line.size() - next), 0);
            if (sent == SOCKET_ERROR) {
                int e = WSAGetLastError();
                if (e != WSAEWOULDBLOCK)
                    throw ESocketError(static_cast<std::uint16_t>(e));
                wouldBlock = true;
            } else {
                next += sent;
            }
            const bool done = next >= line.size();
            PumpMessages();
            if (done || FTimedOut || FCanceled)
                break;
            if (wouldBlock)
                WaitForEvent();
        }
    }
    // A flag set during the last pass wins over a complete send.
    RaiseIfEnded();
}

void TMailBase::RaiseIfEnded()
{
    if (FTimedOut) {
        Disconnect();
        throw ETimedOutError();
    }
    if (FCanceled) {
        Disconnect();
        throw ECanceledError();
    }
}
