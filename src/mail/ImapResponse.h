#pragma once
// The server side of IMAP as this client reads it: how the bytes that came
// split into whole responses, and what one response says.
//
// A response is one line, or, where a line ends in a literal's announcement
// ("{n}" or IMAP4rev2's "{n+}" before CR LF, RFC 9051 section 4.3), the line,
// the literal's n bytes and the rest of the response after them (RFC 3501
// section 4.3). Untagged responses ("*") may come at any time and in any
// order (RFC 3501 section 7), so the readers take every response through the
// same two functions whatever they wait for. Both are pure: the connection
// with its waits (TIMAP4) and the IDLE connection driven by notifications
// (TImapIdle) share them.
//
// Every read is bounded, so that a hostile server cannot make the client
// grow without limit: a line of more than maxLine bytes, a literal of more
// than maxLine bytes or a response of more than 16 times maxLine bytes (or
// the reader's own bound) is too long. The time is bounded too: a response
// is read once however its bytes arrive, and parsed in time linear in its
// size; lists may nest MaxListDepth deep.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// One piece of a response's data: an atom (NIL and numbers included), a
// string (quoted or a literal, its bytes as they are), or a parenthesized
// list.
struct TImapToken {
    enum Kind { Atom, String, List };
    Kind kind = Atom;
    QByteArray text;
    std::vector<TImapToken> items;
};

struct TImapResponse {
    // "*" for untagged data, "+" for a continuation request, else the tag.
    QByteArray Tag;
    // The response's name, upper-cased: OK, NO, BAD, BYE, PREAUTH,
    // CAPABILITY, STATUS, SEARCH, ESEARCH, or after a number EXISTS,
    // EXPUNGE, FETCH, RECENT.
    QByteArray Name;
    // The number before the name ("* 23 EXISTS"); -1 when there is none.
    std::int64_t Number = -1;
    // For OK, NO, BAD, BYE, PREAUTH and continuations: the response code
    // without its brackets, and the text after the name, the code included.
    QByteArray Code;
    QString Text;
    // The response's first line, without its end: what a failure shows
    // when the response is not what was asked for.
    QString Line;
    // For the others: the data after the name.
    std::vector<TImapToken> Data;

    bool Untagged() const { return Tag == "*"; }
    bool Continuation() const { return Tag == "+"; }
    // A status response: OK, NO, BAD, BYE or PREAUTH.
    bool IsStatus() const;
};

enum class TImapTake { Complete, Incomplete, TooLong };

// How far TakeImapResponse got in a buffer whose first response has not
// wholly come, so that the call after more bytes came goes on from there
// instead of reading the response again from its start: with many lines
// that end in literals, reading each response once keeps the time linear
// in its bytes. A reader keeps one per buffer; TakeImapResponse resets it
// on Complete and TooLong, and the reader resets it whenever it takes bytes
// off the buffer's front in any other way (or clears the buffer).
struct TImapScan {
    // Where the line being read begins: every line before it in the
    // response ended in a literal whose bytes have all come.
    qsizetype Line = 0;
    // How much of the buffer is known to hold no LF of that line.
    qsizetype Searched = 0;

    void Reset() { *this = TImapScan(); }
};

// Whether buffer begins with a whole response; on Complete, length is the
// number of its bytes, line ends included. Each line and each literal may
// have maxLine bytes, the whole response maxResponse (-1: 16 times maxLine).
// scan is where the call before on the same buffer got to.
TImapTake TakeImapResponse(const QByteArray& buffer, int maxLine, qsizetype& length, TImapScan& scan,
                           qsizetype maxResponse = -1);
// The same from the buffer's start, for a buffer that is read once.
TImapTake TakeImapResponse(const QByteArray& buffer, int maxLine, qsizetype& length);

// Takes the bytes of a response that is too long off the front of buffer
// as they come, keeping none of them, so that the connection can go on
// with the response after it: true once the response's last line end was
// taken. The response is cut into lines and literals as TakeImapResponse
// cuts them, without any bound; skip keeps where it is between calls and
// begins a fresh response when default-constructed.
struct TImapSkip {
    // Bytes of a literal still to come; 0 while in a line.
    std::int64_t LiteralLeft = 0;
    // How the line read so far ends, as far as a literal's announcement
    // is concerned: in nothing of one (None), in "{" (Open), then digits
    // (Digits), then "+" (Plus), then "}" (Closed), then a CR (ClosedCr).
    // Announced is the number of the digits.
    enum Tail : std::uint8_t { None, Open, Digits, Plus, Closed, ClosedCr };
    Tail State = None;
    std::int64_t Announced = 0;
};
bool SkipImapResponse(QByteArray& buffer, TImapSkip& skip);

// The bytes that came from a server and are not yet read as responses,
// with how far the response at their front has been read: every way bytes
// leave the buffer resets the scan, so that no reader can go on from a
// place in bytes that are gone.
class TImapInput {
public:
    void append(const char* bytes, qsizetype size) { FBytes.append(bytes, size); }
    void clear()
    {
        FBytes.clear();
        FScan.Reset();
    }
    const QByteArray& Bytes() const { return FBytes; }
    // TakeImapResponse on the bytes, going on from where the call before got.
    TImapTake Take(int maxLine, qsizetype& length, qsizetype maxResponse = -1)
    {
        return TakeImapResponse(FBytes, maxLine, length, FScan, maxResponse);
    }
    // Takes the first length bytes off and gives them.
    QByteArray TakeFront(qsizetype length)
    {
        QByteArray front = FBytes.left(length);
        FBytes.remove(0, length);
        FScan.Reset();
        return front;
    }
    // SkipImapResponse on the bytes.
    bool Skip(TImapSkip& skip)
    {
        FScan.Reset();
        return SkipImapResponse(FBytes, skip);
    }

private:
    QByteArray FBytes;
    TImapScan FScan;
};

// Parses one whole response as TakeImapResponse measured it. A response
// that does not parse (no tag, an unbalanced list, a broken literal, lists
// nested deeper than MaxListDepth) gives false.
constexpr int MaxListDepth = 100;
bool ParseImapResponse(const QByteArray& bytes, TImapResponse& response);

// The words of a CAPABILITY response or response code, upper-cased.
std::vector<QByteArray> ImapCapabilities(const TImapResponse& response);

// A command as it goes out: its parts, between which the client waits for
// the server's continuation request ("+"), one after each literal.
class TImapCommand {
public:
    // The command's name (and what follows it); the tag goes before it when
    // it is sent.
    explicit TImapCommand(const QByteArray& name) : FParts{name} {}
    // " " and the bytes as an astring: a quoted string where they allow one
    // (7-bit, no CR, LF or NUL, RFC 3501 section 4.3), else a literal.
    TImapCommand& Astring(const QByteArray& bytes);
    // " " and the bytes as they are (an atom, a list).
    TImapCommand& Raw(const QByteArray& bytes);
    // Ends the line, and the bytes go out after the server's continuation
    // request (an AUTHENTICATE answer).
    TImapCommand& Then(const QByteArray& bytes);
    // The parts, the last one ended by CR LF.
    std::vector<QByteArray> Parts() const;

private:
    std::vector<QByteArray> FParts;
};
