// TPOP3::ReadReply over a real loopback connection, against a model of the
// reply line: every byte up to the first LF, CR bytes dropped, at most
// MaxReplyLine bytes; "+" first is success, anything else a negative reply
// (EMailError with the line, connection closed); a line that does not end
// within the bound fails as "Reply line too long". The peer closes after the
// input, so every read ends; the replies are read until one fails.
//
// Input: the first byte chooses how the peer writes (bit 7 set: all at once;
// else in chunks of (bits 0-5) + 1 bytes, one per pass of the client's
// event loop); the rest is what the server sends.

#include "FuzzConnection.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Expected {
    enum Kind { Success, Negative, TooLong } kind;
    std::string line;
};

// The next reply in bytes from pos, as the protocol defines it.
Expected NextReply(const std::string& in, std::size_t& pos)
{
    std::string line;
    std::size_t taken = 0;
    while (pos < in.size()) {
        const char c = in[pos++];
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
        if (++taken > static_cast<std::size_t>(TPOP3::MaxReplyLine))
            return {Expected::TooLong, {}};
    }
    if (line.empty() || line[0] != '+')
        return {Expected::Negative, line};
    return {Expected::Success, line};
}

QString Text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

[[noreturn]] void Mismatch(const char* what, const Expected& e, const QString& got)
{
    std::fprintf(stderr, "reply reader: %s; expected kind %d line \"%s\", got \"%s\"\n", what, e.kind,
                 e.line.c_str(), got.toUtf8().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInitApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] & 0x80 ? 0 : (data[0] & 0x3f) + 1;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);

    FuzzConnection& c = FuzzConnection::Instance();
    FuzzPOP3& pop = c.Client();
    c.Open();
    c.Feed(in, chunk);
    std::size_t pos = 0;
    for (;;) {
        const Expected e = NextReply(in, pos);
        QByteArray line;
        try {
            pop.ReadReply(line);
        } catch (const EMailError& error) {
            const QString want = e.kind == Expected::TooLong ? QStringLiteral("Reply line too long") : Text(e.line);
            if (e.kind == Expected::Success || error.Message() != want)
                Mismatch("refused", e, error.Message());
            // A refused reply closes the connection.
            if (pop.Socket() != platform::INVALID_SOCKET)
                Mismatch("left the connection open", e, error.Message());
            break;
        } catch (const Exception& error) {
            Mismatch(typeid(error).name(), e, error.Message());
        }
        const QString reply = QString::fromUtf8(line);
        if (e.kind != Expected::Success || reply != Text(e.line))
            Mismatch("accepted", e, reply);
    }
    if (pop.CountdownArmed())
        Mismatch("left the countdown armed", {Expected::Success, {}}, {});
    c.Close();
    return 0;
}
