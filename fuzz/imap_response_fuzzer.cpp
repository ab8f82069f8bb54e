// IMAP responses as the server side sends them, whatever the bytes: how
// TakeImapResponse cuts them and what ParseImapResponse makes of them,
// against the rules they must keep:
// - a whole response is found in any buffer that begins with it, and in no
//   shorter one; its length never runs past the buffer;
// - too long stays too long however many bytes follow;
// - read as the bytes come, a chunk at a time with the scan kept between
//   the calls, every prefix is read as it is from its start (and in time
//   linear in the bytes, which the corpus's many empty literals and long
//   lines would show as a timeout);
// - skipping a response takes exactly the bytes a whole response has,
//   however they are split;
// - a string that TImapCommand sends as an astring, quoted or as a
//   literal, reads back as the same bytes.

#include "ImapResponse.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Mismatch(const char* what, const QByteArray& bytes)
{
    std::fprintf(stderr, "imap response: %s for \"%s\"\n", what, bytes.toPercentEncoding().constData());
    std::abort();
}

void CheckTake(const QByteArray& bytes, int bound)
{
    qsizetype length = 0;
    const TImapTake take = TakeImapResponse(bytes, bound, length);
    if (take == TImapTake::Complete) {
        if (length <= 0 || length > bytes.size())
            Mismatch("length outside the buffer", bytes);
        qsizetype again = 0;
        if (TakeImapResponse(bytes.left(length), bound, again) != TImapTake::Complete || again != length)
            Mismatch("the response alone is not whole", bytes);
        if (length > 1 && TakeImapResponse(bytes.left(length - 1), bound, again) == TImapTake::Complete)
            Mismatch("a shorter buffer holds a whole response", bytes);
        TImapResponse response;
        ParseImapResponse(bytes.left(length), response);
    } else if (take == TImapTake::TooLong) {
        qsizetype more = 0;
        if (TakeImapResponse(bytes + "\r\n", bound, more) != TImapTake::TooLong)
            Mismatch("too long became shorter", bytes);
    }
}

void CheckAsTheyCome(const QByteArray& bytes, int bound, qsizetype chunk)
{
    TImapScan scan;
    QByteArray buffer;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        buffer += bytes.mid(at, chunk);
        qsizetype once = -1;
        qsizetype going = -1;
        const TImapTake expected = TakeImapResponse(buffer, bound, once);
        if (TakeImapResponse(buffer, bound, going, scan) != expected)
            Mismatch("read as the bytes come differs", bytes);
        if (expected == TImapTake::Complete && going != once)
            Mismatch("read as the bytes come, another length", bytes);
        if (expected != TImapTake::Incomplete)
            return;
    }
}

void CheckSkip(const QByteArray& bytes, qsizetype chunk)
{
    qsizetype length = 0;
    // The largest bound: a whole response, if there is one.
    if (TakeImapResponse(bytes, 4096, length) != TImapTake::Complete)
        return;
    TImapSkip skip;
    QByteArray buffer;
    qsizetype fed = 0;
    bool ended = false;
    while (!ended && fed < bytes.size()) {
        buffer += bytes.mid(fed, chunk);
        fed = std::min(fed + chunk, bytes.size());
        ended = SkipImapResponse(buffer, skip);
    }
    if (!ended || fed - buffer.size() != length)
        Mismatch("skipping took another length", bytes);
}

void CheckAstring(const QByteArray& bytes)
{
    QByteArray wire;
    const std::vector<QByteArray> parts = TImapCommand("*").Astring(bytes).Parts();
    for (const QByteArray& part : parts)
        wire += part;
    // "* " + "X" makes the command line a response with a name.
    wire.insert(1, " X");
    TImapResponse response;
    if (!ParseImapResponse(wire, response) || response.Data.size() != 1 || response.Data[0].text != bytes)
        Mismatch("astring read back", bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The first byte, when there is one, also chooses the chunks' size.
    const qsizetype chunk = size > 0 ? 1 + data[0] % 64 : 1;
    for (int bound : {8, 64, 4096}) {
        CheckTake(bytes, bound);
        CheckAsTheyCome(bytes, bound, chunk);
    }
    CheckSkip(bytes, chunk);
    CheckAstring(bytes);
    return 0;
}
