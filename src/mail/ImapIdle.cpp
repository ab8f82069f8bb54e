#include "ImapIdle.h"

#include <algorithm>

using namespace platform;

namespace {

constexpr UINT WM_IDLE_SELECT = WM_USER + 1;

// The same host: family and address; the port is kept apart.
bool SameAddress(const SOCKADDR_INET& a, const SOCKADDR_INET& b)
{
    if (a.si_family != b.si_family)
        return false;
    if (a.si_family == AF_INET)
        return a.Ipv4.sin_addr == b.Ipv4.sin_addr;
    return std::equal(std::begin(a.Ipv6.sin6_addr), std::end(a.Ipv6.sin6_addr), std::begin(b.Ipv6.sin6_addr)) &&
           a.Ipv6.sin6_scope_id == b.Ipv6.sin6_scope_id;
}

bool has(const std::vector<QByteArray>& words, const QByteArray& word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

TImapIdle::TImapIdle(TComponent* AOwner) : TComponent(AOwner)
{
    FDeadline = new TTimer(this);
    FDeadline->SetEnabled(false);
    FDeadline->OnTimer = [this](TObject* Sender) { DeadlineTick(Sender); };
    if (!Designing())
        FWindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

TImapIdle::~TImapIdle()
{
    Stop();
    if (!Designing())
        DeallocateHWnd(FWindowHandle);
    if (FStarted)
        WSACleanup();
    delete FDeadline;
}

void TImapIdle::Start(const SOCKADDR_INET& Address, std::uint16_t Port, const QString& TlsName, TSecurity Security,
                      const QString& UserName, const QString& Password, const QString& AccessToken)
{
    const bool same = SameAddress(Address, FAddress) && Port == FPort && TlsName == FTlsName && Security == FSecurity &&
                      UserName == FUserName && Password == FPassword && AccessToken == FAccessToken &&
                      TrustedCertificate == FTrusted;
    // A connection that opens or idles to the same server goes on as it
    // is; a refusal is tried again with each completed check.
    if (same && FState != isOff && FState != isRefused) {
        // A connection that idles and has not heard from its server for a
        // while may have died without a word: DONE asks the server to
        // answer within TimeOut, and IDLE starts again when it does. One that waits to retry waits
        // its delay out whatever the check found, so that a server that
        // drops every IDLE is not met with a check and a login each time.
        if (FState == isIdle && FHeard.elapsed() >= KeepAliveTime)
            Renew();
        return;
    }
    Stop();
    FAddress = Address;
    FPort = Port;
    FTlsName = TlsName;
    FTrusted = TrustedCertificate;
    FSecurity = Security;
    FUserName = UserName;
    FPassword = Password;
    FAccessToken = AccessToken;
    FNextRetry = RetryDelay;
    FReopened = false;
    Open();
}

void TImapIdle::Stop()
{
    if (FSocket != INVALID_SOCKET && (FState == isIdle || FState == isIdleSent || FState == isDone)) {
        // One try: what the socket takes now goes, nothing is waited for.
        const QByteArray bye = (FState == isDone ? QByteArray() : QByteArray("DONE\r\n")) + "L LOGOUT\r\n";
        send(FSocket, bye.constData(), static_cast<int>(bye.size()), 0);
    }
    Close();
    Enter(isOff);
}

void TImapIdle::Wake()
{
    if (FState == isOff || FState == isRefused)
        return;
    Close();
    FNextRetry = RetryDelay;
    // The check that a wake brings anyway covers the time away: the
    // connection's return is no change of its own.
    FReopened = false;
    Open();
}

void TImapIdle::Renew()
{
    Enter(isDone);
    Send("DONE\r\n");
}

void TImapIdle::Go(TState state, const TImapCommand& command)
{
    // The state first: a send that fails drops the connection, and that
    // must be the state it is left in.
    Enter(state);
    SendCommand(command);
}

void TImapIdle::Enter(TState state)
{
    FState = state;
    FDeadline->SetEnabled(false);
    switch (state) {
    case isOff:
    case isRefused:
        return;
    case isIdle:
        FDeadline->SetInterval(RenewAfter);
        break;
    case isRetryWait:
        FDeadline->SetInterval(FNextRetry);
        break;
    default:
        FDeadline->SetInterval(std::int64_t{std::max(1, TimeOut)} * 1000);
        break;
    }
    FDeadline->SetEnabled(true);
}

void TImapIdle::DeadlineTick(TObject*)
{
    switch (FState) {
    case isIdle:
        // RFC 2177: end IDLE and start it again before the server's
        // inactivity timer can run out.
        Renew();
        break;
    case isRetryWait:
        Open();
        break;
    default:
        Drop();
        break;
    }
}

void TImapIdle::Open()
{
    Close();
    if (!FStarted) {
        WSADATA data;
        if (WSAStartup(0x0101, &data) != 0) {
            Enter(isRefused);
            return;
        }
        FStarted = true;
    }
    FInput.clear();
    FOutput.clear();
    FParts.clear();
    FCapabilities.clear();
    FTagNumber = 0;
    FMechanism = TMailbox::TTokenMechanism::None;
    // As for the check: a token is refused before the connection opens
    // where nothing would keep it from being read on the way.
    if (!FAccessToken.isEmpty() && !TMailbox::TokenMayGo(FSecurity, {FAddress})) {
        Enter(isRefused);
        return;
    }
    FSocket = socket(FAddress.si_family, SOCK_STREAM, 0);
    if (FSocket == INVALID_SOCKET) {
        Drop();
        return;
    }
    // A server that vanished (a suspend of its own, a NAT that forgot the
    // connection) sends nothing, and an idle client would wait for the next
    // renewal to hear of it; the probes find it within a few minutes. A
    // socket without them still works, so a refusal changes nothing.
    WSASetKeepAlive(FSocket, KeepAliveTime, KeepAliveInterval);
    FIdled = false;
    FHeard.start();
    SOCKADDR_INET address = FAddress;
    int length = 0;
    if (address.si_family == AF_INET) {
        address.Ipv4.sin_port = htons(FPort);
        length = sizeof(SOCKADDR_IN);
    } else {
        address.Ipv6.sin6_port = htons(FPort);
        length = sizeof(SOCKADDR_IN6);
    }
    if (WSAAsyncSelect(FSocket, FWindowHandle, WM_IDLE_SELECT, FD_READ | FD_WRITE | FD_CONNECT) == SOCKET_ERROR) {
        Drop();
        return;
    }
    Enter(isConnecting);
    if (connect(FSocket, reinterpret_cast<const SOCKADDR*>(&address), length) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK)
        Drop();
}

void TImapIdle::Close()
{
    if (FSocket != INVALID_SOCKET) {
        closesocket(FSocket);
        FSocket = INVALID_SOCKET;
    }
}

void TImapIdle::Drop()
{
    Close();
    FReopened = true;
    // Only a connection that stayed up a while earns a quick return; one
    // that a server drops as soon as it idles waits longer each time.
    if (FIdled && FIdleSince.elapsed() >= StableAfter)
        FNextRetry = RetryDelay;
    FIdled = false;
    Enter(isRetryWait);
    FNextRetry = std::min(FNextRetry * 2, std::max(RetryDelay, MaxRetryDelay));
}

void TImapIdle::WndProc(TMessage& Message)
{
    if (Message.Msg != WM_IDLE_SELECT) {
        Message.Result = DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
        return;
    }
    Message.Result = 0;
    // Events of an earlier socket are dropped.
    if (FSocket == INVALID_SOCKET || Message.WParam != FSocket)
        return;
    const auto event = LoWord(static_cast<std::uint32_t>(Message.LParam));
    const auto error = HiWord(static_cast<std::uint32_t>(Message.LParam));
    if (error != 0) {
        Drop();
        return;
    }
    switch (event) {
    case FD_CONNECT:
        if (FState != isConnecting)
            return;
        if (FSecurity == secTls) {
            if (WSAStartTls(FSocket, FTlsName.toUtf8().constData(), FTrusted) == SOCKET_ERROR) {
                Drop();
                return;
            }
            Enter(isTls);
        } else {
            Enter(isGreeting);
        }
        break;
    case FD_TLS:
        if (FState == isTls)
            Enter(isGreeting);
        else if (FState == isStartTlsHandshake)
            Go(isCapability, TImapCommand("CAPABILITY"));
        Flush();
        break;
    case FD_WRITE:
        Flush();
        break;
    case FD_READ:
        Receive();
        break;
    default:
        break;
    }
}

void TImapIdle::Send(const QByteArray& bytes)
{
    FOutput += bytes;
    Flush();
}

void TImapIdle::Flush()
{
    while (!FOutput.isEmpty() && FSocket != INVALID_SOCKET) {
        const int sent = send(FSocket, FOutput.constData(), static_cast<int>(FOutput.size()), 0);
        if (sent == SOCKET_ERROR) {
            // FD_WRITE comes when the socket takes more.
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                Drop();
            return;
        }
        FOutput.remove(0, sent);
    }
}

void TImapIdle::Receive()
{
    // Read a buffer, parse what is whole, read again: what is taken in
    // before it is parsed is one buffer, so that the input never holds more
    // than one response's bound and a buffer. One notification reads a
    // bounded amount, so that a server that keeps sending cannot hold the
    // event loop; every recv enables the next FD_READ, which comes while
    // bytes wait.
    constexpr int MaxReads = 16;
    for (int reads = 0; reads < MaxReads && FSocket != INVALID_SOCKET; ++reads) {
        char bytes[4096];
        const int got = recv(FSocket, bytes, sizeof bytes, 0);
        if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
            Drop();
            return;
        }
        // Everything that was there is read.
        if (got < 0)
            return;
        FHeard.start();
        FInput.append(bytes, got);
        for (;;) {
            qsizetype length = 0;
            const TImapTake take = FInput.Take(MaxReplyLine, length);
            if (take == TImapTake::Incomplete)
                break;
            TImapResponse response;
            if (take == TImapTake::TooLong || !ParseImapResponse(FInput.Bytes().left(length), response)) {
                Drop();
                return;
            }
            FInput.TakeFront(length);
            Handle(response);
            if (FSocket == INVALID_SOCKET)
                return;
            // After STARTTLS's OK nothing that came in the clear counts,
            // and what follows is the handshake's.
            if (FState == isStartTlsHandshake) {
                FInput.clear();
                return;
            }
        }
    }
}

void TImapIdle::Handle(const TImapResponse& response)
{
    if (response.IsStatus()) {
        std::vector<QByteArray> capabilities = ImapCapabilities(response);
        if (!capabilities.empty())
            FCapabilities = std::move(capabilities);
    }
    if (FState == isGreeting) {
        GreetingReply(response);
        return;
    }
    if (response.Untagged()) {
        Untagged(response);
        return;
    }
    if (response.Continuation()) {
        if (FState == isIdleSent) {
            Enter(isIdle);
            if (!FIdled) {
                FIdled = true;
                FIdleSince.start();
            }
            if (FReopened) {
                FReopened = false;
                Changed();
            }
        } else if (FState == isLogin && FMechanism != TMailbox::TTokenMechanism::None) {
            TokenContinuation();
        } else if (!FParts.empty()) {
            Send(FParts.front());
            FParts.erase(FParts.begin());
        } else {
            Drop();
        }
        return;
    }
    if (response.Tag != FTag)
        return;
    switch (FState) {
    case isStartTls:
        StartTlsReply(response);
        break;
    case isCapability:
        CapabilityReply(response);
        break;
    case isLogin:
        LoginReply(response);
        break;
    case isSelect:
        SelectReply(response);
        break;
    case isIdleSent:
        IdleReply(response);
        break;
    case isDone:
        DoneReply(response);
        break;
    default:
        break;
    }
}

void TImapIdle::Untagged(const TImapResponse& response)
{
    if (response.Name == "CAPABILITY") {
        FCapabilities = ImapCapabilities(response);
    } else if (response.Name == "BYE") {
        // The server closes next; the close drops the connection.
    } else if ((FState == isIdle || FState == isDone || FState == isIdleSent) &&
               (response.Name == "EXISTS" || response.Name == "EXPUNGE" || response.Name == "FETCH")) {
        Changed();
    }
}

void TImapIdle::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TImapIdle::SendCommand(const TImapCommand& command)
{
    FTag = "I" + QByteArray::number(++FTagNumber);
    std::vector<QByteArray> parts = command.Parts();
    parts.front().prepend(FTag + ' ');
    Send(parts.front());
    FParts.assign(parts.begin() + 1, parts.end());
}

void TImapIdle::GreetingReply(const TImapResponse& response)
{
    if (!response.Untagged() || (response.Name != "OK" && response.Name != "PREAUTH")) {
        Drop();
        return;
    }
    if (FSecurity == secStartTls) {
        // As for the check: a session that is logged in before TLS would
        // stay in the clear.
        if (response.Name == "PREAUTH") {
            Close();
            Enter(isRefused);
            return;
        }
        Go(isStartTls, TImapCommand("STARTTLS"));
        return;
    }
    if (response.Name == "PREAUTH") {
        Go(isSelect, TImapCommand("EXAMINE").Raw("INBOX"));
        return;
    }
    Go(isCapability, TImapCommand("CAPABILITY"));
}

void TImapIdle::StartTlsReply(const TImapResponse& response)
{
    if (response.Name != "OK") {
        Drop();
        return;
    }
    FCapabilities.clear();
    FOutput.clear();
    if (WSAStartTls(FSocket, FTlsName.toUtf8().constData(), FTrusted) == SOCKET_ERROR) {
        Drop();
        return;
    }
    Enter(isStartTlsHandshake);
}

void TImapIdle::CapabilityReply(const TImapResponse& response)
{
    if (response.Name != "OK") {
        Drop();
        return;
    }
    const bool disabled = has(FCapabilities, "LOGINDISABLED");
    const bool plain = has(FCapabilities, "AUTH=PLAIN");
    // No IDLE, or no way to log in that sends no password in the clear:
    // the periodic check alone serves this server.
    // A token goes by AUTHENTICATE alone, whatever LOGINDISABLED says.
    const bool token = !FAccessToken.isEmpty();
    if (!has(FCapabilities, "IDLE") || (!token && disabled && (FSecurity == secNone || !plain))) {
        Close();
        Enter(isRefused);
        return;
    }
    if (token) {
        LogInWithToken();
        return;
    }
    if (disabled) {
        const QByteArray message = '\0' + FUserName.toUtf8() + '\0' + FPassword.toUtf8();
        Go(isLogin, TImapCommand("AUTHENTICATE").Raw("PLAIN").Then(message.toBase64()));
    } else {
        Go(isLogin, TImapCommand("LOGIN").Astring(FUserName.toUtf8()).Astring(FPassword.toUtf8()));
    }
}

void TImapIdle::LogInWithToken()
{
    // RFC 7628: OAUTHBEARER where the server names it; XOAUTH2 else. A
    // token never falls back to the password.
    QByteArray name;
    if (has(FCapabilities, "AUTH=OAUTHBEARER")) {
        FMechanism = TMailbox::TTokenMechanism::OAuthBearer;
        name = "OAUTHBEARER";
    } else if (has(FCapabilities, "AUTH=XOAUTH2")) {
        FMechanism = TMailbox::TTokenMechanism::XOAuth2;
        name = "XOAUTH2";
    } else {
        Close();
        Enter(isRefused);
        return;
    }
    // RFC 4959 section 3: with SASL-IR the initial response goes on the
    // command line; without, after the server's empty continuation request
    // (RFC 3501 section 6.2.2).
    FTokenSent = has(FCapabilities, "SASL-IR");
    FTokenAnswered = false;
    TImapCommand command("AUTHENTICATE");
    command.Raw(name);
    if (FTokenSent)
        command.Raw(TMailbox::TokenResponse(FMechanism, FUserName, FAccessToken, FTlsName, FPort).toBase64());
    Go(isLogin, command);
}

void TImapIdle::TokenContinuation()
{
    if (!FTokenSent) {
        FTokenSent = true;
        Send(TMailbox::TokenResponse(FMechanism, FUserName, FAccessToken, FTlsName, FPort).toBase64() + "\r\n");
    } else if (!FTokenAnswered) {
        // RFC 7628 section 3.2.2: a continuation after the response is the
        // failure challenge, answered (section 3.2.3) so that the server
        // ends the exchange with its NO, which LoginReply takes as a
        // refused login.
        FTokenAnswered = true;
        Send(TMailbox::TokenFailureAnswer(FMechanism) + "\r\n");
    } else {
        // Nothing more to give: the cancelling "*" of RFC 3501 section 6.2.2.
        Send("*\r\n");
    }
}

void TImapIdle::LoginReply(const TImapResponse& response)
{
    if (response.Name != "OK") {
        // The check tells the user; this connection does not try the same
        // password again until the next completed check starts it.
        FMechanism = TMailbox::TTokenMechanism::None;
        Close();
        Enter(isRefused);
        return;
    }
    FMechanism = TMailbox::TTokenMechanism::None;
    Go(isSelect, TImapCommand("EXAMINE").Raw("INBOX"));
}

void TImapIdle::SelectReply(const TImapResponse& response)
{
    if (response.Name != "OK") {
        Drop();
        return;
    }
    Go(isIdleSent, TImapCommand("IDLE"));
}

void TImapIdle::IdleReply(const TImapResponse&)
{
    // A tagged reply to IDLE before its continuation is a refusal.
    Close();
    Enter(isRefused);
}

void TImapIdle::DoneReply(const TImapResponse& response)
{
    if (response.Name != "OK") {
        Drop();
        return;
    }
    Go(isIdleSent, TImapCommand("IDLE"));
}
