#pragma once
// TPOP3: the client side of the small part of POP3 (RFC 1939) that a mailbox
// check needs: the greeting, USER and PASS in the AUTHORIZATION state, STAT
// and UIDL in the TRANSACTION state, and QUIT. A reply is judged by its
// first character ("+" is success, RFC 1939 section 3); the only multi-line
// reply read is UIDL's listing.
//
// With Security secStartTls, Login sends STLS (RFC 2595 section 4) after
// the greeting and secures the connection before USER; with secTls the
// connection is secured before the greeting, on the port of "pop3s" (995).
//
// A negative reply's response code (RFC 2449 section 8, RFC 3206) says
// what it is about: [LOGIN-DELAY], [IN-USE], [SYS/TEMP] and [SYS/PERM] are
// failures of their own kinds, never a refused user name or password.
//
// The login delay (RFC 2449 section 6.8): once the server has refused a
// login with [LOGIN-DELAY], Login asks CAPA on that connection for the
// "LOGIN-DELAY n" it announces before login, and after every later login
// for the value that holds for this user. While n seconds have not passed
// since the last login (or since the refusal), Connect raises ELoginTooSoon
// before anything goes out. A server that never refuses a login is never
// asked CAPA, so a check costs no round trip for it.
//
// With an AccessToken, Login asks CAPA after the greeting (and STLS) and
// sends AUTH OAUTHBEARER (RFC 7628) where its SASL line names it, else AUTH
// XOAUTH2 (RFC 5034), the initial response on the AUTH line where that
// stays within 255 octets; neither mechanism fails the login before the
// token goes out, and so does a connection without TLS to an address that
// is not loopback, before it opens. A failure challenge is answered as RFC
// 7628 section 3.2.3 says, and the -ERR after it is a refused login.
//
// One check is Connect, Login, Stat, Uidl (when Stat found messages), Quit,
// then the inherited Disconnect.
//
// Summaries: FetchSummaries sends "TOP n 0" (RFC 1939 section 7: the
// header and no line of the body) for each message, n its number in the
// UIDL listing. TOP is optional: a server whose CAPA listing (when one was
// asked on the connection) lacks it, or that refuses the first TOP it is
// sent with -ERR, is asked for no summaries again while Server and UserName
// stay the same; the check goes on with its count. A header of more than
// MaxSummaryHeaderBytes is read on to the end of its listing and dropped,
// so that the connection goes on with the next message; the listing's one
// countdown bounds the time that takes. For two messages or more the
// server is asked CAPA first (unless it was on this connection): one that
// lists PIPELINING (RFC 2449 section 6.6) is sent all the TOP commands at
// once, and its answers are read in order, one round trip in place of one
// for each message.
// Each returns when its exchange is done; while it waits it pumps the UI
// thread's messages (see TMailBase). Progress is published through
// OnStatusChange; failures are exceptions.

#include "Mailbox.h"

#include <QByteArray>
#include <QByteArrayView>

#include <QHash>

#include <functional>
#include <optional>
#include <vector>

#include <cstdint>

// Raised by Connect while the server's login delay since the last login has
// not passed: nothing is sent.
class ELoginTooSoon : public EMailError {
public:
    ELoginTooSoon(std::int32_t delay, std::int32_t left);
    // The server's delay between two logins, and what is left of it, in
    // seconds (rounded up).
    std::int32_t Delay() const { return FDelay; }
    std::int32_t Left() const { return FLeft; }

private:
    std::int32_t FDelay;
    std::int32_t FLeft;
};

class TPOP3 : public TMailbox {
public:
    explicit TPOP3(TComponent* AOwner);

    void Connect() override;
    void Login() override;
    // STAT, then UIDL when it found messages.
    void Count() override;
    void Stat();
    // UIDL (RFC 1939 section 7): fills FMessageIds with the unique id of
    // every message and sets FMessageIdsKnown. A server that refuses the
    // command ("-ERR") leaves FMessageIds empty and FMessageIdsKnown false,
    // and the connection open for QUIT; so does a listing whose lines are
    // not "number id". A listing longer than MaxUidlLines lines or
    // MaxUidlBytes bytes fails as an overlong reply line does.
    void Uidl();
    void Quit() override;
    void FetchSummaries(const QStringList& Ids, std::vector<TMessageSummary>& Out) override;
    void Cancel() override;
    QString ProtocolKey() const override { return QStringLiteral("pop3"); }
    QByteArray StartTlsCommand() const override { return QByteArrayLiteral("STLS"); }

    // The seconds the server wants between two logins of UserName on Server
    // (CAPA's LOGIN-DELAY, as last learnt); 0 when none is known.
    std::int32_t LoginDelay() const;

    // Part of the published interface; no operation calls it.
    TNotifyEvent OnProgress;

    std::int32_t MailboxSize() const { return FMailboxSize; }

