#include "Imap.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <optional>

using namespace platform;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("TIMAP4", text);
}

// An IMAP number (RFC 3501 section 9: nz-number and number are 32 bits).
bool toNumber(const QByteArray& text, std::uint32_t& value)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > std::numeric_limits<std::uint32_t>::max())
        return false;
    value = static_cast<std::uint32_t>(n);
    return true;
}

// The UIDs of a sequence set such as "3:5,9" (RFC 3501 section 9), as
// IMAP4rev2's ESEARCH ALL gives them; false for a malformed set or one
// that names more than limit UIDs.
bool appendSequenceSet(const QByteArray& set, std::vector<std::uint32_t>& into, std::size_t limit)
{
    for (const QByteArray& range : set.split(',')) {
        const qsizetype colon = range.indexOf(':');
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        if (colon < 0) {
            if (!toNumber(range, first))
                return false;
            last = first;
        } else if (!toNumber(range.left(colon), first) || !toNumber(range.mid(colon + 1), last)) {
            return false;
        }
        if (first > last)
            std::swap(first, last);
        if (last - first >= limit - std::min(limit, into.size()))
            return false;
        for (std::uint64_t uid = first; uid <= last; ++uid)
            into.push_back(static_cast<std::uint32_t>(uid));
    }
    return true;
}

} // namespace

TIMAP4::TIMAP4(TComponent* AOwner) : TMailbox(AOwner)
{
    FServiceName = QStringLiteral("imap");
    DefaultPort = 143;
    // RFC 8314 section 7.2: IMAP over TLS from the first byte.
    FTlsServiceName = QStringLiteral("imaps");
    DefaultTlsPort = 993;
}

bool TIMAP4::HasCapability(const QByteArray& name) const
{
    return std::find(FCapabilities.begin(), FCapabilities.end(), name) != FCapabilities.end();
}


void TIMAP4::Connect()
{
    CheckNotWaiting();
    SetStatus(psConnecting);
    Reset();
    // The ceiling runs from here to Disconnect, which every check ends with.
    StartCeiling(TimeOut > 0 ? CheckTimeOuts * TimeOut : 0);
    TMailBase::Connect();
}

int TIMAP4::Disconnect()
{
    CheckNotWaiting();
    StopCeiling();
    return TMailBase::Disconnect();
}

void TIMAP4::Cancel()
{
    TMailBase::Cancel();
    SetStatus(psCanceled);
}

void TIMAP4::Fail(const QString& text, TFailKind kind)
{
    Disconnect();
    throw EMailError(text, kind);
}

void TIMAP4::Refused(const TImapResponse& tagged, TFailKind kind)
{
    Fail(tagged.IsStatus() ? tagged.Text : tagged.Line, kind);
}

bool TIMAP4::Receive()
{
    bool closed = false;
    {
        TimeOutScope countdown(this);
        for (;;) {
            PumpMessages();
            if (FCanceled || FTimedOut || FAsyncFailed)
                break;
            char bytes[4096];
            const int got = recv(FSocket, bytes, sizeof bytes, 0);
            if (got > 0) {
                FInput.append(bytes, got);
                break;
            }
            if (got == 0) {
                closed = true;
                break;
            }
            const int e = WSAGetLastError();
            if (e != WSAEWOULDBLOCK) {
                Disconnect();
                throw ESocketError(static_cast<std::uint16_t>(e));
            }
            WaitForEvent();
        }
    }
    if (FCanceled) {
        Disconnect();
        throw ECanceledError();
    }
    if (FTimedOut) {
        Disconnect();
        throw ETimedOutError();
    }
    if (FAsyncFailed) {
        Disconnect();
        throw ESocketError(FAsyncError);
    }
    return !closed;
}

