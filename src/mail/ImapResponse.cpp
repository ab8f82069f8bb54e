#include "ImapResponse.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace {

// How many bytes of lines and literals one response may hold, in lines.
constexpr qsizetype ResponseLines = 16;

// Beyond every bound: a literal's size is counted no further.
constexpr std::int64_t LiteralCeiling = std::int64_t{1} << 40;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether c is one of the characters of set; a NUL byte never is (strchr
// alone would find the set's own terminator).
bool isOneOf(char c, const char* set)
{
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// The size a line announces for the literal that follows it, or -1 when the
// line ends in no announcement. line is without its CR LF; only its end is
// looked at, so the time does not grow with the line.
std::int64_t announcedLiteral(QByteArrayView line)
{
    if (!line.endsWith('}'))
        return -1;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return -1;
    qsizetype end = line.size() - 1;
    // IMAP4rev2 (and LITERAL+) servers may mark a literal non-synchronizing.
    if (end > open + 1 && line.at(end - 1) == '+')
        --end;
    if (end == open + 1)
        return -1;
    std::int64_t n = 0;
    for (qsizetype i = open + 1; i < end; ++i) {
        if (!isDigit(line.at(i)))
            return -1;
        // More than any bound; no need to count further.
        if (n <= LiteralCeiling)
            n = n * 10 + (line.at(i) - '0');
    }
    return n;
}

// A reader over one whole response.
class Scanner {
public:
    explicit Scanner(const QByteArray& bytes) : FBytes(bytes) {}

    bool AtEnd() const { return FPos >= FBytes.size() || Peek() == '\r' || Peek() == '\n'; }
    char Peek() const { return FBytes.at(FPos); }
    void SkipBlanks()
    {
        while (FPos < FBytes.size() && FBytes.at(FPos) == ' ')
            ++FPos;
    }
    // The bytes up to the next blank or the line's end.
    QByteArray Word()
    {
        const qsizetype start = FPos;
        while (FPos < FBytes.size() && !isOneOf(FBytes.at(FPos), " \r\n"))
            ++FPos;
        return FBytes.mid(start, FPos - start);
    }
    // The rest of the line, without its end.
    QByteArray RestOfLine()
    {
        const qsizetype start = FPos;
        while (FPos < FBytes.size() && FBytes.at(FPos) != '\r' && FBytes.at(FPos) != '\n')
            ++FPos;
        return FBytes.mid(start, FPos - start);
    }

    // Tokens up to the end of the response, or up to the ")" that closes the
    // list being read when nested (depth lists deep).
    bool Tokens(std::vector<TImapToken>& into, int depth = 0)
    {
        const bool nested = depth > 0;
        for (;;) {
            SkipBlanks();
            if (FPos >= FBytes.size())
                return !nested;
            const char c = Peek();
            if (c == '\r' || c == '\n') {
                // A line end inside a list would be a broken response; at
                // the top it is the response's end.
                return !nested;
            }
            if (c == ')') {
                if (!nested)
                    return false;
                ++FPos;
                return true;
            }
            TImapToken token;
            if (c == '(') {
                // Each list is a call deeper: a bound, so that no response
                // can use up the stack.
                if (depth >= MaxListDepth)
                    return false;
                ++FPos;
                token.kind = TImapToken::List;
                if (!Tokens(token.items, depth + 1))
                    return false;
            } else if (c == '"') {
                token.kind = TImapToken::String;
                if (!Quoted(token.text))
                    return false;
            } else if (c == '{') {
                token.kind = TImapToken::String;
                if (!Literal(token.text))
                    return false;
            } else {
                const qsizetype start = FPos;
                // "[" and "]" belong to atoms such as BODY[TEXT].
                while (FPos < FBytes.size() && !isOneOf(FBytes.at(FPos), " ()\"{\r\n"))
                    ++FPos;
                // Every other character begins something above.
                if (FPos == start)
                    return false;
                token.text = FBytes.mid(start, FPos - start);
            }
            into.push_back(std::move(token));
        }
    }

private:
    bool Quoted(QByteArray& text)
    {
        ++FPos;
        while (FPos < FBytes.size()) {
            char c = FBytes.at(FPos++);
            if (c == '"')
                return true;
            if (c == '\r' || c == '\n')
                return false;
            if (c == '\\') {
                if (FPos >= FBytes.size())
                    return false;
                c = FBytes.at(FPos++);
            }
            text.append(c);
        }
        return false;
    }

    bool Literal(QByteArray& text)
    {
        const qsizetype close = FBytes.indexOf('}', FPos);
        if (close < 0)
            return false;
        // The announcement as TakeImapResponse read it: the line up to this
        // "}" (a view, not a copy: a response may hold many literals).
        const std::int64_t n = announcedLiteral(QByteArrayView(FBytes).first(close + 1));
        if (n < 0)
            return false;
        qsizetype start = close + 1;
        if (start < FBytes.size() && FBytes.at(start) == '\r')
            ++start;
        if (start >= FBytes.size() || FBytes.at(start) != '\n')
            return false;
        ++start;
        if (n > FBytes.size() - start)
            return false;
        text = FBytes.mid(start, static_cast<qsizetype>(n));
        FPos = start + static_cast<qsizetype>(n);
        return true;
    }

    const QByteArray& FBytes;
    qsizetype FPos = 0;
};

QByteArray upper(QByteArray word)
{
    return word.toUpper();
}

} // namespace

bool TImapResponse::IsStatus() const
{
    return Name == "OK" || Name == "NO" || Name == "BAD" || Name == "BYE" || Name == "PREAUTH";
}

TImapTake TakeImapResponse(const QByteArray& buffer, int maxLine, qsizetype& length, TImapScan& scan,
                           qsizetype maxResponse)
{
    if (maxResponse < 0)
        maxResponse = ResponseLines * maxLine;
    // A scan of another, shorter buffer is no place to go on from.
    if (scan.Line > buffer.size() || scan.Searched > buffer.size())
        scan.Reset();
    qsizetype pos = scan.Line;
    qsizetype from = std::max(scan.Searched, pos);
    const auto done = [&scan](TImapTake take) {
        scan.Reset();
        return take;
    };
    for (;;) {
        const qsizetype lf = buffer.indexOf('\n', from);
        if (lf < 0) {
            if (buffer.size() - pos > maxLine || buffer.size() > maxResponse)
                return done(TImapTake::TooLong);
            scan.Line = pos;
            scan.Searched = buffer.size();
            return TImapTake::Incomplete;
        }
        qsizetype lineEnd = lf;
        if (lineEnd > pos && buffer.at(lineEnd - 1) == '\r')
            --lineEnd;
        if (lineEnd - pos > maxLine || lf + 1 > maxResponse)
            return done(TImapTake::TooLong);
        const std::int64_t literal = announcedLiteral(QByteArrayView(buffer).sliced(pos, lineEnd - pos));
        if (literal < 0) {
            length = lf + 1;
            return done(TImapTake::Complete);
        }
        if (literal > maxLine || lf + 1 + literal > maxResponse)
            return done(TImapTake::TooLong);
        if (buffer.size() - (lf + 1) < literal) {
            // The line is read; only its literal's bytes are awaited.
            scan.Line = pos;
            scan.Searched = lf;
            return TImapTake::Incomplete;
        }
        pos = lf + 1 + static_cast<qsizetype>(literal);
        from = pos;
    }
}

TImapTake TakeImapResponse(const QByteArray& buffer, int maxLine, qsizetype& length)
{
    TImapScan scan;
    return TakeImapResponse(buffer, maxLine, length, scan);
}

bool SkipImapResponse(QByteArray& buffer, TImapSkip& skip)
{
    qsizetype pos = 0;
    bool ended = false;
    while (pos < buffer.size() && !ended) {
        if (skip.LiteralLeft > 0) {
            const auto take =
                static_cast<qsizetype>(std::min<std::int64_t>(skip.LiteralLeft, buffer.size() - pos));
            pos += take;
            skip.LiteralLeft -= take;
            continue;
        }
        const char c = buffer.at(pos++);
        // The same reading as announcedLiteral's, a byte at a time: the
        // last "{" of the line, digits, an optional "+", "}", an optional
        // CR, then the LF.
        switch (c) {
        case '\n':
            if (skip.State == TImapSkip::Closed || skip.State == TImapSkip::ClosedCr)
                skip.LiteralLeft = skip.Announced;
            else
                ended = true;
            skip.State = TImapSkip::None;
            skip.Announced = 0;
            break;
        case '{':
            skip.State = TImapSkip::Open;
            skip.Announced = 0;
            break;
        case '+':
            skip.State = skip.State == TImapSkip::Digits ? TImapSkip::Plus : TImapSkip::None;
            break;
        case '}':
            skip.State = skip.State == TImapSkip::Digits || skip.State == TImapSkip::Plus ? TImapSkip::Closed
                                                                                          : TImapSkip::None;
            break;
        case '\r':
            skip.State = skip.State == TImapSkip::Closed ? TImapSkip::ClosedCr : TImapSkip::None;
            break;
        default:
            if (isDigit(c) && (skip.State == TImapSkip::Open || skip.State == TImapSkip::Digits)) {
                skip.State = TImapSkip::Digits;
                if (skip.Announced <= LiteralCeiling)
                    skip.Announced = skip.Announced * 10 + (c - '0');
            } else {
                skip.State = TImapSkip::None;
            }
            break;
        }
    }
    buffer.remove(0, pos);
    if (ended)
        skip = TImapSkip();
    return ended;
}

bool ParseImapResponse(const QByteArray& bytes, TImapResponse& response)
{
    response = TImapResponse();
    qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd < 0)
        lineEnd = bytes.size();
    if (lineEnd > 0 && bytes.at(lineEnd - 1) == '\r')
        --lineEnd;
    response.Line = QString::fromUtf8(bytes.left(lineEnd));
    Scanner scan(bytes);
    response.Tag = scan.Word();
    if (response.Tag.isEmpty())
        return false;
    scan.SkipBlanks();
    if (response.Continuation()) {
        response.Text = QString::fromUtf8(scan.RestOfLine());
        return true;
    }
    QByteArray name = scan.Word();
    if (response.Untagged() && !name.isEmpty() && std::all_of(name.begin(), name.end(), isDigit)) {
        bool ok = false;
        response.Number = name.toLongLong(&ok);
        if (!ok)
            return false;
        scan.SkipBlanks();
        name = scan.Word();
    }
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), letter))
        return false;
    response.Name = upper(name);
    scan.SkipBlanks();
    if (response.IsStatus()) {
        const QByteArray text = scan.RestOfLine();
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            if (close < 0)
                return false;
            response.Code = text.mid(1, close - 1);
        }
        response.Text = QString::fromUtf8(text);
        return true;
    }
    return scan.Tokens(response.Data);
}

