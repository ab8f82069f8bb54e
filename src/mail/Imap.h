#pragma once
// TIMAP4: the client side of the part of IMAP4rev1 (RFC 3501) that a
// mailbox check needs, and what IMAP4rev2 servers (RFC 9051) send as well:
// the greeting, the login, the status of INBOX, and LOGOUT. Its count is
// the number of unseen messages, which is what a user of an IMAP mailbox
// wants to know, not how many the mailbox holds.
//
// One check is Connect, Login, Stat, Quit, then Disconnect, in the shape of
// TPOP3's, with the same statuses (TPOP3Status) and the same failure kinds:
// a tagged NO or BAD is an EMailError with the server's text, a failure
// that ends the exchange closes the connection.
//
// Time: each command has one countdown of TimeOut ticks from its first
// byte out to its tagged response, however the server spreads its
// untagged data over that time (the greeting has one of its own), and the
// whole check, Connect to Disconnect, has a ceiling of CheckTimeOuts
// countdowns (4 minutes with the TimeOut of 60): a server that answers
// every command just in time cannot hold a check open either.
//
// The login: LOGIN with the user name and password as quoted strings, or as
// literals where their bytes need one; AUTHENTICATE PLAIN (RFC 4616) where
// the server names it and marks LOGIN LOGINDISABLED or answers it with BAD
// (the command was not taken). A NO to LOGIN is the refusal of the user
// name or password (RFC 3501 section 6.2.3), whatever its response code,
// and is reported as it is: the same password is never sent twice. On a
// plain connection that the server marks LOGINDISABLED no password goes out
// at all (RFC 3501 section 6.2.3).
//
// With an AccessToken: AUTHENTICATE OAUTHBEARER (RFC 7628) where the
// server names AUTH=OAUTHBEARER, else AUTHENTICATE XOAUTH2 where it names
// AUTH=XOAUTH2, the initial response on the command line where it names
// SASL-IR (RFC 4959); neither mechanism fails the login before the token
// goes out, and so does a connection without TLS to an address that is
// not loopback, before it opens. A failure challenge is answered as RFC
// 7628 section 3.2.3 says, and the NO after it is a refused login.
//
// Security: with secStartTls, Login sends STARTTLS (RFC 3501 section
// 6.2.1) after the greeting and secures the connection before anything
// else; what came before the handshake is dropped, a BYE included, and the
// capabilities are asked anew (RFC 3501 section 6.2.1). With secTls the
// connection is secured before the greeting, on the port of "imaps" (993,
// RFC 8314).
//
// Stat asks STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY); when messages
// are unseen it opens INBOX read-only (EXAMINE, so that nothing is marked)
// and asks their UIDs with UID SEARCH UNSEEN, for FMessageIds as
// "UIDVALIDITY:UID": a new UIDVALIDITY gives every message a new id, which
// is what RFC 3501 section 2.3.1.1 means by it. The ids are an extra: a
// refused EXAMINE or UID SEARCH, more than MaxSearchIds UIDs or a response
// to UID SEARCH too long to read leave them unknown, and the count stands.
// SEARCH and ESEARCH data count only while UID SEARCH is under way.
//
// Summaries: FetchSummaries, in the INBOX that Stat EXAMINEd, asks
// "UID FETCH set (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])" for the
// ids of the current UIDVALIDITY: PEEK sets no \Seen flag (RFC 3501
// section 6.4.5), and EXAMINE's read-only mailbox could not store one
// anyway. While it is under way a literal may have MaxSummaryHeaderBytes;
// a FETCH response longer than that is read to its end and dropped, and
// that message has no summary. A NO or BAD leaves all of them without one;
// the check goes on.
//
// Marking seen: MarkSeen is a session of its own, Connect to Disconnect in
// the shape of a check (the same login, security, countdowns, ceiling and
// cancel), for the user's "Mark as read". It opens INBOX read-write
// (SELECT), and stores \Seen with "UID STORE set +FLAGS.SILENT (\Seen)"
// (RFC 3501 section 6.4.6) on exactly the messages its ids name, then logs
// out. It stores nothing when the ids are of another UIDVALIDITY than the
// mailbox has now (their UIDs may name other messages, RFC 3501 section
// 2.3.1.1), when the server opens the mailbox READ-ONLY, or when its
// PERMANENTFLAGS leave \Seen out (a flag it would forget at the session's
// end; with no PERMANENTFLAGS at all every flag is permanent, RFC 3501
// section 7.1). It never sends EXPUNGE or CLOSE (which expunges, RFC 3501
// section 6.4.2) and no other flag: LOGOUT leaves every \Deleted message
// where it is. A read-write SELECT does end the \Recent state of the
// messages for later sessions (RFC 3501 section 2.3.2), as any mail
// program's does; IMAP4rev2 has no \Recent.

#include "ImapResponse.h"
#include "Pop3.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <vector>

class TIMAP4 : public TMailbox {
public:
    explicit TIMAP4(TComponent* AOwner);

