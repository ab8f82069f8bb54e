#pragma once
// TImapIdle: one IMAP connection of its own, open on INBOX in IDLE (RFC
// 2177) between checks, so that the server can say at once that the
// mailbox changed.
//
// It is no operation of the mail connection and has no wait: it runs from
// the event loop's notifications alone, as a small state machine (connect,
// TLS, greeting, STARTTLS, capability, login, select, idle, done) driven by
// its socket's notifications to its hidden window and by one deadline
// timer. It never pumps messages, so no check, dialog or shutdown ever runs
// inside it, and at rest it wakes for nothing but the server's data and
// that timer. INBOX is opened with EXAMINE, read-only, so that idling takes
// the \Recent flag from no other client.
//
// Each state has one function for the tagged reply it waits for, and
// Untagged reads untagged data whatever the state (the change reports in
// IDLE above all). Moving to the next state happens in Enter alone, which
// also sets the deadline of the new state.
//
// The deadline: every state but idle and the wait before a retry must end
// within TimeOut seconds; idle is renewed (DONE, then IDLE again) after
// RenewAfter, before the 29 minutes after which RFC 2177 lets a server
// drop a silent client; a dropped connection is opened again after
// RetryDelay, then after doubling delays up to MaxRetryDelay. The delay
// starts again from RetryDelay only when the connection had idled for
// StableAfter: a server that answers IDLE and then drops the connection
// must not be met with a login every few seconds. TCP keepalive probes
// find a server that vanished without closing the connection.

#include "Component.h"
#include "ImapResponse.h"
#include "Mailbox.h"
#include "Messages.h"
#include "Timer.h"
#include "Winsock.h"
#include "mailbase.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <vector>

class TImapIdle : public TComponent {
public:
    enum TState : std::uint8_t {
        isOff,          // not started, or stopped
        isConnecting,   // the TCP connect
        isTls,          // the handshake of implicit TLS
        isGreeting,
        isStartTls,     // STARTTLS sent
        isStartTlsHandshake,
        isCapability,   // CAPABILITY sent
        isLogin,        // LOGIN or AUTHENTICATE sent
        isSelect,       // EXAMINE INBOX sent (read-only: idling changes no flag)
        isIdleSent,     // IDLE sent, waiting for its continuation
        isIdle,         // idling: the server reports changes
        isDone,         // DONE sent to renew, waiting for IDLE's end
        isRetryWait,    // dropped; waiting to open again
        isRefused,      // the server offers no IDLE, or refused the login
    };

    explicit TImapIdle(TComponent* AOwner);
    ~TImapIdle() override;

    // Opens the connection to address (IPv4 or IPv6, its port aside) and
    // port as the check found them, unless it is open or opening to those
    // already. One that idles there is asked to prove it is alive (DONE,
    // then IDLE again); one waiting to retry goes on waiting.
    //
    // With AccessToken it logs in as the check does with one: SASL
    // OAUTHBEARER where offered, else XOAUTH2, never the password, and not
    // at all over a connection without TLS to an address that is not
    // loopback (refused before the connection opens).
    void Start(const platform::SOCKADDR_INET& Address, std::uint16_t Port, const QString& TlsName, TSecurity Security,
               const QString& UserName, const QString& Password, const QString& AccessToken = QString());
    // Ends the connection at once: in IDLE, DONE and LOGOUT go out when the
    // socket takes them without waiting; nothing is waited for.
    void Stop();
    // The machine woke or the network came back: a connection that was
    // open is likely dead, and one waiting to retry should not wait; both
    // open again at once.
    void Wake();

    TState State() const { return FState; }

    // The certificate the user trusts for the server (see TlsSession.h),
    // set before Start; a Start with another one opens anew.
    std::optional<platform::TTrustedCertificate> TrustedCertificate;

    // Seconds each step but idle may take.
    std::int32_t TimeOut = 60;
    // Milliseconds: the first retry, the longest delay between retries
    // (the check interval), and the renewal of IDLE.
    std::int64_t RetryDelay = 5000;
    std::int64_t MaxRetryDelay = 60 * 60 * 1000;
    std::int64_t RenewAfter = 28 * 60 * 1000;
    // Milliseconds a connection must have idled before its drop starts the
    // retry delays again from RetryDelay.
    std::int64_t StableAfter = 3 * 60 * 1000;
    // Milliseconds of silence before the first keepalive probe, and between
    // probes: with platform::KeepAliveProbes of them a dead peer is found
    // within two minutes.
    std::uint32_t KeepAliveTime = 60 * 1000;
    std::uint32_t KeepAliveInterval = 10 * 1000;
    // The delay the next drop waits before opening again.
    std::int64_t NextRetryDelay() const { return FNextRetry; }

    // The server reported a change of the mailbox (EXISTS, EXPUNGE, FETCH),
    // or the connection came back after a drop, when changes may have
    // been missed.
    TNotifyEvent OnChange;

    // Each line and literal of a response may have this many bytes.
    static constexpr int MaxReplyLine = 4096;

private:
    void WndProc(platform::TMessage& Message);
    void DeadlineTick(TObject* Sender);
    void Enter(TState state);
    void Open();
    void Close();
    // Closes and waits to open again; the delay doubles each time.
    void Drop();
    // Ends IDLE with DONE; the server's OK starts it again.
    void Renew();
    // Enters state, then sends command (so a failed send's drop stands).
    void Go(TState state, const TImapCommand& command);
    void Send(const QByteArray& bytes);
    void Flush();
    void Receive();
    void Handle(const TImapResponse& response);
    void Untagged(const TImapResponse& response);
    // One per state that waits for a tagged reply.
    void GreetingReply(const TImapResponse& response);
    void StartTlsReply(const TImapResponse& response);
    void CapabilityReply(const TImapResponse& response);
    void LoginReply(const TImapResponse& response);
    // AUTHENTICATE with the access token, and its continuations.
    void LogInWithToken();
    void TokenContinuation();
    void SelectReply(const TImapResponse& response);
    void IdleReply(const TImapResponse& response);
    void DoneReply(const TImapResponse& response);
    void SendCommand(const TImapCommand& command);
    void Changed();

    platform::HWND FWindowHandle = 0;
    platform::SOCKET FSocket = platform::INVALID_SOCKET;
    bool FStarted = false;  // WSAStartup done
    TTimer* FDeadline = nullptr;
    TState FState = isOff;

    platform::SOCKADDR_INET FAddress;
    std::uint16_t FPort = 0;
    QString FTlsName;
    // TrustedCertificate as the connection was started with.
    std::optional<platform::TTrustedCertificate> FTrusted;
    TSecurity FSecurity = secNone;
    QString FUserName;
    QString FPassword;
    QString FAccessToken;
    // The token's AUTHENTICATE under way: its mechanism, its initial
    // response sent, the failure challenge answered.
    TMailbox::TTokenMechanism FMechanism = TMailbox::TTokenMechanism::None;
    bool FTokenSent = false;
    bool FTokenAnswered = false;

    TImapInput FInput;
    QByteArray FOutput;
    // The parts of the command under way still to go, each after a
    // continuation request.
    std::vector<QByteArray> FParts;
    QByteArray FTag;
    std::uint32_t FTagNumber = 0;
    std::vector<QByteArray> FCapabilities;
    std::int64_t FNextRetry = 0;
    // The connection is open again after a drop: tell once it idles.
    bool FReopened = false;
    // This connection has idled, since FIdleSince.
    bool FIdled = false;
    QElapsedTimer FIdleSince;
    // Restarted by every byte from the server.
    QElapsedTimer FHeard;
};