bool TIMAP4::ReadResponse(TImapResponse& response)
{
    // While UID SEARCH is under way, each response may hold a mebibyte in
    // all, its one line included.
    // While UID FETCH of the summaries is under way, a literal may hold a
    // whole header block.
    int maxLine = MaxReplyLine;
    qsizetype maxResponse = -1;
    if (FSearching) {
        maxLine = MaxSearchLine;
        maxResponse = MaxSearchLine;
    } else if (FFetching) {
        maxLine = static_cast<int>(MaxSummaryHeaderBytes);
        maxResponse = MaxSummaryHeaderBytes + 4 * MaxReplyLine;
    }
    for (;;) {
        qsizetype length = 0;
        switch (FInput.Take(maxLine, length, maxResponse)) {
        case TImapTake::Complete: {
            const QByteArray bytes = FInput.TakeFront(length);
            if (!ParseImapResponse(bytes, response))
                Fail(QString::fromUtf8(bytes.trimmed()));
            // Any status response may bring the capabilities as its code
            // (RFC 3501 section 7.1), the tagged OK of LOGIN above all.
            if (response.IsStatus()) {
                std::vector<QByteArray> capabilities = ImapCapabilities(response);
                if (!capabilities.empty())
                    FCapabilities = std::move(capabilities);
            }
            if (response.Untagged())
                Untagged(response);
            return true;
        }
        case TImapTake::TooLong:
            // The ids are an extra (see Stat): an untagged response to UID
            // SEARCH that is too long costs them, not the check. Any other
            // response too long to read fails the check.
            // So are the summaries: a FETCH response too long costs that
            // message's summary.
            if ((FSearching || FFetching) && FInput.Bytes().startsWith("* ")) {
                SkipResponse();
                break;
            }
            Fail(tr("Reply line too long"), TFailKind::Other);
        case TImapTake::Incomplete:
            if (!Receive()) {
                if (FLoggingOut && FByeSeen)
                    return false;
                // Without a BYE there is nothing to tell but the close, as
                // for a POP3 reply that never came.
                Fail(FByeSeen ? FByeText : QString());
            }
            break;
        }
    }
}

void TIMAP4::SkipResponse()
{
    // Read and dropped as it comes, so that the connection goes on with the
    // response after it; the command's countdown bounds the time it takes.
    if (FSearching) {
        FSearchWhole = false;
        FSearch.clear();
    }
    TImapSkip skip;
    while (!FInput.Skip(skip))
        if (!Receive())
            Fail(FByeSeen ? FByeText : QString());
}

