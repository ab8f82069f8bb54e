// StrToIntDef, the integer conversion of the settings file, against a model
// written from its rules: a text of more than two characters that begins
// "0x" or "0X" has them replaced by "$"; leading blanks are skipped; then an
// optional sign and decimal digits within the 32-bit range, or "$" and
// hexadecimal digits giving any 32-bit pattern read as signed; anything else
// gives the default. Also: the decimal and hexadecimal texts of any value
// read back as that value.

#include "IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

int Digit(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = u >= u'0' && u <= u'9' ? u - u'0' : u >= u'a' && u <= u'f' ? u - u'a' + 10 : u >= u'A' && u <= u'F' ? u - u'A' + 10 : 99;
    return v < base ? v : -1;
}

std::optional<std::int32_t> Model(QString t)
{
    if (t.size() > 2 && t[0] == QLatin1Char('0') && (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X')))
        t = QLatin1Char('$') + t.mid(2);
    qsizetype i = 0;
    while (i < t.size() && (t[i] == QLatin1Char(' ') || t[i] == QLatin1Char('\t')))
        ++i;
    const bool hex = i < t.size() && t[i] == QLatin1Char('$');
    bool negative = false;
    if (hex)
        ++i;
    else if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        negative = t[i++] == QLatin1Char('-');
    if (i == t.size())
        return std::nullopt;
    unsigned long long value = 0;
    for (; i < t.size(); ++i) {
        const int d = Digit(t[i], hex ? 16 : 10);
        if (d < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (hex)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    if (value > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<long long>(value) : static_cast<long long>(value));
}

[[noreturn]] void Fail(const char* what, const QString& text)
{
    std::fprintf(stderr, "StrToIntDef: %s for \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<std::int32_t> want = Model(text);
    // Two defaults tell a value that equals one of them from the default.
    const std::int32_t a = StrToIntDef(text, 11);
    const std::int32_t b = StrToIntDef(text, -12);
    if (want ? a != *want || b != *want : a != 11 || b != -12)
        Fail(want ? "value" : "default", text);

    if (size >= 4) {
        std::uint32_t bits;
        std::memcpy(&bits, data, 4);
        const auto v = static_cast<std::int32_t>(bits);
        const QString hex = QString::number(bits, 16);
        if (StrToIntDef(QString::number(v), 0) != v || StrToIntDef(QLatin1Char('$') + hex, 0) != v ||
            StrToIntDef(QStringLiteral("0x") + hex.toUpper(), 0) != v)
            Fail("a written value does not read back", QString::number(v));
    }
    return 0;
}