std::vector<QByteArray> ImapCapabilities(const TImapResponse& response)
{
    std::vector<QByteArray> words;
    if (response.IsStatus()) {
        const QList<QByteArray> parts = response.Code.split(' ');
        if (parts.isEmpty() || upper(parts.first()) != "CAPABILITY")
            return words;
        for (qsizetype i = 1; i < parts.size(); ++i)
            if (!parts.at(i).isEmpty())
                words.push_back(upper(parts.at(i)));
        return words;
    }
    if (response.Name == "CAPABILITY")
        for (const TImapToken& t : response.Data)
            if (t.kind == TImapToken::Atom)
                words.push_back(upper(t.text));
    return words;
}

TImapCommand& TImapCommand::Astring(const QByteArray& bytes)
{
    const bool quotable = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x01 && b <= 0x7F && b != '\r' && b != '\n';
    });
    if (quotable) {
        QByteArray quoted = " \"";
        for (char c : bytes) {
            if (c == '"' || c == '\\')
                quoted.append('\\');
            quoted.append(c);
        }
        quoted.append('"');
        FParts.back().append(quoted);
        return *this;
    }
    // RFC 3501 section 4.3: the literal's bytes follow the server's
    // continuation request.
    FParts.back().append(" {" + QByteArray::number(bytes.size()) + "}");
    return Then(bytes);
}

TImapCommand& TImapCommand::Raw(const QByteArray& bytes)
{
    FParts.back().append(' ').append(bytes);
    return *this;
}

TImapCommand& TImapCommand::Then(const QByteArray& bytes)
{
    FParts.back().append("\r\n");
    FParts.push_back(bytes);
    return *this;
}

std::vector<QByteArray> TImapCommand::Parts() const
{
    std::vector<QByteArray> parts = FParts;
    parts.back().append("\r\n");
    return parts;
}