void TIMAP4::Untagged(const TImapResponse& response)
{
    if (response.Name == "BYE") {
        FByeSeen = true;
        FByeText = response.Text;
    } else if (response.Name == "CAPABILITY") {
        FCapabilities = ImapCapabilities(response);
    } else if (response.Name == "OK" && response.Code.toUpper().startsWith("UIDVALIDITY ")) {
        toNumber(response.Code.mid(12).trimmed(), FUidValidity);
    } else if (response.Name == "OK" && response.Code.toUpper().startsWith("PERMANENTFLAGS")) {
        // RFC 3501 section 7.1: "PERMANENTFLAGS (\Seen \Deleted \*)", the
        // flags the server keeps; flags are case-blind (section 9).
        QByteArray list = response.Code.mid(14).trimmed().toUpper();
        if (list.startsWith('('))
            list = list.mid(1);
        if (list.endsWith(')'))
            list.chop(1);
        FPermanentFlagsSeen = true;
        FSeenIsPermanent = list.split(' ').contains("\\SEEN");
    } else if (response.Name == "STATUS" && response.Data.size() >= 2) {
        // RFC 3501 section 6.3.10: the mailbox, then its attributes and
        // values in pairs; INBOX is case-blind (section 5.1).
        if (response.Data[0].text.toUpper() != "INBOX" || response.Data[1].kind != TImapToken::List)
            return;
        const std::vector<TImapToken>& items = response.Data[1].items;
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            const QByteArray name = items[i].text.toUpper();
            std::uint32_t value = 0;
            if (!toNumber(items[i + 1].text, value))
                continue;
            if (name == "MESSAGES")
                FMessages = value;
            else if (name == "UNSEEN") {
                FUnseen = value;
                FStatusSeen = true;
            } else if (name == "UIDNEXT")
                FUidNext = value;
            else if (name == "UIDVALIDITY")
                FUidValidity = value;
        }
    } else if (response.Name == "FETCH" && FFetching && !response.Data.empty() &&
               response.Data[0].kind == TImapToken::List) {
        // RFC 3501 section 7.4.2: "* n FETCH (UID u BODY[HEADER.FIELDS
        // (FROM SUBJECT DATE)] {size}...)", the items in any order; the
        // section splits into an atom, a list and "]" here. Data without
        // both (a flag change that comes meanwhile) are no summary.
        const std::vector<TImapToken>& items = response.Data[0].items;
        std::uint32_t uid = 0;
        std::optional<QByteArray> header;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind != TImapToken::Atom)
                continue;
            const QByteArray name = items[i].text.toUpper();
            if (name == "UID" && i + 1 < items.size()) {
                toNumber(items[i + 1].text, uid);
            } else if (name.startsWith("BODY[")) {
                std::size_t k = i + 1;
                while (k < items.size() && items[k].kind != TImapToken::String &&
                       (items[k].kind == TImapToken::List || items[k].text.endsWith(']')) &&
                       !(items[k].kind == TImapToken::Atom && items[k].text.toUpper() == "NIL"))
                    ++k;
                if (k < items.size() && items[k].kind == TImapToken::String)
                    header = items[k].text;
                i = k;
            }
        }
        if (uid != 0 && header)
            FHeaders.insert(uid, *header);
    } else if (response.Name == "SEARCH" || response.Name == "ESEARCH") {
        // Only the answer to UID SEARCH names the unseen messages; data that
        // come at any other time are no ids and are not kept.
        if (!FSearching || !FSearchWhole)
            return;
        const std::vector<TImapToken>& d = response.Data;
        if (response.Name == "SEARCH") {
            for (const TImapToken& t : d) {
                std::uint32_t uid = 0;
                if (t.kind != TImapToken::Atom || !toNumber(t.text, uid))
                    continue;
                if (FSearch.size() >= MaxSearchIds) {
                    FSearchWhole = false;
                    break;
                }
                FSearch.push_back(uid);
            }
        } else {
            // IMAP4rev2 answers UID SEARCH so (RFC 4731): "(TAG ...) UID ALL
            // set".
            for (std::size_t i = 0; i + 1 < d.size() && FSearchWhole; ++i)
                if (d[i].kind == TImapToken::Atom && d[i].text.toUpper() == "ALL" &&
                    !appendSequenceSet(d[i + 1].text, FSearch, MaxSearchIds))
                    FSearchWhole = false;
        }
        // What is not whole is dropped at once rather than kept to the end.
        if (!FSearchWhole)
            std::vector<std::uint32_t>().swap(FSearch);
    }
}

QByteArray TIMAP4::NextTag()
{
    return "A" + QByteArray::number(++FTag);
}

bool TIMAP4::Command(const TImapCommand& command, TImapResponse& tagged, bool search)
{
    // One countdown from the first byte out to the tagged response: the
    // waits below count against it and arm no countdown of their own, so
    // untagged data that keep coming cannot hold the command open.
    TimeOutScope countdown(this);
    struct Searching {
        bool& flag;
        ~Searching() { flag = false; }
    } searching{FSearching};
    FSearching = search;
    const QByteArray tag = NextTag();
    std::vector<QByteArray> parts = command.Parts();
    parts.front().prepend(tag + ' ');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SendData(parts[i]);
        const bool last = i + 1 == parts.size();
        for (;;) {
            if (!ReadResponse(tagged))
                return true;
            if (tagged.Tag == tag)
                return tagged.Name == "OK";
            if (!tagged.Continuation())
                continue;
            if (!last)
                break;
            // Nothing more to give: a server that asks anyway gets the
            // cancelling "*" of RFC 3501 section 6.2.2 and answers with BAD.
            SendData("*\r\n");
        }
    }
    return false;
}

