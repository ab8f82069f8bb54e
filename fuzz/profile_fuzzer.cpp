// The private-profile content functions: ProfileWithValue writes one key
// into any content, and ProfileValue must then read that value back, read
// every other key of the content as before, and find every other line kept;
// writing the same value again settles at once; a deleted key reads as
// missing.
//
// Input: content, section, key and value, separated by NUL bytes; with no
// value field the key is deleted.

#include "PrivateProfile.h"

#include <QList>
#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString Trimmed(QString s)
{
    while (!s.isEmpty() && IsBlank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && IsBlank(s.back()))
        s.chop(1);
    return s;
}

bool Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A UTF-8 byte order mark some editors put first is no part of a line.
constexpr char Bom[] = "\xEF\xBB\xBF";

// The lines of content, without their LF and the CR bytes before it (a CR
// that ends the last line without an LF may become part of the line ending
// that a write completes).
QList<QByteArray> Lines(QByteArray content)
{
    if (content.startsWith(Bom))
        content.remove(0, 3);
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    for (QByteArray& l : lines)
        while (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

// A line as the reader decodes it: a U+FEFF at its start stays (the file's
// own byte-order mark is handled apart), and every byte that is not UTF-8,
// a cut-off sequence at the line's end too, becomes U+FFFD.
QString Decoded(const QByteArray& line)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(line);
}

// A line of the form "[name]" gives its section name, "name=..." its key name.
bool HeaderName(const QByteArray& line, QString& name)
{
    const QString t = Trimmed(Decoded(line));
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (!t.startsWith(QLatin1Char('[')) || close < 0)
        return false;
    name = Trimmed(t.mid(1, close - 1));
    return true;
}

bool KeyName(const QByteArray& line, QString& name)
{
    const QString t = Trimmed(Decoded(line));
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')) || eq < 0)
        return false;
    name = Trimmed(t.left(eq));
    return true;
}

// Every (section, key) that content names, in its order.
std::vector<std::pair<QString, QString>> Keys(const QByteArray& content)
{
    std::vector<std::pair<QString, QString>> keys;
    QString section;
    bool inSection = false;
    for (const QByteArray& line : Lines(content)) {
        QString name;
        if (HeaderName(line, name)) {
            section = name;
            inSection = true;
        } else if (inSection && KeyName(line, name)) {
            keys.emplace_back(section, name);
        }
    }
    return keys;
}

// The lines that a write of (section, key) must keep: all but the key's own
// lines in sections of that name and headers of its section, which it may
// add. A key of that name in another section is kept.
QList<QByteArray> Kept(const QByteArray& content, const QString& section, const QString& key)
{
    QList<QByteArray> kept;
    bool inSection = false;
    for (const QByteArray& line : Lines(content)) {
        QString name;
        if (HeaderName(line, name)) {
            inSection = Same(name, section);
            if (inSection)
                continue;
        } else if (inSection && KeyName(line, name) && Same(name, key)) {
            continue;
        }
        kept.append(line);
    }
    // The line ending that a write may add to a last line without one is
    // gone with the split.
    return kept;
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "private profile: %s\n", what);
    std::abort();
}

// Plain names and values that any file must be able to take.
bool Plain(const QString& s)
{
    if (Trimmed(s).isEmpty())
        return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char(' ') && c != QLatin1Char('.') &&
            c != QLatin1Char('_') && c != QLatin1Char('-'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> fields = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
                                         .split('\0');
    if (fields.size() < 3)
        return 0;
    const QByteArray& content = fields[0];
    const QString section = QString::fromUtf8(fields[1]);
    const QString key = QString::fromUtf8(fields[2]);
    const bool deleting = fields.size() < 4;
    const QString value = deleting ? QString() : QString::fromUtf8(fields[3]);

    const std::optional<QByteArray> written =
        platform::ProfileWithValue(content, section, key, deleting ? nullptr : &value);
    if (!written) {
        if (Plain(section) && Plain(key) && (deleting || value.isEmpty() || Plain(value)))
            Fail("a plain name or value was refused");
        return 0;
    }
    const std::optional<QString> read = platform::ProfileValue(*written, section, key);
    if (deleting ? read.has_value() : read != value)
        Fail(deleting ? "a deleted key still reads" : "the value does not read back");

    // A CR at the end of the last line is part of its line ending or of its
    // value, depending on whether the write completes that line: compared
    // without it and the blanks before it.
    auto withoutCr = [](std::optional<QString> v) {
        if (v && v->endsWith(QLatin1Char('\r')))
            while (!v->isEmpty() && (v->endsWith(QLatin1Char('\r')) || IsBlank(v->back())))
                v->chop(1);
        return v;
    };
    for (const auto& [s, k] : Keys(content)) {
        if (Same(s, Trimmed(section)) && Same(k, Trimmed(key)))
            continue;
        if (withoutCr(platform::ProfileValue(*written, s, k)) != withoutCr(platform::ProfileValue(content, s, k)))
            Fail("another key changed");
    }
    if (Kept(*written, Trimmed(section), Trimmed(key)) != Kept(content, Trimmed(section), Trimmed(key)))
        Fail("another line changed");
    if (written->startsWith(Bom) != content.startsWith(Bom))
        Fail("the byte order mark changed");
    // Writing the same again may tidy the line once (an empty value written
    // over "key = old" leaves "key = ", and the next write drops the blank);
    // after that the content must stay as it is.
    const std::optional<QByteArray> again = platform::ProfileWithValue(*written, section, key, deleting ? nullptr : &value);
    if (!again || platform::ProfileValue(*again, section, key) != read)
        Fail("writing the same again changed the value");
    if (platform::ProfileWithValue(*again, section, key, deleting ? nullptr : &value) != again)
        Fail("writing the same a third time changed the content");
    return 0;
}