    // RFC 1939 allows 512 octets for a reply line; a line of more than this
    // many bytes ends the read as a negative reply would, so that a hostile
    // server cannot make the client grow without limit.
    static constexpr int MaxReplyLine = 4096;
    // The bounds of the UIDL listing: room for a mailbox of 250,000
    // messages, each line of up to 84 bytes (a ten-digit number, a blank,
    // an id of the 70 characters RFC 1939 allows at most, CR LF). A longer
    // listing is refused before it takes more memory than this.
    static constexpr int MaxUidlLines = 250000;
    static constexpr int MaxUidlBytes = MaxUidlLines * 84;
    // The bounds of a CAPA listing: far more than any server's few lines.
    static constexpr int MaxCapaLines = 200;
    static constexpr int MaxCapaBytes = 16 * 1024;

protected:
    void SendCommand(const QString& Command);
    // Sends Lines, each ended by CR LF already, as one write where the
    // socket takes it.
    void SendLines(const QByteArray& Lines);
    // Reads one reply line; a negative one closes the connection and raises
    // EMailError with the line as its message and as its kind the one its
    // response code names, else Refusal.
    void ReadReply(QByteArray& Line, TFailKind Refusal = TFailKind::ServerError);
    // Reads one reply line; true when it is positive.
    bool ReadStatus(QByteArray& Line);
    // One line as it came, without its CR and LF bytes; raises on a time-out,
    // a cancel, a socket error and a line longer than MaxReplyLine.
    void ReadLine(QByteArray& Line);
    // The lines of a multi-line reply after its first, up to the one that
    // holds a single "." (not given), dot-stuffing undone. More than
    // MaxLines lines, MaxBytes bytes or a line of more than MaxLine bytes
    // fail as an overlong line does; with Overflowed, they set it instead,
    // and the listing is read on to its end without handing on more lines.
    void ReadListing(const std::function<void(QByteArrayView)>& OnLine, int MaxLines, qint64 MaxBytes,
                     int MaxLine = MaxReplyLine, bool* Overflowed = nullptr);
    // Raises what ended a read: the time-out, a cancel, or a reply that grew
    // beyond its bound (TooLong, with TooLongText translated in the
    // context "TPOP3").
    void EndRead(bool TooLong, const char* TooLongText);
    // After a send or recv that answered SOCKET_ERROR: true when it would
    // have blocked; any other error raises ESocketError.
    bool WouldBlockOrRaise();

    // The clock of the login delay, in milliseconds: CLOCK_BOOTTIME, which
    // goes on while the machine sleeps, as the server's clock does.
    virtual std::int64_t Clock() const;

    std::int32_t FMailboxSize = 0;

private:
    // A negative reply to USER or PASS: after [LOGIN-DELAY], CAPA for the
    // delay; then the connection is closed and the refusal raised.
    [[noreturn]] void RefuseLogin(const QString& Reply, TFailKind Refusal);
    // The login with AccessToken (AUTH OAUTHBEARER or XOAUTH2); every
    // failure closes the connection and raises.
    void LogInWithToken();
    // Asks CAPA and takes the seconds of its LOGIN-DELAY (0 for none);
    // false when the server gave no listing.
    bool AskLoginDelay(std::int32_t& Seconds);
    bool LoginDelayApplies() const;

    // What is known of the server's login delay, for one server and user.
    struct TLoginDelay {
        QString Server;
        QString UserName;
        std::int32_t Seconds = 0;  // 0: none
        // No login before this time of Clock().
        std::int64_t NotBefore = 0;
    };
    TLoginDelay FLoginDelay;

    // The message number of each id of the latest UIDL listing.
    QHash<QString, std::int32_t> FMessageNumbers;
    // What is known of TOP: on this connection, from a CAPA listing
    // (FCapaListed: one came; FCapaTop: it named TOP); for Server and
    // UserName, from the first answer to TOP (Offered: positive).
    bool FCapaListed = false;
    bool FCapaTop = false;
    bool FCapaPipelining = false;
    // The SASL mechanisms of the latest CAPA listing, upper-cased.
    std::vector<QByteArray> FSaslMechanisms;
    struct TTopKnown {
        QString Server;
        QString UserName;
        bool Offered = false;
    };
    std::optional<TTopKnown> FTop;
};

// The kind a negative reply's response code names (RFC 2449 section 8:
// "-ERR [CODE/SUB] text", hierarchical, without regard to case), or
// Otherwise for a reply without one, with [AUTH] (RFC 3206: the
// credentials) or with a code not known here.
TFailKind Pop3ResponseCodeKind(QStringView Reply, TFailKind Otherwise);
// The seconds of a "LOGIN-DELAY n [USER]" capability line (RFC 2449
// section 6.8); false for any other line.
bool Pop3LoginDelayCapability(QByteArrayView Line, std::int32_t& Seconds);

// The integer value of a STAT count: blanks, an optional sign, then decimal
// digits up to the end of the text, within 32 bits. Raises EConvertError.
std::int32_t Pop3StatCount(const QString& Text);
// The integer value of a STAT size: as the count, but the digits may be
// followed by a blank and any text (RFC 1939 section 5 makes no requirement
// on what follows the maildrop size). Raises EConvertError.
std::int32_t Pop3StatSize(const QString& Text);
