#include "Pop3.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>
#include <cstring>
#include <limits>
#include <optional>

#include <time.h>

using namespace platform;

namespace {

[[noreturn]] void notAnInteger(const QString& text)
{
    throw EConvertError(QCoreApplication::translate("TPOP3", "'%1' is not a valid integer value").arg(text));
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Parses blanks, a sign and decimal digits from the start of text; pos is
// left after the last digit. Raises when there is no digit or the value does
// not fit 32 bits.
std::int32_t parseLeadingInteger(const QString& text, qsizetype& pos)
{
    pos = 0;
    while (pos < text.size() && text.at(pos) == QLatin1Char(' '))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        negative = text.at(pos) == QLatin1Char('-');
        ++pos;
    }
    const qsizetype first = pos;
    std::int64_t value = 0;
    while (pos < text.size() && text.at(pos) >= QLatin1Char('0') && text.at(pos) <= QLatin1Char('9')) {
        value = value * 10 + (text.at(pos).unicode() - '0');
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            notAnInteger(text);
        ++pos;
    }
    if (pos == first)
        notAnInteger(text);
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        notAnInteger(text);
    return static_cast<std::int32_t>(value);
}

bool isBlankByte(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

TFailKind Pop3ResponseCodeKind(QStringView Reply, TFailKind Otherwise)
{
    // "-ERR" SP "[" resp-level *("/" resp-level) "]" SP text
    if (!Reply.startsWith(u"-ERR ["))
        return Otherwise;
    const qsizetype end = Reply.indexOf(QLatin1Char(']'), 6);
    if (end < 0)
        return Otherwise;
    const QStringView code = Reply.sliced(6, end - 6);
    const qsizetype slash = code.indexOf(QLatin1Char('/'));
    const QStringView first = slash < 0 ? code : code.first(slash);
    // A client acts on the levels it knows of a longer code.
    const auto is = [](QStringView level, const char* name) {
        return level.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is(first, "LOGIN-DELAY"))
        return TFailKind::LoginDelay;
    if (is(first, "IN-USE"))
        return TFailKind::InUse;
    if (is(first, "SYS") && slash >= 0) {
        QStringView second = code.sliced(slash + 1);
        if (const qsizetype next = second.indexOf(QLatin1Char('/')); next >= 0)
            second = second.first(next);
        if (is(second, "TEMP"))
            return TFailKind::ServerTemporary;
        if (is(second, "PERM"))
            return TFailKind::ServerPermanent;
    }
    return Otherwise;
}

bool Pop3LoginDelayCapability(QByteArrayView Line, std::int32_t& Seconds)
{
    // capa-tag *(SP param): "LOGIN-DELAY" SP seconds [SP "USER"]. "USER"
    // says that the value after login, for this user, may differ; Login
    // asks for that one anyway.
    std::vector<QByteArrayView> words;
    for (qsizetype k = 0; k < Line.size();) {
        while (k < Line.size() && isBlankByte(Line[k]))
            ++k;
        const qsizetype first = k;
        while (k < Line.size() && !isBlankByte(Line[k]))
            ++k;
        if (k > first)
            words.push_back(Line.sliced(first, k - first));
    }
    if (words.size() < 2 || words[0].compare("LOGIN-DELAY", Qt::CaseInsensitive) != 0)
        return false;
    std::int64_t value = 0;
    for (char c : words[1]) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    if (words[1].isEmpty())
        return false;
    Seconds = static_cast<std::int32_t>(value);
    return true;
}

ELoginTooSoon::ELoginTooSoon(std::int32_t delay, std::int32_t left)
    : EMailError(QCoreApplication::translate("TPOP3", "The server allows a login only every %n second(s)", nullptr, delay),
                 TFailKind::LoginTooSoon),
      FDelay(delay), FLeft(left)
{
}

std::int32_t Pop3StatCount(const QString& Text)
{
    qsizetype pos = 0;
    std::int32_t value = parseLeadingInteger(Text, pos);
    if (pos != Text.size())
        notAnInteger(Text);
    return value;
}

std::int32_t Pop3StatSize(const QString& Text)
{
    qsizetype pos = 0;
    std::int32_t value = parseLeadingInteger(Text, pos);
    if (pos != Text.size() && !isBlank(Text.at(pos)))
        notAnInteger(Text);
    return value;
}

TPOP3::TPOP3(TComponent* AOwner) : TMailbox(AOwner)
{
    FServiceName = QStringLiteral("pop3");
    DefaultPort = 110;
    // RFC 8314 section 7.3: POP3 over TLS from the first byte.
    FTlsServiceName = QStringLiteral("pop3s");
    DefaultTlsPort = 995;
}


std::int64_t TPOP3::Clock() const
{
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool TPOP3::LoginDelayApplies() const
{
    return FLoginDelay.Seconds > 0 && UserName == FLoginDelay.UserName &&
           Server.compare(FLoginDelay.Server, Qt::CaseInsensitive) == 0;
}

std::int32_t TPOP3::LoginDelay() const
{
    return LoginDelayApplies() ? FLoginDelay.Seconds : 0;
}

void TPOP3::Connect()
{
    CheckNotWaiting();
    // RFC 2449 section 6.8: no login more often than the server allows;
    // the check says so instead, before anything goes out.
    if (LoginDelayApplies()) {
        const std::int64_t left = FLoginDelay.NotBefore - Clock();
        if (left > 0)
            throw ELoginTooSoon(FLoginDelay.Seconds, static_cast<std::int32_t>((left + 999) / 1000));
    }
    SetStatus(psConnecting);
    Reset();
    TMailBase::Connect();
}

void TPOP3::Cancel()
{
    TMailBase::Cancel();
    SetStatus(psCanceled);
}

bool TPOP3::WouldBlockOrRaise()
{
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK)
        throw ESocketError(static_cast<std::uint16_t>(e));
    return true;
}

void TPOP3::SendCommand(const QString& Command)
{
    SendLines(Command.toUtf8() + "\r\n");
}

void TPOP3::SendLines(const QByteArray& line)
{
    // A command line is short and the socket's buffer is empty between two
    // exchanges, so it nearly always goes out whole at once: SendData, with
    // its wait, its countdown and its pumping, takes over only the rest.
    int sent = send(FSocket, line.constData(), static_cast<int>(line.size()), 0);
    if (sent == SOCKET_ERROR) {
        WouldBlockOrRaise();
        sent = 0;
    }
    if (sent < line.size()) {
        SendData(line.sliced(sent));
        return;
    }
    // As after SendData's last pass: a flag set before the send wins.
    RaiseIfEnded();
}

bool TPOP3::ReadStatus(QByteArray& Line)
{
    ReadLine(Line);
    return !Line.isEmpty() && Line.at(0) == '+';
}

void TPOP3::ReadReply(QByteArray& Line, TFailKind Refusal)
{
    if (ReadStatus(Line))
        return;
    Disconnect();
    const QString reply = QString::fromUtf8(Line);
    throw EMailError(reply, Pop3ResponseCodeKind(reply, Refusal));
}

void TPOP3::ReadLine(QByteArray& Line)
{
    Line.clear();
    // The first wait: until the reply begins to come (FD_READ). It pumps
    // only while it waits; a flag that is set already ends it at once.
    const auto begun = [this] { return FReadable || FCanceled || FTimedOut || FAsyncFailed; };
    if (!begun()) {
        TimeOutScope countdown(this);
        do
            WaitForEvent();
        while (!begun());
    }
    if (FCanceled)
        throw ECanceledError();
    if (FTimedOut)
        throw ETimedOutError();
    if (FAsyncFailed)
        throw ESocketError(FAsyncError);
    FReadable = false;

    // Each pass looks at what has come (MSG_PEEK) and then takes exactly the
    // bytes up to and with the line's LF, or all of them when there is no LF
    // yet: nothing after the LF is taken from the connection, since it
    // begins the next reply (after STLS, the server's TLS handshake).
    // A line that has come whole takes one pass and no wait; the countdown
    // is armed when the first recv would block, and the UI thread's
    // messages are pumped while the pass waits and after each part of a
    // line that comes in pieces.
    int lineBytes = 0;
    bool tooLong = false;
    {
        std::optional<TimeOutScope> countdown;
        bool ended = false;
        for (;;) {
            bool wouldBlock = false;
            char bytes[512];
            const int want = std::min<int>(sizeof bytes, MaxReplyLine + 1 - lineBytes);
            int got = recv(FSocket, bytes, want, MSG_PEEK);
            if (got > 0) {
                const void* lf = std::memchr(bytes, '\n', static_cast<std::size_t>(got));
                got = recv(FSocket, bytes, lf ? static_cast<int>(static_cast<const char*>(lf) - bytes) + 1 : got, 0);
            }
            if (got == SOCKET_ERROR) {
                wouldBlock = WouldBlockOrRaise();
            } else if (got > 0) {
                // What came, less its CR bytes and the LF, up to the bound.
                int taken = got;
                if (bytes[got - 1] == '\n') {
                    --taken;
                    ended = true;
                }
                if (lineBytes + taken > MaxReplyLine) {
                    taken = MaxReplyLine + 1 - lineBytes;
                    tooLong = true;
                    ended = true;
                }
                lineBytes += taken;
                for (int i = 0; i < taken;) {
                    const void* cr = std::memchr(bytes + i, '\r', static_cast<std::size_t>(taken - i));
                    const int end = cr ? static_cast<int>(static_cast<const char*>(cr) - bytes) : taken;
                    Line.append(bytes + i, end - i);
                    i = end + 1;
                }
                if (!ended)
                    PumpMessages();
            } else {
                // The server closed the connection: what came is the line.
                ended = true;
            }
            if (ended || FCanceled || FTimedOut)
                break;
            if (wouldBlock) {
                if (!countdown)
                    countdown.emplace(this);
                WaitForEvent();
            }
        }
    }
    EndRead(tooLong, QT_TRANSLATE_NOOP("TPOP3", "Reply line too long"));
}

void TPOP3::EndRead(bool TooLong, const char* TooLongText)
{
    // A time-out leaves the connection open; a cancel and an overlong reply
    // close it, since the rest of the reply is still on its way.
    if (FTimedOut)
        throw ETimedOutError();
    if (FCanceled) {
        Disconnect();
        throw ECanceledError();
    }
    if (TooLong) {
        Disconnect();
        throw EMailError(QCoreApplication::translate("TPOP3", TooLongText));
    }
}

void TPOP3::ReadListing(const std::function<void(QByteArrayView)>& OnLine, int MaxLines, qint64 MaxBytes,
                        int MaxLine, bool* Overflowed)
{
    // The listing follows its first line at once, so the bytes are taken
    // a buffer at a time rather than a line at a time; each pass still
    // takes nothing beyond the line that ends the listing. A line may span
    // two passes; what has come of it waits in partial.
    QByteArray partial;
    qint64 totalBytes = 0;
    int lines = 0;
    bool ended = false;
    bool tooLong = false;
    {
        TimeOutScope countdown(this);
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            PumpMessages();
            bool wouldBlock = false;
            const int capacity = static_cast<int>(buffer.size());
            int got = recv(FSocket, buffer.data(), capacity, MSG_PEEK);
            if (got > 0) {
                // Where the listing ends in what has come: just after the LF
                // of a line that holds only "." (a CR before the LF allowed).
                int take = got;
                bool atStart = partial.isEmpty();
                bool lineIsDot = partial == ".";
                for (int k = 0; k < got; ++k) {
                    const char byte = buffer[static_cast<std::size_t>(k)];
                    if (byte == '\n') {
                        if (lineIsDot) {
                            take = k + 1;
                            break;
                        }
                        atStart = true;
                        lineIsDot = false;
                    } else if (byte != '\r') {
                        lineIsDot = atStart && byte == '.';
                        atStart = false;
                    }
                }
                got = recv(FSocket, buffer.data(), take, 0);
                if (got != SOCKET_ERROR && got != take)
                    throw ESocketError(static_cast<std::uint16_t>(WSAECONNRESET));
            }
            if (got == SOCKET_ERROR) {
                wouldBlock = WouldBlockOrRaise();
            } else if (got > 0) {
                totalBytes += got;
                if (totalBytes > MaxBytes)
                    tooLong = true;
                // With Overflowed, a listing beyond its bounds is read on to
                // its end and its lines dropped: only "." still counts.
                if (tooLong && Overflowed) {
                    *Overflowed = true;
                    tooLong = false;
                }
                const auto dropping = [Overflowed] { return Overflowed && *Overflowed; };
                for (int k = 0; k < got && !tooLong && !ended; ++k) {
                    const char byte = buffer[static_cast<std::size_t>(k)];
                    if (byte == '\n') {
                        if (partial == ".") {
                            ended = true;
                            break;
                        }
                        if (!dropping() && ++lines > MaxLines) {
                            if (!Overflowed) {
                                tooLong = true;
                                break;
                            }
                            *Overflowed = true;
                        }
                        // Dot-stuffing (RFC 1939 section 3): a line that
                        // begins with "." came with one more.
                        QByteArrayView text(partial);
                        if (text.startsWith('.'))
                            text = text.sliced(1);
                        if (!dropping())
                            OnLine(text);
                        partial.clear();
                    } else if (byte != '\r') {
                        if (partial.size() >= MaxLine) {
                            if (!Overflowed) {
                                tooLong = true;
                                break;
                            }
                            // Past the bound only whether the line is "."
                            // matters, and a longer one is not.
                            *Overflowed = true;
                            if (partial.size() > 1)
                                continue;
                        }
                        partial.append(byte);
                    }
                }
            } else {
                // The server closed the connection before the listing ended.
                Disconnect();
                throw EMailError(QStringLiteral("Connection closed during a listing"));
            }
            if (ended || tooLong || FCanceled || FTimedOut)
                break;
            if (wouldBlock)
                WaitForEvent();
        }
    }
    EndRead(tooLong, QT_TRANSLATE_NOOP("TPOP3", "Reply too long"));
    PumpMessages();
}

void TPOP3::Login()
{
    CheckNotWaiting();
    Reset();
    FCapaListed = false;
    FCapaTop = false;
    FCapaPipelining = false;
    FMessageNumbers.clear();
    // A token is refused before a byte goes out, the connection's first
    // included, where nothing would keep it from being read on the way.
    if (!AccessToken.isEmpty() && !TokenMayGo()) {
        Disconnect();
        throw EMailError(QCoreApplication::translate("TPOP3", "The token is sent only over TLS, and this connection has none"));
    }
    OpenConnection();
    SetStatus(psLoggingIn);
    QByteArray reply;
    ReadReply(reply);
    if (FSecurity == secStartTls) {
        // RFC 2595 section 4: after a positive reply to STLS the TLS
        // negotiation begins at once. A negative reply ends the check as any
        // other does (ReadReply raises and closes): nothing more goes out,
        // the user name and password least of all.
        SendCommand(QStringLiteral("STLS"));
        ReadReply(reply, TFailKind::StlsRefused);
        StartTls();
    }
    if (AccessToken.isEmpty()) {
        SendCommand(QStringLiteral("USER ") + UserName);
        if (!ReadStatus(reply))
            RefuseLogin(QString::fromUtf8(reply), TFailKind::UserRefused);
        SendCommand(QStringLiteral("PASS ") + Password);
        if (!ReadStatus(reply))
            RefuseLogin(QString::fromUtf8(reply), TFailKind::LoginRefused);
    } else {
        LogInWithToken();
    }
    // RFC 2449 section 6.8: a delay announced before login may differ per
    // user; after login CAPA gives this user's. Only a server known to
    // delay logins is asked, each time, so that a delay it lowers or drops
    // counts from the next check on.
    if (LoginDelayApplies()) {
        const std::int64_t loggedIn = Clock();
        std::int32_t seconds = 0;
        if (AskLoginDelay(seconds))
            FLoginDelay.Seconds = seconds;
        FLoginDelay.NotBefore = loggedIn + static_cast<std::int64_t>(FLoginDelay.Seconds) * 1000;
    }
}

void TPOP3::LogInWithToken()
{
    // RFC 5034 section 3: the mechanisms are those of CAPA's SASL line
    // (RFC 2449 section 6.3). A server without CAPA offers none.
    std::int32_t seconds = 0;
    const bool listed = AskLoginDelay(seconds);
    // What CAPA lists before the login says nothing of TOP and PIPELINING
    // after it (RFC 2449 section 5): the summaries ask anew.
    FCapaListed = false;
    FCapaTop = false;
    FCapaPipelining = false;
    const auto offered = [this](const char* name) {
        return std::find(FSaslMechanisms.begin(), FSaslMechanisms.end(), QByteArray(name)) != FSaslMechanisms.end();
    };
    // RFC 7628: OAUTHBEARER where offered; XOAUTH2, the older form that
    // some servers offer alone, else. A token never falls back to the
    // password.
    TTokenMechanism mechanism = TTokenMechanism::None;
    QByteArray command;
    if (listed && offered("OAUTHBEARER")) {
        mechanism = TTokenMechanism::OAuthBearer;
        command = "AUTH OAUTHBEARER";
    } else if (listed && offered("XOAUTH2")) {
        mechanism = TTokenMechanism::XOAuth2;
        command = "AUTH XOAUTH2";
    } else {
        Disconnect();
        throw EMailError(QCoreApplication::translate("TPOP3", "The server offers no way to log in with a token"));
    }
    const QByteArray response = TokenResponse(mechanism).toBase64();
    // RFC 5034 section 4: the initial response goes on the AUTH line only
    // where the line, CRLF included, stays within 255 octets; else after
    // the server's "+ " continuation.
    bool sent = command.size() + 1 + response.size() + 2 <= 255;
    SendLines(command + (sent ? ' ' + response : QByteArray()) + "\r\n");
    bool answered = false;
    QString status;
    QByteArray reply;
    for (;;) {
        ReadLine(reply);
        // RFC 5034 section 4: a continuation is "+" SP and base64 (an
        // empty one "+ ", or "+" alone from some servers); "+OK" ends the
        // exchange.
        if (reply != "+" && !reply.startsWith("+ "))
            break;
        if (!sent) {
            SendLines(response + "\r\n");
            sent = true;
        } else if (!answered) {
            // RFC 7628 section 3.2.2: the failure challenge, a base64 JSON
            // with its status, answered (section 3.2.3) so that the server
            // ends the exchange with its -ERR. The line is bounded as every
            // reply line is.
            status = TokenFailureStatus(reply.mid(1));
            SendLines(TokenFailureAnswer(mechanism) + "\r\n");
            answered = true;
        } else {
            // Nothing more to give: the cancelling "*" of RFC 5034 section 4.
            SendLines("*\r\n");
        }
    }
    if (reply.startsWith('+'))
        return;
    // A refusal of the token is one of the credentials, as -ERR to PASS is.
    RefuseLogin(WithTokenStatus(QString::fromUtf8(reply), status), TFailKind::LoginRefused);
}

void TPOP3::RefuseLogin(const QString& Reply, TFailKind Refusal)
{
    const TFailKind kind = Pop3ResponseCodeKind(Reply, Refusal);
    if (kind == TFailKind::LoginDelay) {
        // The session is still in the AUTHORIZATION state (RFC 1939
        // section 7), where CAPA tells the delay. Whatever goes wrong with
        // it (the server closed, did not answer in time, sent too much),
        // the refusal is what the check reports; a cancel ends it.
        const std::int64_t refused = Clock();
        std::int32_t seconds = 0;
        bool listed = false;
        try {
            listed = AskLoginDelay(seconds);
        } catch (const ECanceledError&) {
            throw;
        } catch (const EConnectionError&) {
        }
        // The last login, whoever made it, was less than the delay ago:
        // counting it from the refusal is never too early.
        if (listed) {
            FLoginDelay.Server = Server;
            FLoginDelay.UserName = UserName;
            FLoginDelay.Seconds = seconds;
        }
        if (LoginDelayApplies())
            FLoginDelay.NotBefore = refused + static_cast<std::int64_t>(FLoginDelay.Seconds) * 1000;
    }
    Disconnect();
    throw EMailError(Reply, kind);
}

bool TPOP3::AskLoginDelay(std::int32_t& Seconds)
{
    SendCommand(QStringLiteral("CAPA"));
    QByteArray reply;
    if (!ReadStatus(reply))
        return false;
    Seconds = 0;
    bool top = false;
    bool pipelining = false;
    FSaslMechanisms.clear();
    ReadListing(
        [&](QByteArrayView line) {
            // Section 6.3: "SASL" and the mechanisms, blank-separated.
            const QList<QByteArray> words = line.toByteArray().simplified().toUpper().split(' ');
            if (words.size() > 1 && words.front() == "SASL")
                FSaslMechanisms.assign(words.begin() + 1, words.end());
            std::int32_t s = 0;
            if (Pop3LoginDelayCapability(line, s))
                Seconds = s;
            // RFC 2449 section 6.2: "TOP", without parameters.
            if (line.trimmed().compare("TOP", Qt::CaseInsensitive) == 0)
                top = true;
            // Section 6.6: "PIPELINING", without parameters.
            if (line.trimmed().compare("PIPELINING", Qt::CaseInsensitive) == 0)
                pipelining = true;
        },
        MaxCapaLines, MaxCapaBytes);
    FCapaListed = true;
    FCapaTop = top;
    FCapaPipelining = pipelining;
    return true;
}

void TPOP3::Count()
{
    Stat();
    // The ids tell which of the messages are new.
    if (FMessageCount > 0)
        Uidl();
}

void TPOP3::Stat()
{
    CheckNotWaiting();
    QByteArray reply;
    SendCommand(QStringLiteral("STAT"));
    ReadReply(reply);
    QString s = QString::fromUtf8(reply);
    // The first four characters are the success indicator and its blank.
    s.remove(0, 4);
    const qsizetype space = s.indexOf(QLatin1Char(' '));
    const QString countText = space < 0 ? QString() : s.left(space);
    FMessageCount = Pop3StatCount(countText);
    FMailboxSize = Pop3StatSize(s.mid(space + 1));
    // An empty mailbox has no ids to ask for; any other count waits for
    // Uidl to name its messages.
    FMessageIds.clear();
    FMessageIdsKnown = FMessageCount <= 0;
}

void TPOP3::Uidl()
{
    CheckNotWaiting();
    FMessageIds.clear();
    FMessageIdsKnown = false;
    FMessageNumbers.clear();
    SendCommand(QStringLiteral("UIDL"));
    QByteArray first;
    ReadLine(first);
    // A server without the command answers "-ERR" (RFC 1939 section 7 makes
    // UIDL optional) and stays in the TRANSACTION state: the check goes on
    // without ids. Any other answer that is not "+" fails as a reply does.
    if (first.startsWith('-'))
        return;
    if (first.isEmpty() || first.at(0) != '+') {
        Disconnect();
        throw EMailError(QString::fromUtf8(first), TFailKind::ServerError);
    }
    QStringList ids;
    std::vector<std::int32_t> numbers;
    bool wellFormed = true;
    ReadListing([&ids, &numbers, &wellFormed](QByteArrayView line) {
        if (!wellFormed)
            return;
        // "number SP id": the id is 1 to 70 characters from 0x21 to 0x7E;
        // a server that sends more is still taken at its word, as long as
        // the id holds no blank or control character.
        qsizetype k = 0;
        while (k < line.size() && line[k] >= '0' && line[k] <= '9')
            ++k;
        if (k == 0 || k + 1 >= line.size() || line[k] != ' ') {
            wellFormed = false;
            return;
        }
        const QByteArrayView id = line.sliced(k + 1);
        for (char c : id)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
                wellFormed = false;
                return;
            }
        // The number, for TOP: a message's number within this session
        // (RFC 1939 section 7); one beyond 32 bits names no message.
        std::int64_t number = 0;
        for (char c : line.first(k))
            number = std::min<std::int64_t>(number * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max() + 1LL);
        numbers.push_back(number > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(number));
        ids.append(QString::fromLatin1(id));
    }, MaxUidlLines, MaxUidlBytes);
    if (!wellFormed)
        return;
    FMessageNumbers.reserve(ids.size());
    for (qsizetype k = 0; k < ids.size(); ++k)
        if (numbers[static_cast<std::size_t>(k)] > 0)
            FMessageNumbers.insert(ids[k], numbers[static_cast<std::size_t>(k)]);
    FMessageIds = std::move(ids);
    FMessageIdsKnown = true;
}

