// The STAT reply: the conversions Pop3StatCount and Pop3StatSize on any text,
// and TPOP3::Stat on a reply line that begins with "+" and holds the input,
// against a model written from the protocol's rules:
// - a count is blanks, an optional sign and decimal digits up to the end;
//   a size may go on after its digits with a blank and anything
//   (RFC 1939 section 5); both within 32 bits, else EConvertError
//   "'<text>' is not a valid integer value";
// - the reply loses its first four characters, the count is what comes before
//   the first space, the size what comes after it; the count is stored before
//   the size is converted, and nothing is stored from a count that fails.

#include "FuzzConnection.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::int32_t> Integer(const QString& t, bool isSize)
{
    qsizetype i = 0;
    while (i < t.size() && t[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        negative = t[i++] == QLatin1Char('-');
    const qsizetype first = i;
    long long value = 0;
    bool tooLarge = false;
    for (; i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (t[i].unicode() - '0');
        tooLarge = tooLarge || value > 2147483648LL;
        if (tooLarge)
            value = 0;
    }
    if (i == first || tooLarge)
        return std::nullopt;
    if (i < t.size() && !(isSize && (t[i] == QLatin1Char(' ') || t[i] == QLatin1Char('\t'))))
        return std::nullopt;
    value = negative ? -value : value;
    if (value > 2147483647LL || value < -2147483648LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

QString NotAnInteger(const QString& t)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(t);
}

[[noreturn]] void Mismatch(const char* what, const QString& text)
{
    std::fprintf(stderr, "stat: %s for \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}

void CheckConversion(std::int32_t (*convert)(const QString&), const QString& text, bool isSize)
{
    const std::optional<std::int32_t> want = Integer(text, isSize);
    try {
        const std::int32_t got = convert(text);
        if (!want || got != *want)
            Mismatch(isSize ? "size converted" : "count converted", text);
    } catch (const EConvertError& e) {
        if (want || e.Message() != NotAnInteger(text))
            Mismatch(isSize ? "size refused" : "count refused", text);
    }
}

constexpr std::int32_t OldCount = -7;
constexpr std::int32_t OldSize = -9;

void CheckStat(const std::string& line)
{
    QString s = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    s.remove(0, 4);
    const qsizetype space = s.indexOf(QLatin1Char(' '));
    const QString countText = space < 0 ? QString() : s.left(space);
    const QString sizeText = s.mid(space + 1);
    const std::optional<std::int32_t> count = Integer(countText, false);
    const std::optional<std::int32_t> size = count ? Integer(sizeText, true) : std::nullopt;

    FuzzConnection& c = FuzzConnection::Instance();
    FuzzPOP3& pop = c.Client();
    c.Open();
    pop.SetStatFields(OldCount, OldSize);
    c.Feed(line + "\r\n", 0);
    QString error;
    try {
        pop.Stat();
    } catch (const EConvertError& e) {
        error = e.Message();
    } catch (const Exception& e) {
        Mismatch(e.what(), s);
    }
    c.Close();
    if (!count) {
        if (error != NotAnInteger(countText) || pop.MessageCount() != OldCount || pop.MailboxSize() != OldSize)
            Mismatch("Stat with a count that fails", s);
    } else if (!size) {
        if (error != NotAnInteger(sizeText) || pop.MessageCount() != *count || pop.MailboxSize() != OldSize)
            Mismatch("Stat with a size that fails", s);
    } else if (!error.isEmpty() || pop.MessageCount() != *count || pop.MailboxSize() != *size) {
        Mismatch("Stat", s);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInitApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    const QString text = QString::fromUtf8(in.data(), static_cast<qsizetype>(in.size()));
    CheckConversion(&Pop3StatCount, text, false);
    CheckConversion(&Pop3StatSize, text, true);

    // The reply line: "+" and the input without line ends, within the
    // reply bound (longer lines are the reply reader's case).
    std::string line = "+";
    for (char ch : in)
        if (ch != '\r' && ch != '\n' && line.size() < 4000)
            line += ch;
    CheckStat(line);
    return 0;
}