    void Connect() override;
    // Closes the connection; the check's ceiling ends here.
    int Disconnect() override;
    void Login() override;
    void Count() override { Stat(); }
    void Stat();
    void Quit() override;
    void FetchSummaries(const QStringList& Ids, std::vector<TMessageSummary>& Out) override;
    void Cancel() override;
    QString ProtocolKey() const override { return QStringLiteral("imap"); }
    QByteArray StartTlsCommand() const override { return QByteArrayLiteral("STARTTLS"); }
    bool OffersIdle() const override { return HasCapability("IDLE"); }
    // The whole session that marks the messages Ids names (ids as
    // FMessageIds has them, "UIDVALIDITY:UID") seen; see above. True when
    // the server took the STORE; false when it stored nothing (the ids,
    // the mailbox or the server allow none, or it refused the STORE).
    // Failures of the connection and the login raise as a check's do.
    bool MarkSeen(const QStringList& Ids);

    // What the latest Stat's STATUS said; 0 where it said nothing.
    std::uint32_t Messages() const { return FMessages; }
    std::uint32_t UidNext() const { return FUidNext; }
    std::uint32_t UidValidity() const { return FUidValidity; }
    // The server's capabilities as the latest Login left them, upper-cased.
    const std::vector<QByteArray>& Capabilities() const { return FCapabilities; }
    bool HasCapability(const QByteArray& name) const;

    // Each line of a response, and each literal in it, may have this many
    // bytes, as a POP3 reply line may; a response of more than 16 of them is
    // too long as well. Longer ones fail the check and close the connection.
    static constexpr int MaxReplyLine = TPOP3::MaxReplyLine;
    // The reply to UID SEARCH carries one UID per unseen message, so each
    // response while it is under way may have a mebibyte, in all (a SEARCH
    // line of that size holds some 100000 UIDs). An untagged one that is
    // longer is read to its end and dropped, and the ids are unknown.
    static constexpr int MaxSearchLine = 1024 * 1024;
    // The most UIDs one check takes, in all of its SEARCH and ESEARCH data:
    // as many ids as a POP3 check takes from its UIDL listing, which the
    // new-mail state file is made for. With more the ids are unknown.
    static constexpr std::size_t MaxSearchIds = TPOP3::MaxUidlLines;
    // The ceiling of a whole check, in countdowns of TimeOut ticks.
    static constexpr std::int32_t CheckTimeOuts = 4;

protected:
    // Sends a command with a tag of its own and reads until its tagged
    // response, which it leaves in tagged, all under one countdown; the
    // parts go out one by one, each after the server's continuation
    // request. True for a tagged OK. search: the command is UID SEARCH,
    // whose data are the ids and whose responses may be longer.
    bool Command(const TImapCommand& command, TImapResponse& tagged, bool search = false);
    // As Command, but a NO or BAD closes the connection and raises
    // EMailError with the server's text.
    void Require(const TImapCommand& command);
    // Reads the next whole response; untagged ones are also handed to
    // Untagged. False only when the server closed the connection after its
    // BYE to LOGOUT, which ends a logout as well as the tagged OK does.
    bool ReadResponse(TImapResponse& response);
    // Takes what untagged data says, whatever the client waits for.
    void Untagged(const TImapResponse& response);
    // Closes the connection and raises EMailError(text, kind).
    [[noreturn]] void Fail(const QString& text, TFailKind kind = TFailKind::ServerError);
    // Fail with what a refused command's tagged response says.
    [[noreturn]] void Refused(const TImapResponse& tagged, TFailKind kind = TFailKind::ServerError);

private:
    // Waits for more bytes into FInput; false when the server closed the
    // connection.
    bool Receive();
    // Reads the untagged response at the front of FInput, too long to
    // keep, to its end and drops it.
    void SkipResponse();
    QByteArray NextTag();
    void LogIn();
    bool Authenticate(TImapResponse& tagged);
    // The login with AccessToken (AUTHENTICATE OAUTHBEARER or XOAUTH2);
    // every failure closes the connection and raises.
    void LogInWithToken();

    // What came from the server and is not yet read as a response.
    TImapInput FInput;
    std::uint32_t FTag = 0;
    std::vector<QByteArray> FCapabilities;
    // The text of the server's BYE, which tells why it closes.
    QString FByeText;
    bool FByeSeen = false;
    bool FLoggingOut = false;
    // What the untagged data of the latest STATUS and SEARCH said.
    bool FStatusSeen = false;
    std::uint32_t FMessages = 0;
    std::uint32_t FUnseen = 0;
    std::uint32_t FUidNext = 0;
    std::uint32_t FUidValidity = 0;
    std::vector<std::uint32_t> FSearch;
    // UID SEARCH is the command under way.
    bool FSearching = false;
    // What the latest PERMANENTFLAGS response code said, if any came.
    bool FPermanentFlagsSeen = false;
    bool FSeenIsPermanent = false;
    // Stat opened INBOX read-only on this connection.
    bool FExamined = false;
    // UID FETCH of the summaries' headers is under way, and the header of
    // each UID that its FETCH data gave.
    bool FFetching = false;
    QHash<std::uint32_t, QByteArray> FHeaders;
    // FSearch holds every UID that UID SEARCH gave: none was beyond
    // MaxSearchIds, in a set that did not read or in a response skipped.
    bool FSearchWhole = true;
};