void TPOP3::FetchSummaries(const QStringList& Ids, std::vector<TMessageSummary>& Out)
{
    CheckNotWaiting();
    const auto topKnown = [this] { return FTop && FTop->Server == Server && FTop->UserName == UserName; };
    if ((topKnown() && !FTop->Offered) || (FCapaListed && !FCapaTop))
        return;
    std::vector<std::pair<QString, std::int32_t>> wanted;
    for (const QString& id : Ids) {
        const auto number = FMessageNumbers.constFind(id);
        if (number != FMessageNumbers.cend())
            wanted.emplace_back(id, *number);
    }
    if (wanted.empty())
        return;
    SetStatus(psRetrieving);
    // Whatever the server says to CAPA (no listing is fine), it is in the
    // TRANSACTION state still.
    if (wanted.size() > 1 && !FCapaListed) {
        std::int32_t seconds = 0;
        AskLoginDelay(seconds);
        if (FCapaListed && !FCapaTop)
            return;
    }
    const bool pipelined = wanted.size() > 1 && FCapaPipelining;
    if (pipelined) {
        QByteArray lines;
        for (const auto& [id, number] : wanted)
            lines += "TOP " + QByteArray::number(number) + " 0\r\n";
        SendLines(lines);
    }
    // Once TOP turned out to be refused, the answers still on their way to
    // pipelined commands are read and dropped.
    bool refused = false;
    for (const auto& [id, number] : wanted) {
        if (!pipelined) {
            if (refused)
                break;
            SendCommand(QStringLiteral("TOP %1 0").arg(number));
        }
        QByteArray first;
        ReadLine(first);
        // RFC 1939 section 7: TOP is optional, and a server without it
        // answers -ERR and stays in the TRANSACTION state. Once it has
        // answered one, a refusal is about that message alone (another
        // session deleted it).
        if (first.startsWith('-')) {
            if (!refused && !(topKnown() && FTop->Offered)) {
                FTop = TTopKnown{Server, UserName, false};
                refused = true;
            }
            continue;
        }
        if (first.isEmpty() || first.at(0) != '+') {
            Disconnect();
            throw EMailError(QString::fromUtf8(first), TFailKind::ServerError);
        }
        QByteArray block;
        bool overflowed = false;
        ReadListing(
            [&block, &overflowed](QByteArrayView line) {
                if (block.size() + line.size() + 2 > MaxSummaryHeaderBytes) {
                    overflowed = true;
                    return;
                }
                block.append(line.data(), line.size());
                block.append("\r\n");
            },
            MaxUidlLines, MaxSummaryHeaderBytes + MaxSummaryHeaderBytes / 4, MaxSummaryHeaderBytes, &overflowed);
        if (refused)
            continue;
        FTop = TTopKnown{Server, UserName, true};
        if (overflowed)
            continue;
        if (std::optional<TMessageSummary> summary = DecodeSummary(block)) {
            summary->Id = id;
            Out.push_back(std::move(*summary));
        }
    }
}

void TPOP3::Quit()
{
    CheckNotWaiting();
    SetStatus(psLoggingOut);
    SendCommand(QStringLiteral("QUIT"));
    QByteArray reply;
    ReadReply(reply);
    SetStatus(psIdle);
}
