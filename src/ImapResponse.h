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
// than maxLine bytes or a response of more than 16 times maxLine bytes is
// too long.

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

// Whether buffer begins with a whole response; on Complete, length is the
// number of its bytes, line ends included.
TImapTake TakeImapResponse(const QByteArray& buffer, int maxLine, qsizetype& length);

// Parses one whole response as TakeImapResponse measured it. A response
// that does not parse (no tag, an unbalanced list, a broken literal) gives
// false.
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
