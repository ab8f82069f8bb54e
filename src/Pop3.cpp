#include "Pop3.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>
#include <cstring>
#include <limits>
#include <optional>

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

} // namespace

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

TPOP3::TPOP3(TComponent* AOwner) : TMailBase(AOwner)
{
    FServiceName = QStringLiteral("pop3");
    DefaultPort = 110;
    // RFC 8314 section 7.3: POP3 over TLS from the first byte.
    FTlsServiceName = QStringLiteral("pop3s");
    DefaultTlsPort = 995;
}

void TPOP3::SetStatus(TPOP3Status status)
{
    FStatus = status;
    DoStatusChange(this);
}

void TPOP3::DoStatusChange(TObject* Sender)
{
    if (OnStatusChange)
        OnStatusChange(Sender);
}

void TPOP3::Connect()
{
    CheckNotWaiting();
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
    const QByteArray line = Command.toUtf8() + "\r\n";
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
    if (FTimedOut) {
        Disconnect();
        throw ETimedOutError();
    }
    if (FCanceled) {
        Disconnect();
        throw ECanceledError();
    }
}

void TPOP3::ReadReply(QString& Reply, TFailKind Refusal)
{
    QByteArray line;
    ReadLine(line);
    Reply = QString::fromUtf8(line);
    if (line.isEmpty() || line.at(0) != '+') {
        Disconnect();
        throw EMailError(Reply, Refusal);
    }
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
    EndRead(tooLong, QCoreApplication::translate("TPOP3", "Reply line too long"));
}

void TPOP3::EndRead(bool TooLong, const QString& TooLongText)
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
        throw EMailError(TooLongText);
    }
}

void TPOP3::ReadListing(const std::function<void(QByteArrayView)>& OnLine)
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
                if (totalBytes > MaxUidlBytes)
                    tooLong = true;
                for (int k = 0; k < got && !tooLong && !ended; ++k) {
                    const char byte = buffer[static_cast<std::size_t>(k)];
                    if (byte == '\n') {
                        if (partial == ".") {
                            ended = true;
                            break;
                        }
                        if (++lines > MaxUidlLines) {
                            tooLong = true;
                            break;
                        }
                        // Dot-stuffing (RFC 1939 section 3): a line that
                        // begins with "." came with one more.
                        QByteArrayView text(partial);
                        if (text.startsWith('.'))
                            text = text.sliced(1);
                        OnLine(text);
                        partial.clear();
                    } else if (byte != '\r') {
                        if (partial.size() >= MaxReplyLine) {
                            tooLong = true;
                            break;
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
    EndRead(tooLong, QCoreApplication::translate("TPOP3", "Reply too long"));
    PumpMessages();
}

void TPOP3::Login()
{
    CheckNotWaiting();
    Reset();
    OpenConnection();
    SetStatus(psLoggingIn);
    QString reply;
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
    SendCommand(QStringLiteral("USER ") + UserName);
    ReadReply(reply, TFailKind::UserRefused);
    SendCommand(QStringLiteral("PASS ") + Password);
    ReadReply(reply, TFailKind::LoginRefused);
}

void TPOP3::Stat()
{
    CheckNotWaiting();
    QString s;
    SendCommand(QStringLiteral("STAT"));
    ReadReply(s);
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
    bool wellFormed = true;
    ReadListing([&ids, &wellFormed](QByteArrayView line) {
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
        ids.append(QString::fromLatin1(id));
    });
    if (!wellFormed)
        return;
    FMessageIds = std::move(ids);
    FMessageIdsKnown = true;
}

void TPOP3::Quit()
{
    CheckNotWaiting();
    SetStatus(psLoggingOut);
    SendCommand(QStringLiteral("QUIT"));
    QString reply;
    ReadReply(reply);
    SetStatus(psIdle);
}