void TIMAP4::Require(const TImapCommand& command)
{
    TImapResponse tagged;
    if (!Command(command, tagged))
        Refused(tagged);
}

void TIMAP4::Login()
{
    CheckNotWaiting();
    Reset();
    FInput.clear();
    FTag = 0;
    FCapabilities.clear();
    FByeSeen = false;
    FByeText.clear();
    FLoggingOut = false;
    // A token is refused before a byte goes out, the connection's first
    // included, where nothing would keep it from being read on the way.
    if (!AccessToken.isEmpty() && !TokenMayGo())
        Fail(tr("The token is sent only over TLS, and this connection has none"), TFailKind::Other);
    OpenConnection();
    SetStatus(psLoggingIn);

    // RFC 3501 section 7.1: OK, PREAUTH (logged in already) or BYE, within
    // one countdown however it comes.
    TImapResponse greeting;
    {
        TimeOutScope countdown(this);
        ReadResponse(greeting);
    }
    if (!greeting.Untagged() || (greeting.Name != "OK" && greeting.Name != "PREAUTH"))
        Fail(greeting.Name == "BYE" ? greeting.Text : greeting.Line);
    const bool preauth = greeting.Name == "PREAUTH";
    if (FSecurity == secStartTls) {
        // A connection that is logged in from its greeting can no longer
        // be secured (STARTTLS is for the not-authenticated state), and
        // going on would read the mailbox in the clear: a PREAUTH that a
        // man in the middle may well have sent.
        if (preauth)
            Fail(tr("The server logged in before the connection was secured"), TFailKind::Other);
        TImapResponse tagged;
        if (!Command(TImapCommand("STARTTLS"), tagged))
            Refused(tagged, TFailKind::StlsRefused);
        // RFC 3501 section 6.2.1: what came before the handshake counts
        // for nothing, the capabilities included, and a BYE too: a man in
        // the middle may have put it there.
        FInput.clear();
        FCapabilities.clear();
        FByeSeen = false;
        FByeText.clear();
        StartTls();
    }
    if (!preauth)
        LogIn();
}

void TIMAP4::LogIn()
{
    if (FCapabilities.empty())
        Require(TImapCommand("CAPABILITY"));
    if (!AccessToken.isEmpty()) {
        LogInWithToken();
        return;
    }
    const bool plain = HasCapability("AUTH=PLAIN");
    TImapResponse tagged;
    if (HasCapability("LOGINDISABLED")) {
        if (FSecurity == secNone)
            Fail(tr("The server takes no password on a connection without TLS"), TFailKind::Other);
        if (!plain)
            Fail(tr("The server offers no way to log in that this program knows"), TFailKind::Other);
        if (!Authenticate(tagged))
            Refused(tagged, TFailKind::LoginRefused);
        return;
    }
    const TImapCommand login = TImapCommand("LOGIN").Astring(UserName.toUtf8()).Astring(Password.toUtf8());
    if (Command(login, tagged))
        return;
    // RFC 3501 section 6.2.3: NO is LOGIN's answer to a user name or
    // password it does not take, and another mechanism would only send the
    // same password again (counting twice towards a lockout). No code of
    // RFC 5530 says that the command is the problem: AUTHENTICATIONFAILED,
    // EXPIRED and AUTHORIZATIONFAILED are about the credentials, UNAVAILABLE
    // and CONTACTADMIN about the account, and PRIVACYREQUIRED asks for TLS,
    // which PLAIN in the clear would not give. Only BAD, LOGIN not taken
    // at all, leaves PLAIN to try.
    if (plain && tagged.Name == "BAD") {
        if (!Authenticate(tagged))
            Refused(tagged, TFailKind::LoginRefused);
        return;
    }
    Refused(tagged, TFailKind::LoginRefused);
}

