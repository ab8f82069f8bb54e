#pragma once
// TMailbox: a mailbox that can be checked, whatever protocol it speaks.
//
// One check is Check(): Connect, Login, Count, Quit and Disconnect, each
// raising one of the connection error kinds as it fails, whose TFailKind
// says what went wrong. What a completed check leaves: MessageCount() (the
// messages that wait: all of a POP3 mailbox, the unseen ones of an IMAP
// INBOX) and the base's FMessageIds / FMessageIdsKnown (which messages they
// are). Cancel, from a handler that runs inside the check's wait or from
// anywhere between, ends the check at once.
//
// A check may also fetch the summaries of the messages it finds new
// (Check with NewIds): on the same connection, between Count and Quit,
// under the same countdowns and cancel as the rest. The summaries are an
// extra: a server that cannot give them, or a header too long to take,
// costs them and never the check or its count.
//
// Those who check (the account, the check run, the new-mail state, the
// failure texts) hold a TMailbox and never ask which protocol it speaks;
// what differs between the protocols is asked of the mailbox here.

#include "Summary.h"
#include "mailbase.h"

#include <QByteArray>
#include <QString>

#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

enum TPOP3Status : std::uint8_t {
    psIdle = 0,
    psLoggingIn = 1,
    psConnecting = 2,
    psRetrieving = 3,
    psDeleting = 4,
    psLoggingOut = 5,
    psCanceled = 6,
    psTimedOut = 7,
};

class TMailbox : public TMailBase {
public:
    using TMailBase::TMailBase;

    // The whole check, from Connect to Disconnect.
    void Check();
    // The whole check, and between Count and Quit the summaries of the
    // messages that NewIds names (ids of FMessageIds, newest first), asked
    // once Count is done: at most MaxSummaries of them, in that order, into
    // Summaries, each with its Id. A message that has none is left out.
    void Check(const std::function<QStringList()>& NewIds, std::vector<TMessageSummary>& Summaries);
    // The most messages one check fetches summaries of.
    static constexpr qsizetype MaxSummaries = 20;

    // The greeting, security by the protocol's own command where Security
    // asks for it, and the login with UserName and Password.
    virtual void Login() = 0;
    // The count of the messages that wait, and their ids.
    virtual void Count() = 0;
    // The protocol's logout.
    virtual void Quit() = 0;
    // After Count: appends to Out the summary of each message of Ids (ids
    // of FMessageIds), in their order, leaving out those the server gives
    // none of. A failure of the connection raises as in Count; the base
    // fetches nothing.
    virtual void FetchSummaries(const QStringList& Ids, std::vector<TMessageSummary>& Out);

    // The protocol's name in the new-mail state's keys: "pop3", "imap".
    virtual QString ProtocolKey() const = 0;
    // The protocol's command that asks for TLS on a plain connection
    // ("STLS", "STARTTLS"), as a refusal of it names it.
    virtual QByteArray StartTlsCommand() const = 0;
    // The server offers to report changes between checks on a connection
    // of its own (IMAP IDLE, RFC 2177), as the latest Login learnt.
    virtual bool OffersIdle() const { return false; }

    // The SASL mechanisms that carry AccessToken, as Login picks them.
    enum class TTokenMechanism : std::uint8_t { None, OAuthBearer, XOAuth2 };
    // What TokenMayGo and TokenResponse decide, for a connection of its own
    // (the IDLE one) that has the same server, security and addresses.
    static bool TokenMayGo(TSecurity security, const std::vector<platform::SOCKADDR_INET>& addresses);
    static QByteArray TokenResponse(TTokenMechanism mechanism, const QString& userName, const QString& accessToken,
                                    const QString& server, std::uint16_t port);
    // What the client answers a failure challenge with (RFC 7628 section
    // 3.2.3: the dummy response %x01, "AQ==" in base64; XOAUTH2 takes an
    // empty one), base64 as it goes out.
    static QByteArray TokenFailureAnswer(TTokenMechanism mechanism);
    // The "status" of a failure challenge: the server's base64 JSON
    // (RFC 7628 section 3.2.2), as a short word ("invalid_token") that
    // a refusal may name; empty when the challenge says none that is fit
    // to show.
    static QString TokenFailureStatus(const QByteArray& challenge);

    QString UserName;
    QString Password;
    // An OAuth2 access token (RFC 6750). Empty: Login sends Password, as it
    // always has. Set: Login sends the token instead, by SASL OAUTHBEARER
    // (RFC 7628) where the server offers it, else XOAUTH2, and never over a
    // connection without TLS to an address that is not loopback. The token
    // is in no message, log or exception text.
    QString AccessToken;
    // Called after every assignment of the status, also when it does not
    // change.
    TNotifyEvent OnStatusChange;

    std::int32_t MessageCount() const { return FMessageCount; }
    TPOP3Status Status() const { return FStatus; }

protected:
    void SetStatus(TPOP3Status status);

    // The token may go over the connection that Connect made: it is
    // secured (TLS from the first byte, or STARTTLS / STLS before any
    // login), or every address it may open to is a loopback one
    // (127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6), so that
    // nothing can read it on the way. Asked before the connection opens.
    bool TokenMayGo() const;
    // The client's first SASL message of the mechanism, unencoded:
    // OAUTHBEARER's GS2 header and key/value pairs (RFC 7628 section 3.1),
    // or XOAUTH2's "user=...^Aauth=Bearer ...^A^A".
    QByteArray TokenResponse(TTokenMechanism mechanism) const;
    // The server's refusal, with the status of its failure challenge
    // where the refusal does not name it already.
    static QString WithTokenStatus(const QString& refusal, const QString& status);

    void DoStatusChange(TObject* Sender);

    std::int32_t FMessageCount = 0;
    TPOP3Status FStatus = psIdle;
};
