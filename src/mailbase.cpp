#include "mailbase.h"

#include "StringLibrary.h"

#include <QCoreApplication>

#include <array>

using namespace platform;

namespace {

// The asynchronous select mask: FD_READ + FD_WRITE + FD_CONNECT.
constexpr long SelectedEvents = FD_READ | FD_WRITE | FD_CONNECT;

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
    if (!Designing())
        FWindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

TMailBase::~TMailBase()
{
    if (!Designing())
        DeallocateHWnd(FWindowHandle);
    // The last clean-up releases a socket that is still open.
    for (std::int32_t i = 0; i < FStartupCount; ++i)
        WSACleanup();
    delete FTimeOutTimer;
}

void TMailBase::CheckNotWaiting() const
{
    if (FPumpDepth > 0)
        throw EMailError(QCoreApplication::translate("TMailBase", "Another operation is in progress"));
}

void TMailBase::PumpMessages()
{
    ++FPumpDepth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{FPumpDepth};
    PumpStep();
}

void TMailBase::WaitForEvent()
{
    ++FPumpDepth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{FPumpDepth};
    WaitStep();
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
    case WM_ASYNC_SELECT:
        // Events of an earlier socket are dropped.
        if (FSocket != INVALID_SOCKET && Message.WParam == FSocket) {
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
    default:
        Message.Result = DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
        break;
    }
}

void TMailBase::StartTimeOut()
{
    FTimeOutTimer->SetEnabled(true);
    FTimeLeft = TimeOut;
}

void TMailBase::StopTimeOut()
{
    FTimeOutTimer->SetEnabled(false);
}

void TMailBase::TimeOutTick(TObject*)
{
    --FTimeLeft;
    if (FTimeLeft != 0)
        return;
    if (FAsyncHandle != 0) {
        WSACancelAsyncRequest(FAsyncHandle);
        FAsyncHandle = 0;
    }
    if (WSAIsBlocking())
        WSACancelBlockingCall();
    StopTimeOut();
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
}

void TMailBase::Connect()
{
    CheckNotWaiting();
    if (WSAStartup(0x0101, &FWSAData) != 0)
        throw ESocketError(QCoreApplication::translate("TMailBase", "Invalid Winsock Version"));
    ++FStartupCount;
    // Nothing of this connection has opened yet (see Opened).
    FConnected = false;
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
        const auto* b = reinterpret_cast<const unsigned char*>(&FAddress);
        FTlsName = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
        return;
    }
    FTlsName = Server;

    alignas(HOSTENT) std::array<char, MAXGETHOSTSTRUCT> buffer{};
    FAsyncHandle = WSAAsyncGetHostByName(FWindowHandle, WM_ASYNC_HOST, server.constData(), buffer.data(),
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

    const auto* entry = reinterpret_cast<const HOSTENT*>(buffer.data());
    // An answer without an IPv4 address is a name this client cannot reach.
    if (!entry->h_addr_list || !entry->h_addr_list[0])
        throw ESocketError(WSANO_DATA);
    const auto* b = reinterpret_cast<const unsigned char*>(entry->h_addr_list[0]);
    FAddressText = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    FAddress = inet_addr(FAddressText.toLatin1().constData());
    if (FAddress == INADDR_NONE)
        throw EMailError(QCoreApplication::translate("TMailBase", "Error resolving remote host"));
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
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (FSocket == INVALID_SOCKET)
        throw ESocketError(static_cast<std::uint16_t>(WSAGetLastError()));
}

void TMailBase::OpenConnection()
{
    CheckNotWaiting();
    SOCKADDR_IN address;
    address.sin_family = AF_INET;
    address.sin_port = htons(FPort);
    address.sin_addr = FAddress;

    if (WSAAsyncSelect(FSocket, FWindowHandle, WM_ASYNC_SELECT, SelectedEvents) == SOCKET_ERROR)
        throw ESocketError(static_cast<std::uint16_t>(WSAGetLastError()));
    {
        TimeOutScope countdown(this);
        if (connect(FSocket, &address, sizeof address) == SOCKET_ERROR) {
            int e = WSAGetLastError();
            if (e != WSAEWOULDBLOCK)
                throw ESocketError(static_cast<std::uint16_t>(e));
        }
        WaitUntil([this] { return FConnected || FAsyncFailed || FCanceled || FTimedOut; });
    }
    if (FCanceled)
        throw ECanceledError();
    if (FTimedOut)
        throw ETimedOutError();
    if (FAsyncFailed)
        throw ESocketError(FAsyncError);
    if (FSecurity == secTls)
        StartTls();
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
    const QByteArray name = FTlsName.toUtf8();
    if (WSAStartTls(FSocket, name.constData()) == SOCKET_ERROR)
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