bool TIMAP4::Authenticate(TImapResponse& tagged)
{
    // RFC 4616: no authorization identity, then the user name and the
    // password, each after a NUL.
    const QByteArray message = '\0' + UserName.toUtf8() + '\0' + Password.toUtf8();
    return Command(TImapCommand("AUTHENTICATE").Raw("PLAIN").Then(message.toBase64()), tagged);
}

void TIMAP4::LogInWithToken()
{
    // RFC 7628: OAUTHBEARER where the server names it; XOAUTH2, the older
    // form that some servers offer alone, else. A token never falls back
    // to the password.
    TTokenMechanism mechanism = TTokenMechanism::None;
    QByteArray name;
    if (HasCapability("AUTH=OAUTHBEARER")) {
        mechanism = TTokenMechanism::OAuthBearer;
        name = "OAUTHBEARER";
    } else if (HasCapability("AUTH=XOAUTH2")) {
        mechanism = TTokenMechanism::XOAuth2;
        name = "XOAUTH2";
    } else {
        Fail(tr("The server offers no way to log in with a token"), TFailKind::Other);
    }
    const QByteArray response = TokenResponse(mechanism).toBase64();
    // One countdown from the command's first byte to its tagged response,
    // as Command has.
    TimeOutScope countdown(this);
    const QByteArray tag = NextTag();
    // RFC 4959 section 3: with SASL-IR the initial response goes on the
    // command line; without, after the server's empty continuation
    // request (RFC 3501 section 6.2.2).
    bool sent = HasCapability("SASL-IR");
    SendData(tag + " AUTHENTICATE " + name + (sent ? ' ' + response : QByteArray()) + "\r\n");
    bool answered = false;
    QString status;
    TImapResponse tagged;
    for (;;) {
        ReadResponse(tagged);
        if (tagged.Tag == tag)
            break;
        if (!tagged.Continuation())
            continue;
        if (!sent) {
            SendData(response + "\r\n");
            sent = true;
        } else if (!answered) {
            // RFC 7628 section 3.2.2: a continuation after the response is
            // the failure challenge, a base64 JSON with its status, which
            // the client answers (section 3.2.3) so that the server ends
            // the exchange with its NO. The line is bounded as every
            // response is.
            status = TokenFailureStatus(tagged.Text.toLatin1());
            SendData(TokenFailureAnswer(mechanism) + "\r\n");
            answered = true;
        } else {
            // Nothing more to give: the cancelling "*" of RFC 3501 section
            // 6.2.2.
            SendData("*\r\n");
        }
    }
    if (tagged.Name == "OK")
        return;
    // A refusal of the token is one of the credentials, as NO to LOGIN is.
    Fail(WithTokenStatus(tagged.IsStatus() ? tagged.Text : tagged.Line, status), TFailKind::LoginRefused);
}

void TIMAP4::Stat()
{
    CheckNotWaiting();
    FStatusSeen = false;
    FMessages = FUnseen = FUidNext = FUidValidity = 0;
    Require(TImapCommand("STATUS").Raw("INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)"));
    if (!FStatusSeen)
        Fail(tr("The server did not tell the status of INBOX"));
    if (FUnseen > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        Disconnect();
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(FUnseen));
    }
    FMessageCount = static_cast<std::int32_t>(FUnseen);

    FMessageIds.clear();
    FMessageIdsKnown = false;
    FExamined = false;
    if (FUnseen == 0) {
        FMessageIdsKnown = true;
        return;
    }
    // Read-only, so that looking marks nothing as seen or no longer recent.
    // The count stands whatever becomes of the ids: a server that refuses
    // these leaves them unknown, and the check goes on.
    TImapResponse tagged;
    if (!Command(TImapCommand("EXAMINE").Raw("INBOX"), tagged))
        return;
    FExamined = true;
    FSearch.clear();
    FSearchWhole = true;
    const bool searched = Command(TImapCommand("UID SEARCH").Raw("UNSEEN"), tagged, true);
    std::vector<std::uint32_t> uids;
    uids.swap(FSearch);
    if (!searched || !FSearchWhole || FUidValidity == 0)
        return;
    const QString validity = QString::number(FUidValidity);
    FMessageIds.reserve(static_cast<qsizetype>(uids.size()));
    for (std::uint32_t uid : uids)
        FMessageIds.append(validity + QLatin1Char(':') + QString::number(uid));
    FMessageIdsKnown = true;
}

