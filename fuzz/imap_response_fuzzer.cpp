// IMAP responses as the server side sends them, whatever the bytes: how
// TakeImapResponse cuts them and what ParseImapResponse makes of them,
// against the rules they must keep:
// - a whole response is found in any buffer that begins with it, and in no
//   shorter one; its length never runs past the buffer;
// - too long stays too long however many bytes follow;
// - a string that TImapCommand sends as an astring, quoted or as a
//   literal, reads back as the same bytes.

#include "ImapResponse.h"

#include <QByteArray>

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
    for (int bound : {8, 64, 4096})
        CheckTake(bytes, bound);
    CheckAstring(bytes);
    return 0;
}