void TIMAP4::FetchSummaries(const QStringList& Ids, std::vector<TMessageSummary>& Out)
{
    CheckNotWaiting();
    if (!FExamined || FUidValidity == 0)
        return;
    // Only ids of this UIDVALIDITY name a message of the mailbox now.
    const QString prefix = QString::number(FUidValidity) + QLatin1Char(':');
    std::vector<std::uint32_t> uids;
    QByteArray set;
    for (const QString& id : Ids) {
        std::uint32_t uid = 0;
        if (!id.startsWith(prefix) || !toNumber(id.mid(prefix.size()).toLatin1(), uid) || uid == 0)
            continue;
        uids.push_back(uid);
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(uid);
    }
    if (uids.empty())
        return;
    SetStatus(psRetrieving);
    FHeaders.clear();
    struct Fetching {
        bool& flag;
        ~Fetching() { flag = false; }
    } fetching{FFetching};
    FFetching = true;
    TImapResponse tagged;
    const bool fetched =
        Command(TImapCommand("UID FETCH").Raw(set).Raw("(BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])"), tagged);
    FFetching = false;
    QHash<std::uint32_t, QByteArray> headers;
    headers.swap(FHeaders);
    if (!fetched)
        return;
    for (std::size_t k = 0; k < uids.size(); ++k) {
        const auto header = headers.constFind(uids[k]);
        if (header == headers.cend())
            continue;
        if (std::optional<TMessageSummary> summary = DecodeSummary(*header)) {
            summary->Id = prefix + QString::number(uids[k]);
            Out.push_back(std::move(*summary));
        }
    }
}

bool TIMAP4::MarkSeen(const QStringList& Ids)
{
    CheckNotWaiting();
    // The UIDs of the ids, all of one UIDVALIDITY; an id that is not one
    // of this client's ("UIDVALIDITY:UID", both numbers) names no message,
    // and nothing is stored. The set is made of numbers alone.
    std::uint32_t validity = 0;
    QByteArray set;
    for (const QString& id : Ids) {
        const qsizetype colon = id.indexOf(QLatin1Char(':'));
        std::uint32_t idValidity = 0;
        std::uint32_t uid = 0;
        if (colon < 0 || !toNumber(id.left(colon).toLatin1(), idValidity) ||
            !toNumber(id.mid(colon + 1).toLatin1(), uid) || idValidity == 0 || uid == 0 ||
            (validity != 0 && idValidity != validity))
            return false;
        validity = idValidity;
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(uid);
    }
    if (set.isEmpty())
        return false;

    Connect();
    Login();
    FUidValidity = 0;
    FPermanentFlagsSeen = false;
    FSeenIsPermanent = false;
    TImapResponse tagged;
    bool stored = false;
    // RFC 3501 section 6.3.1: the tagged OK says READ-ONLY where the
    // mailbox cannot be changed, and the untagged OKs carry UIDVALIDITY and
    // PERMANENTFLAGS.
    if (Command(TImapCommand("SELECT").Raw("INBOX"), tagged) && tagged.Code.toUpper() != "READ-ONLY" &&
        FUidValidity == validity && (!FPermanentFlagsSeen || FSeenIsPermanent)) {
        SetStatus(psRetrieving);
        stored = Command(TImapCommand("UID STORE").Raw(set).Raw("+FLAGS.SILENT (\\Seen)"), tagged);
    }
    Quit();
    Disconnect();
    return stored;
}

void TIMAP4::Quit()
{
    CheckNotWaiting();
    SetStatus(psLoggingOut);
    FLoggingOut = true;
    Require(TImapCommand("LOGOUT"));
    FLoggingOut = false;
    SetStatus(psIdle);
}
